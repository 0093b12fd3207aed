#include "pdf/dynapdf.h"

#include "pdf/content_nesting.h"
#include "pdf/dynapdf_impl.h"
#include "pdf/sys_fonts.h"

#include <qpdf/Constants.h>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quillet {

// --- helpers ---------------------------------------------------------------

std::string pdfNumber(double value)
{
    if (!std::isfinite(value) || std::fabs(value) < 0.00005)
        return "0";
    char buffer[64];
    // to_chars: no locale, no exponent with fixed, and fast (a page of
    // stamp writes some sixty numbers).
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    std::string s(buffer, result.ptr);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s == "-0")
        s = "0";
    return s;
}

void DynaPDFMatrixMBS::Transform(double &px, double &py) const
{
    const double nx = a * px + c * py + x;
    const double ny = b * px + d * py + y;
    px = nx;
    py = ny;
}

bool DynaPDFMBS::Impl::fail(int code, const QString &message)
{
    error = message;
    try {
        q->Event_Error(code, message, ErrorTypeError);
    } catch (...) {
        // A throwing handler must not carry the exception out of the layer.
    }
    return false;
}

bool DynaPDFMBS::Impl::warn(int code, const QString &message)
{
    try {
        return q->Event_Error(code, message, ErrorTypeWarning) != -1;
    } catch (...) {
        error = message;
        return false; // as if the user stopped
    }
}

bool DynaPDFMBS::Impl::finite(std::initializer_list<double> values, const char *operation)
{
    for (double v : values)
        if (!std::isfinite(v) || std::fabs(v) > 1e9)
            return fail(ErrNumber, QStringLiteral("%1: a number is not finite or out of range")
                                       .arg(QLatin1String(operation)));
    return true;
}

bool DynaPDFMBS::Impl::drainWarnings(QPDF &pdf, const QString &context)
{
    const std::vector<QPDFExc> warnings = pdf.getWarnings();
    if (warnings.empty())
        return true;
    QString message = context + QStringLiteral(": ")
                      + QString::fromStdString(warnings.front().what());
    if (warnings.size() > 1)
        message += QStringLiteral(" (and %1 more warnings)").arg(warnings.size() - 1);
    return warn(ErrDamaged, message);
}

bool DynaPDFMBS::Impl::needDocument(const char *operation)
{
    if (doc)
        return true;
    return fail(ErrState, QStringLiteral("%1: no document").arg(QLatin1String(operation)));
}

bool DynaPDFMBS::Impl::needPage(const char *operation)
{
    if (page)
        return true;
    return fail(ErrState, QStringLiteral("%1: no page open").arg(QLatin1String(operation)));
}

bool DynaPDFMBS::Impl::needSource(const char *operation)
{
    if (src)
        return true;
    // The failed open was reported already; one dialog per cause.
    if (openFailed)
        return false;
    return fail(ErrState, QStringLiteral("%1: no import file open").arg(QLatin1String(operation)));
}

void DynaPDFMBS::Impl::resetDocument()
{
    started = false;
    outPath.clear();
    doc.reset();
    inheritedPushed = false;
    wrapped.clear();
    nestingAhead.clear();
    nestingTried.clear();
    pendingStreams.clear();
    sharedStreams.clear();
    docFonts.clear();
    docInfo.clear();
    page.reset();
    appendPending = false;
    minimumVersion.clear();
}

QPDFObjectHandle DynaPDFMBS::Impl::sourcePage(int number)
{
    const auto &pages = src->getAllPages();
    if (number < 1 || number > int(pages.size())) {
        fail(ErrArgument, QStringLiteral("page %1 does not exist (the file has %2)")
                              .arg(number)
                              .arg(pages.size()));
        return QPDFObjectHandle::newNull();
    }
    return pages[std::size_t(number - 1)];
}

void DynaPDFMBS::Impl::copyPageFromSource(int number)
{
    if (!doc) {
        doc = std::make_shared<QPDF>();
        doc->setSuppressWarnings(true);
        doc->emptyPDF();
    }
    // Inherited attributes must sit on the page before it is copied away
    // from its page tree.
    QPDFPageDocumentHelper(*src).pushInheritedAttributesToPage();
    QPDFPageObjectHelper sourceHelper(sourcePage(number));
    QPDFPageDocumentHelper(*doc).addPage(sourceHelper, false);
}

// --- document --------------------------------------------------------------

DynaPDFMBS::DynaPDFMBS() : d(std::make_unique<Impl>(this)) {}

