#include "pdf/internal/nesting_measurer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quillet::pdfimpl {

namespace {

// Decoded content is scanned as it comes and never held: a stream that
// inflates to gigabytes costs the scan's few bytes of state. Past the limit
// the stream counts as unreadable; where the layer inflates the data itself
// (flate, the usual case) it also stops there, which bounds the time such a
// stream takes.
constexpr std::size_t kDecodedLimit = 256u << 20;
// Raw (compressed) data read for the workers: a larger stream is measured on
// the main thread, read piece by piece; a batch stops taking pages past the
// total.
constexpr std::size_t kRawForWorkers = 16u << 20;
constexpr std::size_t kRawPerBatch = 64u << 20;
// Pages a batch looks at, at most.
constexpr std::size_t kPagesPerBatch = 64;
// Raw data goes to the inflater in pieces of this size, so that a stream
// past the limit stops soon.
constexpr std::size_t kInflateStep = 64u << 10;

const char *const kTooLarge = "its content decodes to more than 256 MB, too large to check";

// Feeds decoded content to the scanner, up to the limit.
class NestingPipeline final : public Pipeline
{
public:
    explicit NestingPipeline(const ScanContext &start = ScanContext(), std::size_t limit = kDecodedLimit)
        : Pipeline("nesting", nullptr), m_scanner(start), m_limit(limit)
    {
    }
    void write(unsigned char const *data, size_t length) noexcept override
    {
        if (m_over)
            return;
        if (length > m_limit - m_seen) {
            m_over = true;
            return;
        }
        m_seen += length;
        m_scanner.feed(data, length);
    }
    void finish() noexcept override {}
    bool over() const { return m_over; }
    std::size_t seen() const { return m_seen; }
    StreamNesting result() { return m_scanner.finish(); }

private:
    NestingScanner m_scanner;
    std::size_t m_limit;
    std::size_t m_seen = 0;
    bool m_over = false;
};

bool plainFlate(QPDFObjectHandle stream)
{
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    if (!parms.isNull() && !(parms.isArray() && parms.getArrayNItems() == 1 && parms.getArrayItem(0).isNull()))
        return false;
    if (filter.isArray() && filter.getArrayNItems() == 1)
        filter = filter.getArrayItem(0);
    return filter.isNameAndEquals("/FlateDecode");
}

bool unfiltered(QPDFObjectHandle stream)
{
    QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
    return filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0);
}

// The raw length the stream's dictionary gives, or 0 when it gives none.
std::size_t declaredLength(QPDFObjectHandle stream)
{
    QPDFObjectHandle length = stream.getDict().getKey("/Length");
    if (!length.isInteger() || length.getIntValue() < 0)
        return 0;
    return std::size_t(length.getIntValue());
}

std::vector<QPDFObjectHandle> contentStreams(QPDFObjectHandle page)
{
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> all =
        contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
    std::vector<QPDFObjectHandle> streams;
    for (QPDFObjectHandle &s : all)
        if (s.isStream())
            streams.push_back(s);
    return streams;
}

// Measures raw stream data from a context, inflating it first when flate
// is set, and adds the bytes decoded to `decoded`. False when the data
// cannot be inflated (QPDF's own decoding may still recover it); a stream
// past the limit is measured, with its problem set.
bool measureRaw(const Buffer &raw, bool flate, const ScanContext &start, std::size_t limit,
                StreamNesting &nesting, std::string &problem, std::size_t &decoded)
{
    NestingPipeline sink(start, limit);
    if (!flate) {
        sink.write(raw.getBuffer(), raw.getSize());
    } else {
        try {
            Pl_Flate inflate("nesting", &sink, Pl_Flate::a_inflate);
            for (std::size_t at = 0; at < raw.getSize() && !sink.over(); at += kInflateStep)
                inflate.write(raw.getBuffer() + at, std::min(kInflateStep, raw.getSize() - at));
            if (!sink.over())
                inflate.finish();
        } catch (...) {
            return false;
        }
    }
    nesting = sink.result();
    decoded += sink.seen();
    if (sink.over())
        problem = kTooLarge;
    return true;
}

// A stream's raw data, read on the main thread, decoded and scanned on a
// worker: QPDF objects stay on one thread, zlib and the scan do not care.
struct NestingJob
{
    QPDFObjGen stream;
    std::shared_ptr<Buffer> raw;
    bool flate = false;
};

} // namespace

NestingMeasurer::StreamMeasure NestingMeasurer::measureStream(QPDFObjectHandle stream, const ScanContext &start,
                                                             std::size_t limit, std::size_t &decoded)
{
    StreamMeasure measure;
    try {
        if ((plainFlate(stream) || unfiltered(stream)) && declaredLength(stream) <= kRawForWorkers) {
            const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
            if (measureRaw(*raw, plainFlate(stream), start, limit, measure.nesting, measure.problem, decoded))
                return measure;
        }
        // Other filters, and data zlib refuses: QPDF decodes, piece by piece.
        NestingPipeline sink(start, limit);
        if (!stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized))
            measure.problem = "the page's content cannot be decoded";
        else if (sink.over())
            measure.problem = kTooLarge;
        decoded += sink.seen();
        measure.nesting = sink.result();
    } catch (const std::exception &e) {
        measure.problem = *e.what() ? e.what() : "unknown failure";
    } catch (...) {
        measure.problem = "unknown failure";
    }
    return measure;
}

