#include "pdf/internal/page_tree.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillet::pdfimpl {

namespace {

enum class TreeEntry { Node, Page, Other };

bool sameNameIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// Readers show an entry of /Type /page or /Template as a page, as QPDF does
// after a warning.
bool typedAsPage(const std::string &type)
{
    return sameNameIgnoringCase(type, "/Page") || sameNameIgnoringCase(type, "/Template");
}

// Keys only a page holds among what a page tree may list by mistake: with
// one, an entry of another /Type is a mistyped page.
constexpr const char *kPageKeys[] = {"/Contents", "/Resources", "/MediaBox", "/CropBox", "/BleedBox",
                                     "/TrimBox",  "/ArtBox",    "/Rotate",   "/Annots"};

bool hasPageKey(QPDFObjectHandle entry, QPDFObjectHandle node)
{
    if (std::any_of(std::begin(kPageKeys), std::end(kPageKeys),
                    [&](const char *key) { return entry.hasKey(key); }))
        return true;
    // A /Parent that names the node listing it: its writer meant a page.
    QPDFObjectHandle parent = entry.getKey("/Parent");
    return node.isInitialized() && node.isIndirect() && parent.isIndirect() &&
           parent.getObjGen() == node.getObjGen();
}

std::string typeOf(QPDFObjectHandle entry)
{
    QPDFObjectHandle type = entry.getKey("/Type");
    return type.isName() ? type.getName() : std::string();
}

// What an entry of the page tree is; node is the node listing it (none for
// the root). An entry with a /Kids array is a node whatever its /Type, as
// QPDF reads it (poppler and mupdf read only the root so, and show an inner
// one typed /Page as a blank page: its pages are kept instead, see
// scanPageTree). Every reader shows a dictionary without /Kids as a page,
// so an entry is dropped only when none would make sense of it as one: no
// dictionary (null, a number, a stream), an empty one, or one whose /Type
// names another kind of object (a font, a node without kids) and that has
// no page's key. Where readers disagree the entry is a page: a blank page
// stamped is a smaller harm than a page lost.
TreeEntry treeEntry(QPDFObjectHandle entry, QPDFObjectHandle node)
{
    // Type checks first: asking a direct null for a key throws.
    if (!entry.isDictionary())
        return TreeEntry::Other;
    if (entry.getKey("/Kids").isArray())
        return TreeEntry::Node;
    const std::string name = typeOf(entry);
    if (typedAsPage(name))
        return TreeEntry::Page;
    if (entry.hasKey("/Kids"))
        return TreeEntry::Node;
    if (entry.getKeys().empty())
        return TreeEntry::Other;
    // A root is a page only when it says so; a kid without /Type is one.
    if (name.empty() && node.isInitialized())
        return TreeEntry::Page;
    return hasPageKey(entry, node) ? TreeEntry::Page : TreeEntry::Other;
}

bool isNamed(QPDFObjectHandle object, const char *key, const char *name)
{
    QPDFObjectHandle value = object.getKey(key);
    return value.isName() && value.getName() == name;
}

// The most text an object read again may take: page dictionaries are a few
// kilobytes.
constexpr std::size_t kMaxRereadText = std::size_t(16) << 20;

// One object's text from source at its position, every integer beyond 64
// bits clamped to the nearest 64-bit one; nothing when what is there is not
// one whole object of the kinds a dictionary holds (a stream's data, an
// unknown word, the end of the data).
std::optional<std::string> clampedObjectText(const std::shared_ptr<InputSource> &source, const std::string &what)
{
    QPDFTokenizer tokenizer;
    std::string text;
    std::size_t depth = 0;
    // The last two tokens: where each began in text, whether it was an
    // integer that can number an object (an int, as QPDF numbers them).
    struct Recent
    {
        std::size_t at = 0;
        bool integer = false;
        bool objectNumber = false;
    } recent[2];
    do {
        const QPDFTokenizer::Token token = tokenizer.readToken(source, what, true, kMaxRereadText);
        Recent last{text.size(), token.getType() == QPDFTokenizer::tt_integer, false};
        switch (token.getType()) {
        case QPDFTokenizer::tt_integer: {
            // strtoll gives the nearest 64-bit value on overflow.
            const long long value = std::strtoll(token.getValue().c_str(), nullptr, 10);
            text += std::to_string(value);
            last.objectNumber = value >= 0 && value <= std::numeric_limits<int>::max();
            break;
        }
        case QPDFTokenizer::tt_array_open:
        case QPDFTokenizer::tt_dict_open:
            ++depth;
            text += token.getRawValue();
            break;
        case QPDFTokenizer::tt_array_close:
        case QPDFTokenizer::tt_dict_close:
            if (depth == 0)
                return std::nullopt;
            --depth;
            text += token.getRawValue();
            break;
        case QPDFTokenizer::tt_real:
        case QPDFTokenizer::tt_name:
        case QPDFTokenizer::tt_string:
        case QPDFTokenizer::tt_null:
        case QPDFTokenizer::tt_bool:
            text += token.getRawValue();
            break;
        case QPDFTokenizer::tt_word:
            if (token.getValue() != "R")
                return std::nullopt;
            // No object has a number beyond an int: such a reference is to
            // nothing, a null as every reader takes it.
            if (recent[0].integer && recent[1].integer && !(recent[0].objectNumber && recent[1].objectNumber)) {
                text.resize(recent[0].at);
                text += "null";
            } else {
                text += token.getRawValue();
            }
            break;
        default:
            return std::nullopt;
        }
        text += ' ';
        recent[0] = recent[1];
        recent[1] = last;
    } while (depth > 0 && text.size() <= kMaxRereadText);
    if (depth > 0)
        return std::nullopt;
    return text;
}

bool isInteger(const QPDFTokenizer::Token &token, long long value)
{
    if (token.getType() != QPDFTokenizer::tt_integer)
        return false;
    errno = 0;
    return std::strtoll(token.getValue().c_str(), nullptr, 10) == value && errno == 0;
}

// The text of object og as the file holds it (clampedObjectText), read from
// source at the place its cross-reference entry gives, or from the object
// stream holding it; nothing when it cannot be read so.
std::optional<std::string> rereadText(QPDF &pdf, const std::shared_ptr<InputSource> &source,
                                      const QPDFXRefEntry &entry, QPDFObjGen og)
{
    const std::string what = "object " + og.unparse(' ');
    if (entry.getType() == 1) {
        if (!source)
            return std::nullopt;
        source->seek(entry.getOffset(), SEEK_SET);
        QPDFTokenizer tokenizer;
        if (!isInteger(tokenizer.readToken(source, what, true, 32), og.getObj()) ||
            !isInteger(tokenizer.readToken(source, what, true, 32), og.getGen()) ||
            !tokenizer.readToken(source, what, true, 32).isWord("obj"))
            return std::nullopt;
        return clampedObjectText(source, what);
    }
    if (entry.getType() != 2)
        return std::nullopt;
    // In an object stream: its header lists number and place of each object.
    QPDFObjectHandle stream = pdf.getObjectByID(entry.getObjStreamNumber(), 0);
    if (!stream.isStream())
        return std::nullopt;
    QPDFObjectHandle first = stream.getDict().getKey("/First");
    if (!first.isInteger() || first.getIntValue() < 0)
        return std::nullopt;
    std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    auto input = std::make_shared<BufferInputSource>(what, data.get());
    QPDFTokenizer tokenizer;
    for (int i = 0; i <= entry.getObjStreamIndex(); ++i) {
        const QPDFTokenizer::Token number = tokenizer.readToken(input, what, true, 32);
        const QPDFTokenizer::Token offset = tokenizer.readToken(input, what, true, 32);
        if (number.getType() != QPDFTokenizer::tt_integer || offset.getType() != QPDFTokenizer::tt_integer)
            return std::nullopt;
        if (i < entry.getObjStreamIndex())
            continue;
        if (!isInteger(number, og.getObj()))
            return std::nullopt;
        errno = 0;
        const long long at = std::strtoll(offset.getValue().c_str(), nullptr, 10);
        if (errno != 0 || at < 0 || first.getIntValue() > std::numeric_limits<long long>::max() - at)
            return std::nullopt;
        input->seek(first.getIntValue() + at, SEEK_SET);
    }
    return clampedObjectText(input, what);
}

// Reads again an entry QPDF read as null although the file holds it: QPDF
// gives up on a whole object over one integer beyond 64 bits, which other
// readers read (mupdf shows the page). Answers whether the entry can be
// read now; the object read again replaces the null in pdf.
class Rereader
{
public:
    Rereader(QPDF &pdf, std::shared_ptr<InputSource> source) : m_pdf(pdf), m_source(std::move(source)) {}

