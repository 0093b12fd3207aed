#include "pdf/internal/page_tree.h"

#include <set>
#include <string>

namespace quillet::pdfimpl {

namespace {

enum class TreeEntry { Node, Page, Other };

// What a kid of the page tree is. A page is a dictionary of /Type /Page,
// or one without a /Type that carries what a page is drawn from (content,
// box or resources): some writers leave the /Type out, never those. A
// dictionary with /Kids is a node. Anything else (null, numbers, streams,
// fonts, empty dictionaries, a node without kids) is no page, whatever the
// tree's /Count says.
TreeEntry treeEntry(QPDFObjectHandle kid)
{
    // Type checks first: asking a direct null for a key throws.
    if (!kid.isDictionary())
        return TreeEntry::Other;
    QPDFObjectHandle type = kid.getKey("/Type");
    const std::string name = type.isName() ? type.getName() : std::string();
    if (name == "/Page")
        return TreeEntry::Page;
    if (kid.hasKey("/Kids") && (name.empty() || name == "/Pages"))
        return TreeEntry::Node;
    if (name.empty() && (kid.hasKey("/Contents") || kid.hasKey("/MediaBox") || kid.hasKey("/Resources")))
        return TreeEntry::Page;
    return TreeEntry::Other;
}

} // namespace

PageTreeScan scanPageTree(QPDF &pdf)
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
    if (!root.isIndirect() || treeEntry(root) != TreeEntry::Node)
        scan.irregular = true;

    struct Pending
    {
        QPDFObjectHandle kid;
        int depth;
        std::size_t inherited;
    };
    std::set<QPDFObjGen> seen;
    std::vector<Pending> pending{{root, 0, 0}};
    while (!pending.empty()) {
        Pending at = pending.back();
        pending.pop_back();
        const TreeEntry entry = treeEntry(at.kid);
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
                continue; // a loop, or a node listed twice
            again = true;
        }
        if (entry == TreeEntry::Page) {
            if (!at.kid.getKey("/Type").isName() || at.kid.hasKey("/Kids"))
                scan.irregular = true;
            scan.pages.push_back({at.kid, at.inherited, again});
            continue;
        }
        QPDFObjectHandle kids = at.kid.getKey("/Kids");
        if (!kids.isArray()) {
            scan.irregular = true;
            continue;
        }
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
            pending.push_back({kids.getArrayItem(i), at.depth + 1, inherited});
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
    if (!root.isIndirect() || treeEntry(root) != TreeEntry::Node) {
        root = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        pdf.getRoot().replaceKey("/Pages", root);
    }
    std::vector<QPDFObjectHandle> kids;
    kids.reserve(scan.pages.size());
    for (const TreePage &entry : scan.pages) {
        QPDFObjectHandle page = entry.object;
        if (!page.isIndirect() || entry.again)
            page = pdf.makeIndirectObject(page.shallowCopy());
        const InheritedSet &inherited = scan.inherited[entry.inherited];
        for (std::size_t i = 0; i < kInheritableCount; ++i)
            if (inherited[i] != kNotInherited && page.getKey(kInheritable[i]).isNull())
                page.replaceKey(kInheritable[i], values[inherited[i]]);
        if (!page.getKey("/Type").isName())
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