void NestingMeasurer::prefetch(QPDF &doc, std::size_t firstIndex, const std::set<QPDFObjGen> &done)
{
    const auto &pages = doc.getAllPages();
    std::size_t last = std::min(pages.size(), firstIndex + kPagesPerBatch);
    auto jobsHeld = std::make_shared<std::vector<NestingJob>>();
    std::vector<NestingJob> &jobs = *jobsHeld;
    std::size_t rawBytes = 0;
    for (std::size_t i = firstIndex; i < last; ++i) {
        if (rawBytes > kRawPerBatch) {
            last = i;
            break;
        }
        QPDFObjectHandle page = pages[i];
        if (done.count(page.getObjGen()))
            continue;
        for (QPDFObjectHandle &stream : contentStreams(page)) {
            const QPDFObjGen og = stream.getObjGen();
            if (m_measured.count(og) || !m_tried.insert(og).second)
                continue;
            const bool flate = plainFlate(stream);
            // Other filters, and large data, are left to the main thread.
            if ((!flate && !unfiltered(stream)) || declaredLength(stream) > kRawForWorkers)
                continue;
            NestingJob job{og, stream.getRawStreamData(), flate};
            rawBytes += job.raw->getSize();
            jobs.push_back(std::move(job));
        }
    }
    m_next = last;
    if (jobs.empty())
        return;
    // A few workers: the batch runs while the main thread draws the pages
    // before it, and starting threads costs the main thread more than a
    // batch takes on three.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 3);
    Batch running;
    for (std::size_t w = 0; w < workers && w < jobs.size(); ++w)
        running.push_back(std::async(std::launch::async, [jobsHeld, w, workers] {
            std::vector<std::pair<QPDFObjGen, StreamMeasure>> measured;
            for (std::size_t k = w; k < jobsHeld->size(); k += workers) {
                NestingJob &job = (*jobsHeld)[k];
                StreamMeasure measure;
                std::size_t decoded = 0;
                // A stream zlib refuses is measured again on the main
                // thread, with QPDF's recovery and its warnings.
                if (measureRaw(*job.raw, job.flate, ScanContext(), kDecodedLimit, measure.nesting, measure.problem,
                               decoded))
                    measured.emplace_back(job.stream, measure);
                job.raw.reset();
            }
            return measured;
        }));
    m_running.push_back(std::move(running));
}

void NestingMeasurer::collect()
{
    for (auto &batch : m_running)
        for (auto &f : batch)
            for (auto &[stream, measure] : f.get())
                m_measured.emplace(stream, std::move(measure));
    m_running.clear();
}

ContentNesting NestingMeasurer::measurePage(QPDF &doc, QPDFObjectHandle page, std::size_t index,
                                            const std::set<QPDFObjGen> &done, std::string &problem)
{
    ContentNesting counter;
    const std::vector<QPDFObjectHandle> streams = contentStreams(page);
    const bool measured = std::all_of(streams.begin(), streams.end(), [this](QPDFObjectHandle s) {
        return m_measured.count(s.getObjGen()) != 0;
    });
    // Pages are measured ahead only once they are edited in order: a run
    // that stamps the first page alone, or scattered pages, would otherwise
    // decode batches of pages it never edits.
    const bool inOrder = index != std::size_t(-1) && m_last != std::size_t(-1) && index == m_last + 1;
    const bool started = !m_running.empty() && index >= m_first && index < m_next;
    m_last = index;
    if (!measured && (started || inOrder)) {
        // The batch holding this page was started when the batch before
        // was taken (else it starts now); the next one starts right
        // away, so that pages stamped in order wait for no worker after
        // the first.
        if (!started) {
            collect();
            m_first = index;
            prefetch(doc, index, done);
        }
        collect();
        m_first = m_next;
        prefetch(doc, m_next, done);
    }
    // A stream that starts inside an array, a dictionary or a comment an
    // earlier one left open is read differently: it is measured again from
    // there, its last such measure kept for a stream the page lists again.
    // Those measures of a page decode no more than one stream may.
    std::size_t budget = kDecodedLimit;
    std::map<QPDFObjGen, std::pair<ScanContext, StreamMeasure>> inContext;
    for (const QPDFObjectHandle &stream : streams) {
        const QPDFObjGen og = stream.getObjGen();
        const StreamMeasure *measure = nullptr;
        if (counter.context.clean()) {
            auto it = m_measured.find(og);
            if (it == m_measured.end()) {
                std::size_t decoded = 0;
                it = m_measured.emplace(og, measureStream(stream, ScanContext(), kDecodedLimit, decoded)).first;
            }
            measure = &it->second;
        } else {
            auto it = inContext.find(og);
            if (it == inContext.end() || !(it->second.first == counter.context)) {
                std::size_t decoded = 0;
                StreamMeasure m = measureStream(stream, counter.context, budget, decoded);
                budget -= std::min(budget, decoded);
                it = inContext.insert_or_assign(og, std::make_pair(counter.context, std::move(m))).first;
            }
            measure = &it->second.second;
        }
        if (measure->problem == kTooLarge)
            throw ContentTooLarge(kTooLarge);
        if (!measure->problem.empty() && problem.empty())
            problem = measure->problem;
        addNesting(counter, measure->nesting);
    }
    return counter;
}

void NestingMeasurer::clear()
{
    m_running.clear();
    m_first = m_next = 0;
    m_last = std::size_t(-1);
    m_measured.clear();
    m_tried.clear();
}

} // namespace quillet::pdfimpl