DynaPDFMBS::~DynaPDFMBS() = default;

Colour DynaPDFMBS::RGB(int r, int g, int b)
{
    return makeColour(r, g, b);
}

QString DynaPDFMBS::GetErrorMessage() const
{
    return d->error;
}

bool DynaPDFMBS::CreateNewPDF(const QString &file)
{
    return d->guard<bool>(false, [&] {
        d->resetDocument();
        if (!d->globalImpFiles) {
            d->src.reset();
            d->srcPath.clear();
        }
        const QFileInfo info(file);
        if (file.isEmpty() || info.isDir()) {
            d->error = QStringLiteral("not a file path: %1").arg(QDir::toNativeSeparators(file));
            return false;
        }
        if (!info.absoluteDir().exists()) {
            d->error = QStringLiteral("the folder does not exist: %1")
                           .arg(QDir::toNativeSeparators(info.absolutePath()));
            return false;
        }
        if (info.exists() && !info.isWritable()) {
            d->error = QStringLiteral("the file cannot be written: %1")
                           .arg(QDir::toNativeSeparators(info.absoluteFilePath()));
            return false;
        }
        d->started = true;
        d->outPath = info.absoluteFilePath();
        return true;
    });
}

bool DynaPDFMBS::SetDocInfo(int key, const QString &text)
{
    if (key < DiAuthor || key > DiTitle)
        return d->fail(ErrArgument, QStringLiteral("SetDocInfo: unknown key %1").arg(key));
    d->docInfo[key] = text;
    return true;
}

bool DynaPDFMBS::SetUseVisibleCoords(bool visible)
{
    d->visibleCoords = visible;
    return true;
}

bool DynaPDFMBS::SetImportFlags(std::int64_t flags)
{
    // Everything of the source is kept whatever the flags: the new document
    // is the source itself, edited.
    d->importFlags = flags;
    return true;
}

bool DynaPDFMBS::SetUseGlobalImpFiles(bool global)
{
    d->globalImpFiles = global;
    return true;
}

int DynaPDFMBS::OpenImportFile(const QString &file, int passwordType, const QString &password)
{
    d->openFailed = true;
    return d->guard<int>(-1, [&] {
        d->src.reset();
        d->srcPath.clear();
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        pdf->setAttemptRecovery(true);
        const QByteArray path = QFile::encodeName(file);
        const QByteArray pass = password.toUtf8();
        try {
            pdf->processFile(path.constData(),
                             passwordType == 0 || password.isEmpty() ? "" : pass.constData());
        } catch (const QPDFExc &e) {
            if (e.getErrorCode() == qpdf_e_password) {
                d->fail(ErrPassword, QStringLiteral("the file is protected by a password: %1")
                                         .arg(QDir::toNativeSeparators(file)));
                return -1;
            }
            throw;
        }
        // Reading the page tree now brings the repairs (and their
        // warnings) into this call rather than into a later one.
        const std::size_t pages = pdf->getAllPages().size();
        if (!d->drainWarnings(*pdf, QStringLiteral("The file is damaged and was repaired (%1)")
                                        .arg(QDir::toNativeSeparators(file))))
            return -1;
        if (pages == 0) {
            d->fail(ErrPdf, QStringLiteral("the file has no pages: %1")
                                .arg(QDir::toNativeSeparators(file)));
            return -1;
        }
        d->src = std::move(pdf);
        d->srcPath = file;
        d->openFailed = false;
        return 0;
    });
}

bool DynaPDFMBS::CloseImportFile()
{
    // The document may be the source itself; it lives on through d->doc.
    d->openFailed = false;
    d->src.reset();
    d->srcPath.clear();
    return true;
}

int DynaPDFMBS::ImportPDFFile(int startPage, double scaleX, double scaleY)
{
    return d->guard<int>(-1, [&] {
        if (!d->finite({scaleX, scaleY}, "ImportPDFFile") || !d->needSource("ImportPDFFile"))
            return -1;
        if (!d->started)
            return d->fail(ErrState, QStringLiteral("ImportPDFFile: no document started")), -1;
        if (scaleX != 1.0 || scaleY != 1.0)
            return d->fail(ErrArgument, QStringLiteral("ImportPDFFile: pages are imported unscaled")), -1;
        const int count = int(d->src->getAllPages().size());
        if (startPage < 1 || startPage > count)
            return d->fail(ErrArgument, QStringLiteral("ImportPDFFile: page %1 does not exist").arg(startPage)), -1;
        if (!d->doc) {
            // The new document is the source edited: outlines, links,
            // metadata and structure all survive.
            d->doc = d->src;
            QPDFPageDocumentHelper pages(*d->doc);
            const auto all = pages.getAllPages();
            for (int i = 0; i < startPage - 1; ++i)
                pages.removePage(all[std::size_t(i)]);
        } else {
            for (int p = startPage; p <= count; ++p)
                d->copyPageFromSource(p);
        }
        if (!d->drainWarnings(*d->doc, QStringLiteral("ImportPDFFile")))
            return -1;
        return int(d->doc->getAllPages().size());
    });
}

