// DynaPDFMBS: pages opened for drawing (wrapping, geometry) and the
// flattening of annotations.

#include "pdf/dynapdf.h"

#include "pdf/content_nesting.h"
#include "pdf/dynapdf_impl.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quillet {

bool DynaPDFMBS::FlattenAnnots(int /*flags*/)
{
    return d->guard<bool>(false, [&] {
        if (!d->needDocument("FlattenAnnots"))
            return false;
        if (d->page)
            d->finishPage();
        QPDF &pdf = *d->doc;
        // The form helper reads every annotation of the file up front: only
        // worth it when there is a form.
        const bool hasForm = pdf.getRoot().getKey("/AcroForm").isDictionary();
        std::optional<QPDFAcroFormDocumentHelper> forms;
        if (hasForm) {
            forms.emplace(pdf);
            forms->generateAppearancesIfNeeded();
        }
        QPDFPageDocumentHelper pages(pdf);
        pages.pushInheritedAttributesToPage();
        d->inheritedPushed = true;
        std::set<QPDFObjGen> flattenedFields;
        std::set<QPDFObjGen> removed;
        for (QPDFPageObjectHelper &ph : pages.getAllPages()) {
            QPDFObjectHandle pageObject = ph.getObjectHandle();
            QPDFObjectHandle annots = pageObject.getKey("/Annots");
            if (!annots.isArray())
                continue;
            int rotate = 0;
            if (QPDFObjectHandle r = pageObject.getKey("/Rotate"); r.isInteger())
                rotate = r.getIntValueAsInt();
            std::string content;
            std::vector<QPDFObjectHandle> kept;
            QPDFObjectHandle resources;
            std::set<std::string> names;
            std::vector<QPDFAnnotationObjectHelper> annotations = ph.getAnnotations();
            for (QPDFAnnotationObjectHelper &ah : annotations) {
                QPDFObjectHandle annot = ah.getObjectHandle();
                const std::string subtype = annot.getKey("/Subtype").isName()
                                                ? annot.getKey("/Subtype").getName()
                                                : std::string();
                // Links and pop-ups are interactive, not drawn: they stay.
                bool flatten = subtype != "/Link" && subtype != "/Popup";
                std::string drawn;
                if (flatten && ah.getAppearanceStream("/N").isStream()) {
                    if (!resources.isInitialized()) {
                        resources = ph.getAttribute("/Resources", true);
                        if (!resources.isDictionary()) {
                            resources = QPDFObjectHandle::newDictionary();
                            pageObject.replaceKey("/Resources", resources);
                        }
                        names = resources.getResourceNames();
                    }
                    int suffix = 1;
                    const std::string name = resources.getUniqueResourceName("/Fxo", suffix, &names);
                    drawn = ah.getPageContentForAppearance(name, rotate);
                    if (!drawn.empty()) {
                        QPDFObjectHandle xobjects = resources.getKey("/XObject");
                        if (!xobjects.isDictionary()) {
                            xobjects = QPDFObjectHandle::newDictionary();
                            resources.replaceKey("/XObject", xobjects);
                        }
                        xobjects.replaceKey(name, ah.getAppearanceStream("/N"));
                        names.insert(name);
                        content += drawn;
                    }
                }
                if (drawn.empty()) {
                    kept.push_back(annot);
                } else {
                    removed.insert(annot.getObjGen());
                    if (subtype == "/Widget" && forms)
                        flattenedFields.insert(forms->getFieldForAnnotation(ah).getObjectHandle().getObjGen());
                }
            }
            if (content.empty())
                continue;
            // Pop-ups of flattened annotations have nothing left to show.
            std::vector<QPDFObjectHandle> remaining;
            for (QPDFObjectHandle &a : kept) {
                QPDFObjectHandle parent = a.getKey("/Parent");
                if (a.getKey("/Subtype").isNameAndEquals("/Popup") && parent.isIndirect()
                    && removed.count(parent.getObjGen()))
                    continue;
                remaining.push_back(a);
            }
            d->ensureWrapped(pageObject);
            ph.addPageContents(d->freshStream("q\n" + content + "\nQ\n"), false);
            if (remaining.empty())
                pageObject.removeKey("/Annots");
            else
                pageObject.replaceKey("/Annots", QPDFObjectHandle::newArray(remaining));
        }
        if (!flattenedFields.empty()) {
            forms->removeFormFields(flattenedFields);
            QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
            QPDFObjectHandle fields = acroForm.isDictionary() ? acroForm.getKey("/Fields")
                                                              : QPDFObjectHandle::newNull();
            if (acroForm.isDictionary() && (!fields.isArray() || fields.getArrayNItems() == 0))
                pdf.getRoot().removeKey("/AcroForm");
        }
        return d->drainWarnings(pdf, QStringLiteral("FlattenAnnots"));
    });
}