    bool readable(QPDFObjectHandle entry)
    {
        if (!entry.isIndirect() || !entry.isNull())
            return true;
        if (!m_xref)
            m_xref = m_pdf.getXRefTable();
        const QPDFObjGen og = entry.getObjGen();
        const auto held = m_xref->find(og);
        if (held == m_xref->end())
            return true; // no such object: a null, as every reader takes it
        std::optional<std::string> text;
        // QPDF reads from source too: where it was stays as it was.
        const qpdf_offset_t at = m_source ? m_source->tell() : 0;
        try {
            text = rereadText(m_pdf, m_source, held->second, og);
        } catch (const std::exception &) {
            text.reset();
        }
        if (m_source)
            m_source->seek(at, SEEK_SET);
        if (!text)
            return false;
        QPDFObjectHandle object;
        try {
            object = QPDFObjectHandle::parse(&m_pdf, *text, "object " + og.unparse(' '));
        } catch (const std::exception &) {
            return false; // a reference beyond the numbers objects take, say
        }
        m_pdf.replaceObject(og, object);
        return true;
    }

private:
    QPDF &m_pdf;
    std::shared_ptr<InputSource> m_source;
    std::optional<std::map<QPDFObjGen, QPDFXRefEntry>> m_xref; // read once, when first needed
};

} // namespace

