#pragma once

#include "pdf/internal/object_reread.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <vector>

// The page tree as the layer reads it, before QPDF does: QPDF walks it
// recursively (a deep tree exhausts the stack) and throws or guesses on
// entries that are no page.
namespace quillet::pdfimpl {

// Deeper page trees are refused: real files stay below ten levels.
inline constexpr int kMaxPageTreeDepth = 2000;

// What a page takes from the nodes above it when it lacks its own.
inline constexpr const char *kInheritable[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
inline constexpr std::size_t kInheritableCount = std::size(kInheritable);

// No node above gives that key.
inline constexpr std::size_t kNotInherited = std::numeric_limits<std::size_t>::max();

// Per key of kInheritable, an index into PageTreeScan::inheritedValues or
// kNotInherited.
using InheritedSet = std::array<std::size_t, kInheritableCount>;

struct TreePage
{
    QPDFObjectHandle object;
    std::size_t inherited = 0; // index into PageTreeScan::inherited
    bool again = false;        // listed before: stands as a copy of its own
};

// The pages in reading order, read without recursion and without asking
// QPDF, which throws or guesses on entries that are no page.
struct PageTreeScan
{
    QPDFObjectHandle root;
    std::vector<TreePage> pages;
    // The values nodes give their pages, as the file holds them (read only:
    // a tree that is not rebuilt is written as it was).
    std::vector<QPDFObjectHandle> inheritedValues;
    std::vector<InheritedSet> inherited;
    bool tooDeep = false;
    // The place (1-based) the first entry takes among the pages whose object
    // the file holds but that cannot be read, even again with its integers
    // beyond 64 bits clamped; 0 when there is none. QPDF reads such an
    // object as null, and the page would be lost without a word.
    std::size_t unreadablePage = 0;
    // The tree is not as QPDF reads it unchanged: entries to drop, a loop,
    // a page or node listed twice, direct or mistyped pages or nodes, a root
    // to repair.
    bool irregular = false;
};

// Reads the tree without recursion: its pages in reading order, what each
// inherits, and whether the tree must be rebuilt. A node met again (listed
// twice, or a loop) is passed over. A reference whose generation no object
// of its number has is followed to the one object of that number the file
// holds, as readers follow it. An entry QPDF lost is read again through
// lost; reading stops at the first that cannot be read even so. May throw
// QPDF's exceptions on a file too damaged to read.
PageTreeScan scanPageTree(QPDF &pdf, LostObjects &lost);

// The tree rebuilt as one node holding the pages found, each with what it
// inherited unless it has its own, and a page listed twice as a copy of its
// own, so that everything after (QPDF included) reads only pages.
void rebuildPageTree(QPDF &pdf, const PageTreeScan &scan);

} // namespace quillet::pdfimpl
