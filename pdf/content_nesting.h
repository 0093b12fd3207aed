#pragma once

#include <cstddef>

namespace quillet::pdfimpl {

// The save/restore nesting of a content stream: what a page leaves open
// (depth), how far its restores reach below its start (minDepth, <= 0), and
// whether it ends inside a text object. Streams of one page are scanned in
// order into the same value.
struct ContentNesting
{
    int depth = 0;
    int minDepth = 0;
    bool inText = false;
};

// Counts q/Q and BT/ET operators of decoded content, skipping strings,
// names, comments, dictionaries and inline image data the way PDF's lexical
// rules (and QPDF's tokenizer) do. A scanner of its own: QPDF's tokenizer
// costs about 200 microseconds per text-heavy page, which made this count
// the largest part of a stamping run.
void scanContentNesting(const unsigned char *data, std::size_t length, ContentNesting &nesting);

} // namespace quillet::pdfimpl