PageTreeScan scanPageTree(QPDF &pdf, const std::shared_ptr<InputSource> &source)
{
    PageTreeScan scan;
    InheritedSet none;
    none.fill(kNotInherited);
    scan.inherited.push_back(none);
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    // QPDF climbs from a /Pages that names a page up to the tree's real
    // root; the same root is read here.
    std::set<QPDFObjGen> climbed;
    while (root.isDictionary() && root.hasKey("/Parent")) {
        scan.irregular = true;
        QPDFObjectHandle parent = root.getKey("/Parent");
        if (!parent.isDictionary() || !root.isIndirect() || !climbed.insert(root.getObjGen()).second)
            break;
        root = parent;
    }
    scan.root = root;
    if (!root.isIndirect() || treeEntry(root, QPDFObjectHandle()) != TreeEntry::Node)
        scan.irregular = true;

    struct Pending
    {
        QPDFObjectHandle kid;
        QPDFObjectHandle node; // the node listing it; none for the root
        int depth;
        std::size_t inherited;
        // A node typed /Page, met again after its kids: it stands as a page
        // when they gave none, as poppler and mupdf show it.
        bool standIn = false;
        std::size_t pagesBefore = 0;
    };
    Rereader reread(pdf, source);
    std::set<QPDFObjGen> seen;
    std::vector<Pending> pending{{root, QPDFObjectHandle(), 0, 0}};
    while (!pending.empty()) {
        Pending at = pending.back();
        pending.pop_back();
        if (at.standIn) {
            if (scan.pages.size() == at.pagesBefore)
                scan.pages.push_back({at.kid, at.inherited, false});
            continue;
        }
        if (!reread.readable(at.kid)) {
            // A kid lost here would go without a word; the root gives no
            // page, which is told.
            if (at.node.isInitialized())
                scan.unreadablePage = scan.pages.size() + 1;
            break;
        }
        const TreeEntry entry = treeEntry(at.kid, at.node);
        if (entry == TreeEntry::Other) {
            scan.irregular = true;
            continue;
        }
        bool again = false;
        if (!at.kid.isIndirect()) {
            scan.irregular = true;
        } else if (!seen.insert(at.kid.getObjGen()).second) {
            scan.irregular = true;
            if (entry == TreeEntry::Node)
                continue; // a loop, or a node listed twice: its pages are read once
            again = true;
        }
        if (entry == TreeEntry::Page) {
            // QPDF rewrites any other /Type with a warning, and takes a page
            // with /Kids for a node.
            if (!isNamed(at.kid, "/Type", "/Page") || at.kid.hasKey("/Kids"))
                scan.irregular = true;
            scan.pages.push_back({at.kid, at.inherited, again});
            continue;
        }
        if (!isNamed(at.kid, "/Type", "/Pages"))
            scan.irregular = true;
        QPDFObjectHandle kids = at.kid.getKey("/Kids");
        if (!kids.isArray()) {
            scan.irregular = true;
            continue;
        }
        if (typedAsPage(typeOf(at.kid)))
            pending.push_back({at.kid, at.node, at.depth, at.inherited, true, scan.pages.size()});
        const int n = kids.getArrayNItems();
        if (n == 0)
            continue;
        if (at.depth + 1 > kMaxPageTreeDepth) {
            scan.tooDeep = true;
            break;
        }
        std::size_t inherited = at.inherited;
        for (std::size_t i = 0; i < kInheritableCount; ++i) {
            QPDFObjectHandle value = at.kid.getKey(kInheritable[i]);
            if (value.isNull())
                continue;
            if (inherited == at.inherited) {
                scan.inherited.push_back(scan.inherited[at.inherited]);
                inherited = scan.inherited.size() - 1;
            }
            scan.inheritedValues.push_back(value);
            scan.inherited[inherited][i] = scan.inheritedValues.size() - 1;
        }
        for (int i = n - 1; i >= 0; --i)
            pending.push_back({kids.getArrayItem(i), at.kid, at.depth + 1, inherited});
    }
    return scan;
}

