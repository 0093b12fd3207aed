#pragma once

// Streams of the layer's own making (page content, fonts, character maps),
// compressed ahead on worker threads while the pages are still being drawn.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace quillet::pdfimpl {

// QPDFWriter compresses every unfiltered stream one after the other while it
// writes; a numbering run makes one per page, so that was a good part of the
// write. Compressed in batches on worker threads, they are copied as they are
// at the write (the writer keeps Flate data it has not changed): the same
// bytes, sooner.
//
// QPDF objects are touched on the calling thread only; the workers see
// copies of the data.
class StreamPacker
{
public:
    // A new stream of doc holding data (no filter yet), registered to be
    // compressed ahead.
    QPDFObjectHandle add(QPDF &doc, const std::string &data);
    // Compresses what is still waiting, waits for every worker and puts the
    // compressed data into the streams still as they were made; anything
    // else is left to the writer. Forgets the streams afterwards.
    void finish();
    // Forgets every stream, waiting for the workers still running.
    void clear();

private:
    struct Packed
    {
        std::string data;        // compressed
        std::uint64_t check = 0; // of the data it was made from
        std::size_t size = 0;
    };
    void launch(std::vector<std::string> data);

    std::vector<QPDFObjectHandle> m_streams;
    std::vector<std::string> m_waiting;                  // data of the last streams, no batch yet
    std::vector<std::future<std::vector<Packed>>> m_batches; // in the order of m_streams
};

} // namespace quillet::pdfimpl