int DynaPDFMBS::GetInPageCount()
{
    return d->guard<int>(-1, [&] {
        if (!d->needSource("GetInPageCount"))
            return -1;
        return int(d->src->getAllPages().size());
    });
}

int DynaPDFMBS::ImportPDFPage(int page, double scaleX, double scaleY)
{
    return d->guard<int>(-1, [&] {
        if (!d->finite({scaleX, scaleY}, "ImportPDFPage") || !d->needSource("ImportPDFPage"))
            return -1;
        if (!d->started)
            return d->fail(ErrState, QStringLiteral("ImportPDFPage: no document started")), -1;
        if (d->sourcePage(page).isNull())
            return -1;
        d->copyPageFromSource(page);
        return int(d->doc->getAllPages().size());
    });
}

bool DynaPDFMBS::Append()
{
    if (!d->started)
        return d->fail(ErrState, QStringLiteral("Append: no document started"));
    d->appendPending = true;
    return true;
}

int DynaPDFMBS::ImportPageEx(int page, double scaleX, double scaleY)
{
    return d->guard<int>(-1, [&] {
        if (!d->finite({scaleX, scaleY}, "ImportPageEx") || !d->needSource("ImportPageEx"))
            return -1;
        if (!d->started)
            return d->fail(ErrState, QStringLiteral("ImportPageEx: no document started")), -1;
        if (d->sourcePage(page).isNull())
            return -1;
        d->copyPageFromSource(page);
        d->appendPending = false;
        return int(d->doc->getAllPages().size());
    });
}

int DynaPDFMBS::GetAnnotCount()
{
    return d->guard<int>(-1, [&] {
        if (!d->needDocument("GetAnnotCount"))
            return -1;
        int count = 0;
        for (QPDFObjectHandle p : d->doc->getAllPages()) {
            QPDFObjectHandle annots = p.getKey("/Annots");
            if (annots.isArray())
                count += annots.getArrayNItems();
        }
        return count;
    });
}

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
            ph.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n" + content + "\nQ\n"), false);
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
        it = sharedStreams.emplace(data, QPDFObjectHandle::newStream(doc.get(), data)).first;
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

// Decoded content kept for the scan, up to a limit: a stream that inflates
// to gigabytes must not take the program's memory with it.
class LimitedBuffer final : public Pipeline
{
public:
    static constexpr std::size_t kLimit = 256u << 20;
    LimitedBuffer() : Pipeline("content", nullptr) {}
    void write(unsigned char const *data, size_t length) override
    {
        if (m_data.size() + length > kLimit)
            throw std::length_error("the page's content is too large to check");
        m_data.append(reinterpret_cast<const char *>(data), length);
    }
    void finish() override {}
    const std::string &data() const { return m_data; }

private:
    std::string m_data;
};

void scanString(const std::string &data, pdfimpl::ContentNesting &nesting)
{
    pdfimpl::scanContentNesting(reinterpret_cast<const unsigned char *>(data.data()), data.size(), nesting);
}

// A page's content as read on the main thread, decoded and scanned on a
// worker: QPDF objects stay on one thread, zlib and the scan do not care.
struct NestingJob
{
    QPDFObjGen page;
    std::vector<std::pair<std::shared_ptr<Buffer>, bool>> pieces; // data, flate-compressed
    pdfimpl::ContentNesting nesting;
    bool ok = true;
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

void runNestingJob(NestingJob &job)
{
    try {
        for (auto &[data, flate] : job.pieces) {
            if (!flate) {
                pdfimpl::scanContentNesting(data->getBuffer(), data->getSize(), job.nesting);
                continue;
            }
            LimitedBuffer out;
            Pl_Flate inflate("nesting", &out, Pl_Flate::a_inflate);
            inflate.write(data->getBuffer(), data->getSize());
            inflate.finish();
            scanString(out.data(), job.nesting);
        }
    } catch (...) {
        job.ok = false; // measured again on the main thread, with its warnings
    }
}

} // namespace