void rebuildPageTree(QPDF &pdf, const PageTreeScan &scan)
{
    // A value a node gave many pages stays one object, not a copy each. It
    // is made from a copy: made from the node's own value, that would turn
    // into a reference wherever the node is still written.
    std::vector<QPDFObjectHandle> values = scan.inheritedValues;
    for (QPDFObjectHandle &value : values)
        if (!value.isIndirect() && (value.isDictionary() || value.isArray()))
            value = pdf.makeIndirectObject(value.shallowCopy());

    QPDFObjectHandle root = scan.root;
    if (!root.isIndirect() || treeEntry(root, QPDFObjectHandle()) != TreeEntry::Node) {
        root = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        pdf.getRoot().replaceKey("/Pages", root);
    }
    std::vector<QPDFObjectHandle> kids;
    kids.reserve(scan.pages.size());
    for (const TreePage &entry : scan.pages) {
        QPDFObjectHandle page = entry.object;
        // Readers show a page listed twice twice: each its own page, stamped
        // on its own. A root typed /Page that stands as its only page is
        // copied too, or it would be its own kid.
        if (!page.isIndirect() || entry.again || page.getObjGen() == root.getObjGen())
            page = pdf.makeIndirectObject(page.shallowCopy());
        const InheritedSet &inherited = scan.inherited[entry.inherited];
        for (std::size_t i = 0; i < kInheritableCount; ++i)
            if (inherited[i] != kNotInherited && page.getKey(kInheritable[i]).isNull())
                page.replaceKey(kInheritable[i], values[inherited[i]]);
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.removeKey("/Kids");
        page.replaceKey("/Parent", root);
        kids.push_back(page);
    }
    root.removeKey("/Parent");
    // Every page holds what it inherited now.
    for (const char *key : kInheritable)
        root.removeKey(key);
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    root.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(kids.size())));
    pdf.updateAllPagesCache();
}

} // namespace quillet::pdfimpl
