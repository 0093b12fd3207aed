#include "pdf/internal/page_tree.h"

#include <algorithm>
#include <cctype>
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

// A reference whose generation no object of its number has, taken to the
// one object of that number the file holds, as poppler and mupdf take it;
// an entry otherwise as it is. changed tells which.
class Follower
{
public:
    explicit Follower(QPDF &pdf, LostObjects &lost) : m_pdf(pdf), m_lost(lost) {}

    QPDFObjectHandle followed(QPDFObjectHandle entry, bool &changed)
    {
        changed = false;
        if (!entry.isIndirect() || !entry.isNull())
            return entry;
        const QPDFObjGen og = entry.getObjGen();
        if (m_lost.xref().count(og))
            return entry;
        if (!m_generations) {
            m_generations.emplace();
            for (const auto &held : m_lost.xref()) {
                auto [at, added] =
                    m_generations->emplace(held.first.getObj(), Generations{held.first.getGen(), 0});
                ++at->second.count;
            }
        }
        const auto held = m_generations->find(og.getObj());
        if (held == m_generations->end() || held->second.count != 1)
            return entry; // none, or several to choose from: a null, as QPDF reads it
        changed = true;
        return m_pdf.getObjectByID(og.getObj(), held->second.generation);
    }

private:
    struct Generations
    {
        int generation;
        int count;
    };

    QPDF &m_pdf;
    LostObjects &m_lost;
    std::optional<std::map<int, Generations>> m_generations; // read once, when first needed
};

} // namespace

PageTreeScan scanPageTree(QPDF &pdf, LostObjects &lost)
{
    PageTreeScan scan;
    InheritedSet none;
    none.fill(kNotInherited);
    scan.inherited.push_back(none);
    Follower follow(pdf, lost);
    bool followed = false;
    QPDFObjectHandle root = follow.followed(pdf.getRoot().getKey("/Pages"), followed);
    if (followed) {
        scan.irregular = true;
        pdf.getRoot().replaceKey("/Pages", root);
    }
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
        at.kid = follow.followed(at.kid, followed);
        if (followed)
            scan.irregular = true; // the tree rebuilt lists the object itself
        if (!lost.recover(at.kid)) {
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
