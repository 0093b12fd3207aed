#include "pdf/dynapdf.h"

#include "core/error_text.h"
#include "core/file_identity.h"
#include "pdf/internal/dynapdf_impl.h"
#include "pdf/internal/object_reread.h"
#include "pdf/internal/page_tree.h"
#include "pdf/internal/sys_fonts.h"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <new>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

// --- helpers ---------------------------------------------------------------

std::string pdfNumber(double value)
{
    if (std::isnan(value) || std::fabs(value) < 0.00005)
        return "0";
    // Beyond the range every reader takes; also keeps to_chars within its
    // buffer (a fixed 1e300 needs 306 characters).
    value = std::clamp(value, -kPdfNumberLimit, kPdfNumberLimit);
    // Most numbers by integer arithmetic (a numbering run writes some fifty
    // per page): below a million the scaled value is exact to far better
    // than the margin kept around a tie, so rounding it gives what to_chars
    // gives; near a tie, and above, to_chars decides.
    if (std::fabs(value) < 1e6) {
        const double scaled = value * 10000.0;
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (std::fabs(fraction - 0.5) > 1e-4) {
            const long long units = static_cast<long long>(fraction > 0.5 ? whole + 1 : whole);
            if (units == 0)
                return "0";
            char digits[32];
            char *const end = digits + sizeof digits;
            char *p = end;
            const bool negative = units < 0;
            unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(units)
                                            : static_cast<unsigned long long>(units);
            unsigned decimals = unsigned(u % 10000);
            u /= 10000;
            if (decimals != 0) {
                int count = 4;
                while (decimals % 10 == 0) {
                    decimals /= 10;
                    --count;
                }
                for (int i = 0; i < count; ++i) {
                    *--p = char('0' + decimals % 10);
                    decimals /= 10;
                }
                *--p = '.';
            }
            do {
                *--p = char('0' + u % 10);
                u /= 10;
            } while (u != 0);
            if (negative)
                *--p = '-';
            return std::string(p, end);
        }
    }
    char buffer[64];
    // to_chars: no locale, no exponent with fixed, and fast (a page of
    // stamp writes some sixty numbers).
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (result.ec != std::errc())
        return "0"; // cannot happen within the limit; never the buffer's old bytes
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
    nesting.clear();
    sharedStreams.clear();
    packer.clear();
    docFonts.clear();
    docInfo.clear();
    page.reset();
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

bool DynaPDFMBS::SetImportFlags(std::int64_t /*flags*/)
{
    // Everything of the source is kept whatever the flags: the new document
    // is the source itself, edited.
    return true;
}

bool DynaPDFMBS::SetUseGlobalImpFiles(bool global)
{
    d->globalImpFiles = global;
    return true;
}

namespace {

// A small source read into memory at once, under the name QPDF gives the
// file; none for a larger one or one that cannot be read (QPDF then reads
// the file itself, and reports what is wrong). QPDF seeks and reads once
// per object (page tree, content streams, the copies the write makes), and
// from a file each of those costs system calls. The cap keeps the memory
// this adds to a few megabytes.
std::shared_ptr<InputSource> memoryInput(int fd, const QByteArray &name)
{
    constexpr qint64 kMaxInMemory = qint64(4) << 20;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return nullptr;
    const qint64 size = f.size();
    if (size <= 0 || size > kMaxInMemory)
        return nullptr;
    auto buffer = std::make_unique<Buffer>(std::size_t(size));
    if (f.read(reinterpret_cast<char *>(buffer->getBuffer()), size) != size)
        return nullptr;
    return std::make_shared<BufferInputSource>(name.toStdString(), buffer.release(), true);
}

} // namespace

int DynaPDFMBS::OpenImportFile(const QString &file, int passwordType, const QString &password)
{
    d->openFailed = true;
    return d->guard<int>(-1, [&] {
        d->src.reset();
        const int fd = openRegularFile(QFile::encodeName(file));
        if (fd < 0 && (errno == EINVAL || errno == EISDIR)) {
            d->fail(ErrFileOpen, QStringLiteral("the file is not a regular file (a FIFO, a device or "
                                                "a socket) and is not read: %1")
                                     .arg(QDir::toNativeSeparators(file)));
            return -1;
        }
        return openImport(fd, file, passwordType, password);
    });
}

int DynaPDFMBS::OpenImportHandle(int handle, const QString &file, int passwordType,
                                 const QString &password)
{
    d->openFailed = true;
    return d->guard<int>(-1, [&] {
        d->src.reset();
        // A copy of the caller's handle, read from the start: it shares the
        // caller's position, which moves with it.
        const int fd = handle >= 0 ? ::fcntl(handle, F_DUPFD_CLOEXEC, 0) : -1;
        int error = handle < 0 ? EBADF : fd < 0 ? errno : regularFileError(fd);
        if (error == 0 && ::lseek(fd, 0, SEEK_SET) != 0)
            error = errno;
        if (error != 0) {
            if (fd >= 0)
                ::close(fd);
            d->fail(ErrFileOpen, QStringLiteral("the file cannot be read (%1): %2")
                                     .arg(systemErrorText(error), QDir::toNativeSeparators(file)));
            return -1;
        }
        return openImport(fd, file, passwordType, password);
    });
}

// Reads the source from `fd` (taken over, closed here), or by its name
// when there is none; `file` names it in the messages.
int DynaPDFMBS::openImport(int fd, const QString &file, int passwordType, const QString &password)
{
    // Closed on every way out, a failed allocation too, unless QPDF takes it.
    FileHandle owned(fd);
    {
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        pdf->setAttemptRecovery(true);
        const QByteArray path = QFile::encodeName(file);
        const QByteArray pass = password.toUtf8();
        // What QPDF reads, kept to read again what it could not.
        std::shared_ptr<InputSource> input;
        try {
            const char *pw = passwordType == 0 || password.isEmpty() ? "" : pass.constData();
            input = owned.valid() ? memoryInput(owned.get(), path) : nullptr;
            if (input) {
                pdf->processInputSource(input, pw);
            } else if (FILE *stream = owned.valid() ? ::fdopen(owned.get(), "rb") : nullptr) {
                // QPDF reads, and closes, the very file that was checked.
                owned.release();
                input = std::make_shared<FileInputSource>(path.constData(), stream, true);
                pdf->processInputSource(input, pw);
            } else {
                pdf->processFile(path.constData(), pw);
            }
        } catch (const QPDFExc &e) {
            if (e.getErrorCode() == qpdf_e_password) {
                d->fail(ErrPassword, QStringLiteral("the file is protected by a password: %1")
                                         .arg(QDir::toNativeSeparators(file)));
                return -1;
            }
            throw;
        }
        // The page tree is read here, before anything else of the layer or
        // of QPDF reads it; its faults are told in the file's terms.
        std::size_t pages = 0;
        try {
            // What QPDF lost first: the root, the tree, its pages and what
            // they use may sit after the damage of an object stream.
            pdfimpl::LostObjects lost(*pdf, input);
            lost.recoverAll();
            const pdfimpl::PageTreeScan scan = pdfimpl::scanPageTree(*pdf, lost);
            if (scan.tooDeep) {
                d->fail(ErrPdf, QStringLiteral("the file's page tree is nested too deeply: %1")
                                    .arg(QDir::toNativeSeparators(file)));
                return -1;
            }
            if (scan.unreadablePage > 0) {
                d->fail(ErrPdf, QStringLiteral("page %1 cannot be read: %2")
                                    .arg(scan.unreadablePage)
                                    .arg(QDir::toNativeSeparators(file)));
                return -1;
            }
            // A copy without such an object would lose what it holds
            // (a font, the text it shows) without a word.
            if (lost.firstUnparsed() != 0) {
                d->fail(ErrPdf, QStringLiteral("the file is damaged: its object %1 cannot be read: %2")
                                    .arg(lost.firstUnparsed())
                                    .arg(QDir::toNativeSeparators(file)));
                return -1;
            }
            if (scan.irregular && !scan.pages.empty())
                pdfimpl::rebuildPageTree(*pdf, scan);
            // Reading the page tree now brings the repairs (and their
            // warnings) into this call rather than into a later one.
            pages = scan.pages.empty() ? 0 : pdf->getAllPages().size();
        } catch (const QPDFSystemError &) {
            throw;
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            d->fail(ErrPdf, QStringLiteral("the file's page tree is damaged and cannot be read: %1")
                                .arg(QDir::toNativeSeparators(file)));
            return -1;
        }
        if (!d->drainWarnings(*pdf, QStringLiteral("The file is damaged and was repaired (%1)")
                                        .arg(QDir::toNativeSeparators(file))))
            return -1;
        if (pages == 0) {
            d->fail(ErrPdf, QStringLiteral("the file has no pages: %1")
                                .arg(QDir::toNativeSeparators(file)));
            return -1;
        }
        d->src = std::move(pdf);
        d->openFailed = false;
        return 0;
    }
}

bool DynaPDFMBS::CloseImportFile()
{
    // The document may be the source itself; it lives on through d->doc.
    d->openFailed = false;
    d->src.reset();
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
    // The page itself comes with the ImportPageEx that follows.
    return true;
}

int DynaPDFMBS::ImportPageEx(int page, double scaleX, double scaleY)
{
    // Append left the new page to be filled: the same copy as the first page.
    return DynaPDFMBS::ImportPDFPage(page, scaleX, scaleY);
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

// --- closing ---------------------------------------------------------------

namespace {

// A node met again counts nothing the second time, so a loop ends.
struct CountFrame
{
    QPDFObjectHandle node;
    QPDFObjectHandle kids;
    int next = 0;
    long long total = 0;
};

} // namespace

// A wrong /Count makes other readers refuse the file (or see pages that
// are not there); QPDF reads the tree itself and keeps whatever was written.
// Walked without recursion, however deep the tree: every count written is
// that of a finished node.
void DynaPDFMBS::Impl::repairPageCounts()
{
    std::set<QPDFObjGen> seen;
    std::vector<CountFrame> stack;
    // The pages a kid stands for, or nothing when it is a node, to be
    // counted once its own kids are.
    auto enter = [&](QPDFObjectHandle node) -> std::optional<long long> {
        if (!node.isDictionary())
            return 0;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return 0;
        if (!node.hasKey("/Kids"))
            return 1;
        QPDFObjectHandle kids = node.getKey("/Kids");
        stack.push_back({node, kids.isArray() ? kids : QPDFObjectHandle::newArray(), 0, 0});
        return std::nullopt;
    };
    if (enter(doc->getRoot().getKey("/Pages")))
        return;
    while (!stack.empty()) {
        CountFrame &top = stack.back();
        if (top.next < top.kids.getArrayNItems()) {
            QPDFObjectHandle kid = top.kids.getArrayItem(top.next++);
            if (const auto pages = enter(kid))
                stack.back().total += *pages;
            continue;
        }
        QPDFObjectHandle count = top.node.getKey("/Count");
        if (!count.isInteger() || count.getIntValue() != top.total)
            top.node.replaceKey("/Count", QPDFObjectHandle::newInteger(top.total));
        const long long total = top.total;
        stack.pop_back();
        if (!stack.empty())
            stack.back().total += total;
    }
}

bool DynaPDFMBS::CloseFile()
{
    return closeFile(nullptr);
}

bool DynaPDFMBS::CloseFileInto(AtomicFile &file)
{
    return closeFile(&file);
}

bool DynaPDFMBS::closeFile(AtomicFile *into)
{
    const bool ok = d->guard<bool>(false, [&] {
        if (!d->started)
            return d->fail(ErrState, QStringLiteral("CloseFile: no document started"));
        if (!d->doc || d->doc->getAllPages().empty())
            return d->fail(ErrState, QStringLiteral("CloseFile: the document has no pages"));
        if (d->page)
            d->finishPage();
        d->repairPageCounts();
        d->finishFonts();
        d->applyDocInfo();
        d->packer.finish();
        return d->write(into);
    });
    d->resetDocument();
    if (!ok && into)
        into->cancel();
    return ok;
}

bool DynaPDFMBS::ReportWriteFailure(const QString &path, const QString &why)
{
    return d->fail(ErrWrite, QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), why));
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

int DynaPDFMBS::ReplaceICCProfile(int /*colorSpace*/, const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return d->fail(ErrFileOpen, QStringLiteral("ReplaceICCProfile: cannot read %1")
                                        .arg(QDir::toNativeSeparators(file))), -1;
    const QByteArray header = f.read(128);
    if (header.size() < 128 || header.mid(36, 4) != "acsp")
        return d->fail(ErrArgument, QStringLiteral("ReplaceICCProfile: not an ICC profile: %1")
                                        .arg(QDir::toNativeSeparators(file))), -1;
    // The profile is checked only: the document keeps the source's colour
    // spaces as they are.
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