void DynaPDFMBS::Impl::compressPendingStreams()
{
    if (pendingStreams.empty())
        return;
    std::vector<std::string> compressed(pendingStreams.size());
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::future<void>> running;
    for (std::size_t w = 0; w < workers && w < pendingStreams.size(); ++w)
        running.push_back(std::async(std::launch::async, [this, &compressed, w, workers] {
            for (std::size_t k = w; k < pendingStreams.size(); k += workers) {
                const std::string &data = pendingStreams[k].second;
                try {
                    Pl_Buffer out("stamp");
                    Pl_Flate deflate("stamp", &out, Pl_Flate::a_deflate);
                    deflate.write(reinterpret_cast<const unsigned char *>(data.data()), data.size());
                    deflate.finish();
                    const std::shared_ptr<Buffer> result = out.getBufferSharedPointer();
                    if (result)
                        compressed[k].assign(reinterpret_cast<const char *>(result->getBuffer()),
                                             result->getSize());
                } catch (...) {
                    compressed[k].clear(); // the writer compresses it instead
                }
            }
        }));
    for (auto &f : running)
        f.get();
    const QPDFObjectHandle flate = QPDFObjectHandle::newName("/FlateDecode");
    for (std::size_t k = 0; k < pendingStreams.size(); ++k)
        if (!compressed[k].empty() && compressed[k].size() < pendingStreams[k].second.size())
            pendingStreams[k].first.replaceStreamData(compressed[k], flate, QPDFObjectHandle::newNull());
    pendingStreams.clear();
}

void DynaPDFMBS::Impl::prefetchNesting(std::size_t firstIndex)
{
    const auto &pages = doc->getAllPages();
    const std::size_t last = std::min(pages.size(), firstIndex + 64);
    std::vector<NestingJob> jobs;
    for (std::size_t i = firstIndex; i < last; ++i) {
        QPDFObjectHandle page = pages[i];
        const QPDFObjGen og = page.getObjGen();
        if (wrapped.count(og) || !nestingTried.insert(og).second)
            continue;
        NestingJob job;
        job.page = og;
        QPDFObjectHandle contents = page.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams =
            contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
        for (QPDFObjectHandle &stream : streams) {
            if (!stream.isStream())
                continue;
            const bool flate = plainFlate(stream);
            if (!flate && !unfiltered(stream)) {
                job.ok = false;
                break;
            }
            job.pieces.emplace_back(stream.getRawStreamData(), flate);
        }
        if (job.ok)
            jobs.push_back(std::move(job));
    }
    if (jobs.empty())
        return;
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::future<void>> running;
    for (std::size_t w = 0; w < workers && w < jobs.size(); ++w)
        running.push_back(std::async(std::launch::async, [&jobs, w, workers] {
            for (std::size_t k = w; k < jobs.size(); k += workers)
                runNestingJob(jobs[k]);
        }));
    for (auto &f : running)
        f.get();
    for (const NestingJob &job : jobs)
        if (job.ok)
            nestingAhead[job.page] = job.nesting;
}