// --- pages -----------------------------------------------------------------

QPDFObjectHandle DynaPDFMBS::Impl::sharedStream(const std::string &data)
{
    auto it = sharedStreams.find(data);
    if (it == sharedStreams.end())
        it = sharedStreams.emplace(data, freshStream(data)).first;
    return it->second;
}

namespace {

void normalisedBox(QPDFObjectHandle box, double out[4], bool &ok)
{
    ok = false;
    if (!box.isRectangle())
        return;
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const double v[4] = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                         std::max(r.lly, r.ury)};
    for (double x : v)
        if (!std::isfinite(x))
            return;
    if (v[2] - v[0] <= 0 || v[3] - v[1] <= 0)
        return;
    std::copy(v, v + 4, out);
    ok = true;
}

int normalisedRotation(long long value)
{
    long long r = value % 360;
    if (r < 0)
        r += 360;
    return r % 90 == 0 ? int(r) : 0;
}

} // namespace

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
// Raw data goes to the inflater in pieces of this size, so that a stream
// past the limit stops soon.
constexpr std::size_t kInflateStep = 64u << 10;

const char *const kTooLarge = "the page's content is too large to check";

class NestingPipeline final : public Pipeline
{
public:
    NestingPipeline() : Pipeline("nesting", nullptr) {}
    void write(unsigned char const *data, size_t length) noexcept override
    {
        if (m_over)
            return;
        if (length > kDecodedLimit - m_seen) {
            m_over = true;
            return;
        }
        m_seen += length;
        m_scanner.feed(data, length);
    }
    void finish() noexcept override {}
    bool over() const { return m_over; }
    pdfimpl::StreamNesting result() { return m_scanner.finish(); }

private:
    pdfimpl::NestingScanner m_scanner;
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

// Measures raw stream data, inflating it first when flate is set. False
// when the data cannot be inflated (QPDF's own decoding may still recover
// it); a stream past the limit is measured, with its problem set.
bool measureRaw(const Buffer &raw, bool flate, pdfimpl::StreamNesting &nesting, std::string &problem)
{
    NestingPipeline sink;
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

DynaPDFMBS::Impl::StreamMeasure DynaPDFMBS::Impl::measureStream(QPDFObjectHandle stream)
{
    StreamMeasure measure;
    try {
        if ((plainFlate(stream) || unfiltered(stream)) && declaredLength(stream) <= kRawForWorkers) {
            const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
            if (measureRaw(*raw, plainFlate(stream), measure.nesting, measure.problem))
                return measure;
        }
        // Other filters, and data zlib refuses: QPDF decodes, piece by piece.
        NestingPipeline sink;
        if (!stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized))
            measure.problem = "the page's content cannot be decoded";
        else if (sink.over())
            measure.problem = kTooLarge;
        measure.nesting = sink.result();
    } catch (const std::exception &e) {
        measure.problem = *e.what() ? e.what() : "unknown failure";
    } catch (...) {
        measure.problem = "unknown failure";
    }
    return measure;
}

void DynaPDFMBS::Impl::prefetchNesting(std::size_t firstIndex)
{
    const auto &pages = doc->getAllPages();
    std::size_t last = std::min(pages.size(), firstIndex + 64);
    auto jobsHeld = std::make_shared<std::vector<NestingJob>>();
    std::vector<NestingJob> &jobs = *jobsHeld;
    std::size_t rawBytes = 0;
    for (std::size_t i = firstIndex; i < last; ++i) {
        if (rawBytes > kRawPerBatch) {
            last = i;
            break;
        }
        QPDFObjectHandle page = pages[i];
        if (wrapped.count(page.getObjGen()))
            continue;
        for (QPDFObjectHandle &stream : contentStreams(page)) {
            const QPDFObjGen og = stream.getObjGen();
            if (streamNesting.count(og) || !nestingTried.insert(og).second)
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
    nestingNext = last;
    if (jobs.empty())
        return;
    // A few workers: the batch runs while the main thread draws the pages
    // before it, and starting threads costs the main thread more than a
    // batch takes on three.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 3);
    std::vector<std::future<std::vector<std::pair<QPDFObjGen, StreamMeasure>>>> running;
    for (std::size_t w = 0; w < workers && w < jobs.size(); ++w)
        running.push_back(std::async(std::launch::async, [jobsHeld, w, workers] {
            std::vector<std::pair<QPDFObjGen, StreamMeasure>> measured;
            for (std::size_t k = w; k < jobsHeld->size(); k += workers) {
                NestingJob &job = (*jobsHeld)[k];
                StreamMeasure measure;
                // A stream zlib refuses is measured again on the main
                // thread, with QPDF's recovery and its warnings.
                if (measureRaw(*job.raw, job.flate, measure.nesting, measure.problem))
                    measured.emplace_back(job.stream, measure);
                job.raw.reset();
            }
            return measured;
        }));
    nestingRunning.push_back(std::move(running));
}

void DynaPDFMBS::Impl::collectNesting()
{
    for (auto &batch : nestingRunning)
        for (auto &f : batch)
            for (auto &[stream, measure] : f.get())
                streamNesting.emplace(stream, std::move(measure));
    nestingRunning.clear();
}

void DynaPDFMBS::Impl::ensureWrapped(QPDFObjectHandle pageObject, std::size_t index)
{
    if (wrapped.count(pageObject.getObjGen()))
        return;
    QPDFPageObjectHelper helper(pageObject);
    pdfimpl::ContentNesting counter;
    try {
        const std::vector<QPDFObjectHandle> streams = contentStreams(pageObject);
        const bool measured = std::all_of(streams.begin(), streams.end(), [this](QPDFObjectHandle s) {
            return streamNesting.count(s.getObjGen()) != 0;
        });
        if (!measured && index != std::size_t(-1)) {
            // The batch holding this page was started when the batch before
            // was taken (else it starts now); the next one starts right
            // away, so that pages stamped in order wait for no worker after
            // the first.
            const bool started = !nestingRunning.empty() && index >= nestingFirst && index < nestingNext;
            if (!started) {
                collectNesting();
                nestingFirst = index;
                prefetchNesting(index);
            }
            collectNesting();
            nestingFirst = nestingNext;
            prefetchNesting(nestingNext);
        }
        std::string problem;
        for (const QPDFObjectHandle &stream : streams) {
            auto it = streamNesting.find(stream.getObjGen());
            if (it == streamNesting.end())
                it = streamNesting.emplace(stream.getObjGen(), measureStream(stream)).first;
            if (!it->second.problem.empty()) {
                problem = it->second.problem;
                break;
            }
            pdfimpl::addNesting(counter, it->second.nesting);
        }
        if (!problem.empty())
            throw std::runtime_error(problem);
    } catch (const std::exception &e) {
        // Unreadable content: wrap it anyway, as if balanced.
        counter = pdfimpl::ContentNesting();
        warn(ErrDamaged, QStringLiteral("a page's content cannot be read: %1")
                             .arg(QString::fromStdString(e.what())));
    }
    wrapped.insert(pageObject.getObjGen());
    // Enough q in front that no stray Q of the page pops past them, and
    // enough Q behind to close everything the page left open.
    const int front = 1 - counter.minDepth;
    const int back = front + counter.depth;
    std::string prefix, suffix;
    for (int i = 0; i < front; ++i)
        prefix += "q\n";
    if (counter.inText)
        suffix += "\nET";
    suffix += "\n";
    for (int i = 0; i < back; ++i)
        suffix += "Q\n";
    helper.addPageContents(sharedStream(prefix), true);
    helper.addPageContents(sharedStream(suffix), false);
}

void DynaPDFMBS::Impl::computeGeometry(Page &p) const
{
    if (QPDFObjectHandle unit = p.object.getKey("/UserUnit"); unit.isNumber()) {
        const double u = unit.getNumericValue();
        if (std::isfinite(u) && u > 0 && u < 1e5)
            p.userUnit = u;
    }
    bool ok = false;
    normalisedBox(p.object.getKey("/MediaBox"), p.media, ok);
    if (!ok) {
        const double letter[4] = {0, 0, 612, 792};
        std::copy(letter, letter + 4, p.media);
    }
    std::copy(p.media, p.media + 4, p.box);
    double crop[4];
    normalisedBox(p.object.getKey("/CropBox"), crop, ok);
    if (ok) {
        // The visible part is the CropBox clipped to the MediaBox.
        const double v[4] = {std::max(crop[0], p.media[0]), std::max(crop[1], p.media[1]),
                             std::min(crop[2], p.media[2]), std::min(crop[3], p.media[3])};
        if (v[2] > v[0] && v[3] > v[1])
            std::copy(v, v + 4, p.box);
    }
}

bool DynaPDFMBS::EditPage(int pageNumber)
{
    return d->guard<bool>(false, [&] {
        if (!d->needDocument("EditPage"))
            return false;
        if (d->page)
            d->finishPage();
        const auto &pages = d->doc->getAllPages();
        if (pageNumber < 1 || pageNumber > int(pages.size()))
            return d->fail(ErrArgument, QStringLiteral("EditPage: page %1 does not exist").arg(pageNumber));
        if (!d->inheritedPushed) {
            QPDFPageDocumentHelper(*d->doc).pushInheritedAttributesToPage();
            d->inheritedPushed = true;
        }
        Impl::Page p;
        p.object = d->doc->getAllPages()[std::size_t(pageNumber - 1)];
        p.number = pageNumber;
        QPDFObjectHandle rotate = p.object.getKey("/Rotate");
        p.rotate = rotate.isInteger() ? normalisedRotation(rotate.getIntValue()) : 0;
        d->computeGeometry(p);
        d->ensureWrapped(p.object, std::size_t(pageNumber - 1));
        p.startState = d->state;
        d->page = std::move(p);
        return d->drainWarnings(*d->doc, QStringLiteral("EditPage"));
    });
}

void DynaPDFMBS::Impl::finishPage()
{
    Page p = std::move(*page);
    page.reset();
    if (p.content.empty())
        return;
    // Visible coordinates: origin at the lower left of the displayed page.
    double m[6] = {1, 0, 0, 1, p.media[0], p.media[1]};
    if (visibleCoords) {
        const double llx = p.box[0], lly = p.box[1], urx = p.box[2], ury = p.box[3];
        switch (p.rotate) {
        case 90: m[0] = 0; m[1] = 1; m[2] = -1; m[3] = 0; m[4] = urx; m[5] = lly; break;
        case 180: m[0] = -1; m[1] = 0; m[2] = 0; m[3] = -1; m[4] = urx; m[5] = ury; break;
        case 270: m[0] = 0; m[1] = -1; m[2] = 1; m[3] = 0; m[4] = llx; m[5] = ury; break;
        default: m[4] = llx; m[5] = lly; break;
        }
    }
    // Drawing is in points even where /UserUnit makes the page's unit larger.
    for (int i = 0; i < 4; ++i)
        m[i] /= p.userUnit;
    // Marked as a pagination artifact, as a tagged document's own headers
    // and footers are: screen readers pass over it and the structure stays
    // whole, while viewers still show, search and extract it. The sequence
    // lies inside the stamp's q/Q.
    std::string data = "q\n/Artifact <</Type /Pagination>> BDC\n";
    for (double v : m)
        data += pdfNumber(v) + ' ';
    data += "cm\n";
    const GraphicState &s = p.startState;
    auto rgb = [](Colour c) {
        return pdfNumber(colourRed(c) / 255.0) + ' ' + pdfNumber(colourGreen(c) / 255.0) + ' '
               + pdfNumber(colourBlue(c) / 255.0);
    };
    data += rgb(s.fill) + " rg " + rgb(s.stroke) + " RG " + pdfNumber(s.lineWidth) + " w\n";
    data += p.content;
    for (int i = 0; i < p.depth; ++i)
        data += "Q\n";
    data += "EMC\nQ\n";
    QPDFPageObjectHelper(p.object).addPageContents(freshStream(data), false);
    // SaveGraphicState levels left open end with the page.
    if (!p.stack.empty())
        state = p.stack.front();
}

bool DynaPDFMBS::EndPage()
{
    return d->guard<bool>(false, [&] {
        if (d->page)
            d->finishPage();
        else if (d->appendPending)
            d->appendPending = false; // Append without ImportPageEx: nothing to close
        return true;
    });
}

// --- page geometry ---------------------------------------------------------

int DynaPDFMBS::GetOrientation()
{
    if (!d->needPage("GetOrientation"))
        return -1;
    return d->page->rotate;
}

bool DynaPDFMBS::SetOrientationEx(int value)
{
    return d->guard<bool>(false, [&] {
        if (!d->needPage("SetOrientationEx"))
            return false;
        if (value % 90 != 0)
            return d->fail(ErrArgument, QStringLiteral("SetOrientationEx: %1 is not a multiple of 90").arg(value));
        const int rotate = normalisedRotation(value);
        if (rotate != d->page->rotate || d->page->object.hasKey("/Rotate"))
            d->page->object.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
        d->page->rotate = rotate;
        return true;
    });
}

double DynaPDFMBS::GetPageWidth()
{
    if (!d->needPage("GetPageWidth"))
        return 0.0;
    const auto &p = *d->page;
    if (!d->visibleCoords)
        return (p.media[2] - p.media[0]) * p.userUnit;
    return ((p.rotate % 180 == 0) ? p.box[2] - p.box[0] : p.box[3] - p.box[1]) * p.userUnit;
}

double DynaPDFMBS::GetPageHeight()
{
    if (!d->needPage("GetPageHeight"))
        return 0.0;
    const auto &p = *d->page;
    if (!d->visibleCoords)
        return (p.media[3] - p.media[1]) * p.userUnit;
    return ((p.rotate % 180 == 0) ? p.box[3] - p.box[1] : p.box[2] - p.box[0]) * p.userUnit;
}

} // namespace quillet
