#pragma once

// The nesting (q/Q, BT/ET) of the pages' content streams, measured ahead of
// the pages being wrapped.

#include "pdf/internal/content_nesting.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillet::pdfimpl {

// Decoding dominates a numbering run when done page by page on the main
// thread, so the streams are measured in batches of pages on worker threads,
// each stream once however many pages use it. Once pages are asked for in
// order, the batch of the pages after the one asked for runs while the main
// thread draws. QPDF objects stay on the main thread: it reads the raw data,
// the workers inflate and scan.
struct ContentTooLarge : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

class NestingMeasurer
{
public:
    // The nesting of the page's content streams added up. index is the
    // page's place in doc's pages, to measure the pages after it ahead
    // (skipping those in done); std::size_t(-1) when unknown. A stream that
    // cannot be decoded to its end counts for what was decoded of it, as a
    // reader draws that much of it, and the first such problem is put in
    // `problem`. A stream that starts inside an array, a dictionary or a
    // comment that the page's earlier streams left open is measured again
    // from there. Throws ContentTooLarge when a stream decodes past the
    // limit, or the page's streams measured again do together (a reader
    // would draw all of it, and what it leaves open is unknown), and
    // std::exception when the page's content cannot be reached at all.
    ContentNesting measurePage(QPDF &doc, QPDFObjectHandle page, std::size_t index,
                               const std::set<QPDFObjGen> &done, std::string &problem);
    // Forgets every measure, waiting for the workers still running.
    void clear();

private:
    struct StreamMeasure
    {
        StreamNesting nesting;
        std::string problem; // why the stream could not be measured; empty: measured
    };
    using Batch = std::vector<std::future<std::vector<std::pair<QPDFObjGen, StreamMeasure>>>>;

    // Starts the batch of the pages from firstIndex (pages m_first to m_next).
    void prefetch(QPDF &doc, std::size_t firstIndex, const std::set<QPDFObjGen> &done);
    // Waits for the batches started and keeps their measures.
    void collect();
    // Measures a stream from a context, decoding at most limit bytes (past
    // it the problem says so) and adding the bytes decoded to `decoded`.
    static StreamMeasure measureStream(QPDFObjectHandle stream, const ScanContext &start, std::size_t limit,
                                       std::size_t &decoded);

    std::vector<Batch> m_running;
    std::size_t m_first = 0, m_next = 0;
    std::size_t m_last = std::size_t(-1); // the page measured last; -1: none
    std::map<QPDFObjGen, StreamMeasure> m_measured;
    std::set<QPDFObjGen> m_tried; // given to a worker once, measured or not
};

} // namespace quillet::pdfimpl