void DynaPDFMBS::Impl::ensureWrapped(QPDFObjectHandle pageObject, std::size_t index)
{
    if (wrapped.count(pageObject.getObjGen()))
        return;
    QPDFPageObjectHelper helper(pageObject);
    pdfimpl::ContentNesting counter;
    auto ahead = nestingAhead.find(pageObject.getObjGen());
    if (ahead == nestingAhead.end() && index != std::size_t(-1)) {
        prefetchNesting(index);
        ahead = nestingAhead.find(pageObject.getObjGen());
    }
    if (ahead != nestingAhead.end()) {
        counter = ahead->second;
        nestingAhead.erase(ahead);
    } else {
        try {
            QPDFObjectHandle contents = pageObject.getKey("/Contents");
            std::vector<QPDFObjectHandle> streams;
            if (contents.isArray())
                streams = contents.getArrayAsVector();
            else
                streams.push_back(contents);
            for (QPDFObjectHandle &stream : streams) {
                if (!stream.isStream())
                    continue;
                LimitedBuffer data;
                if (!stream.pipeStreamData(&data, nullptr, 0, qpdf_dl_generalized))
                    throw std::runtime_error("the page's content cannot be decoded");
                scanString(data.data(), counter);
            }
        } catch (const std::exception &e) {
            // Unreadable content: wrap it anyway, as if balanced.
            counter = pdfimpl::ContentNesting();
            warn(ErrDamaged, QStringLiteral("a page's content cannot be read: %1")
                                 .arg(QString::fromStdString(e.what())));
        }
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
    std::string data = "q\n";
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
    data += "Q\n";
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(doc.get(), data);
    QPDFPageObjectHelper(p.object).addPageContents(stream, false);
    pendingStreams.emplace_back(stream, std::move(data));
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

// --- closing ---------------------------------------------------------------

namespace {

// The pages below a page-tree node; loops and repeated nodes count once.
long long countPages(QPDFObjectHandle node, std::set<QPDFObjGen> &seen, int depth)
{
    if (!node.isDictionary() || depth > 256)
        return 0;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
        return 0;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray())
        return 1;
    long long total = 0;
    for (int i = 0; i < kids.getArrayNItems(); ++i)
        total += countPages(kids.getArrayItem(i), seen, depth + 1);
    QPDFObjectHandle count = node.getKey("/Count");
    if (!count.isInteger() || count.getIntValue() != total)
        node.replaceKey("/Count", QPDFObjectHandle::newInteger(total));
    return total;
}

} // namespace

// A wrong /Count makes other readers refuse the file (or see pages that
// are not there); QPDF reads the tree itself and keeps whatever was written.
void DynaPDFMBS::Impl::repairPageCounts()
{
    std::set<QPDFObjGen> seen;
    countPages(doc->getRoot().getKey("/Pages"), seen, 0);
}

bool DynaPDFMBS::CloseFile()
{
    const bool ok = d->guard<bool>(false, [&] {
        if (!d->started)
            return d->fail(ErrState, QStringLiteral("CloseFile: no document started"));
        if (!d->doc || d->doc->getAllPages().empty())
            return d->fail(ErrState, QStringLiteral("CloseFile: the document has no pages"));
        if (d->page)
            d->finishPage();
        d->repairPageCounts();
        d->compressPendingStreams();
        d->finishFonts();
        d->applyDocInfo();
        return d->write();
    });
    d->resetDocument();
    return ok;
}

// --- system fonts and replacements -------------------------------------------

std::vector<DynaPDFSysFontMBS> DynaPDFMBS::GetSysFontInfos()
{
    return d->guard<std::vector<DynaPDFSysFontMBS>>({}, [&] { return pdfimpl::systemFonts(); });
}

int DynaPDFMBS::WeightFromStyle(std::int64_t style)
{
    return int((std::uint64_t(style) >> 20) & 0xFFF);
}

std::int64_t DynaPDFMBS::MakeStyle(int weight, bool italic, int widthClass)
{
    weight = std::clamp(weight, 1, 1000);
    std::int64_t style = std::int64_t(weight) << 20;
    if (italic)
        style |= 1;
    if (weight >= 600)
        style |= 2;
    style |= std::int64_t(std::clamp(widthClass, 0, 9)) << 4;
    return style;
}

int DynaPDFMBS::ReplaceFont(int font, const QString &name, std::int64_t style, bool /*nameIsFamily*/)
{
    return d->guard<int>(-1, [&] {
        if (font < 0 || font >= int(d->fonts.size()))
            return d->fail(ErrArgument, QStringLiteral("ReplaceFont: no font handle %1").arg(font)), -1;
        auto face = pdfimpl::faceForFamily(name, style);
        if (!face)
            return -1;
        d->fonts[std::size_t(font)] = face;
        return font;
    });
}

int DynaPDFMBS::ReplaceICCProfile(int colorSpace, const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return d->fail(ErrFileOpen, QStringLiteral("ReplaceICCProfile: cannot read %1")
                                        .arg(QDir::toNativeSeparators(file))), -1;
    const QByteArray header = f.read(128);
    if (header.size() < 128 || header.mid(36, 4) != "acsp")
        return d->fail(ErrArgument, QStringLiteral("ReplaceICCProfile: not an ICC profile: %1")
                                        .arg(QDir::toNativeSeparators(file))), -1;
    d->iccProfiles[colorSpace] = file;
    return 0;
}

int DynaPDFMBS::Event_Error(int /*code*/, const QString & /*message*/, int /*type*/)
{
    return 0;
}

int DynaPDFMBS::Event_OnFontNotFound(int, const QString &, std::int64_t, int, bool)
{
    return -1;
}

int DynaPDFMBS::Event_OnReplaceICCProfile(int, int)
{
    return -1;
}

} // namespace quillet
