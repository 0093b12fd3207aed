#pragma once

// Inner state of DynaPDFMBS, shared by its implementation files only.
//
// Which members are valid when:
//
// - The source (src) is independent of the document. src is set from a
//   successful OpenImportFile until CloseImportFile, a failed open, or
//   CreateNewPDF without globalImpFiles. openFailed is true only while the
//   last OpenImportFile failed (and then src is null), so that the calls
//   needing the source do not report the same cause again.
//
// - No document (before CreateNewPDF, after CloseFile): started is false,
//   outPath is empty, doc is null, page is empty, and every member under
//   "the document being built" is empty or false, as are the packer and the
//   nesting measurer (resetDocument makes it so). SetDocInfo fills docInfo
//   in any state; CreateNewPDF starts it empty.
//
// - Document started (CreateNewPDF succeeded): started is true and outPath
//   is the absolute path CloseFile writes. doc stays null until pages arrive:
//   ImportPDFFile into an empty document makes doc the source itself
//   (doc == src, edited in place), any other import makes doc a new empty
//   PDF and copies pages into it. docFonts, sharedStreams, wrapped, the
//   packer's and the measurer's streams all belong to doc and are dropped
//   with it.
//
// - Page open (EditPage until EndPage, the next EditPage, FlattenAnnots or
//   CloseFile): page holds a page object of doc, already in wrapped, its
//   geometry computed; inheritedPushed is true. Drawing appends to
//   page->content, with page->depth open SaveGraphicState levels whose
//   states are on page->stack.
//
// - Across documents: the settings, the font handles (fonts, with the
//   current font and the names resolved), fontSize and the graphic state
//   outlive CloseFile; a handle stays valid for the object's life.

#include "pdf/dynapdf.h"
#include "pdf/internal/content_nesting.h"
#include "pdf/internal/font_engine.h"
#include "pdf/internal/nesting_measurer.h"
#include "pdf/internal/stream_packer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillet {

struct DynaPDFMBS::Impl
{
    explicit Impl(DynaPDFMBS *owner) : q(owner) {}

    struct GraphicState
    {
        Colour fill = 0;
        Colour stroke = 0;
        double lineWidth = 1.0;
    };

    // One font as used in the document being built.
    struct DocFont
    {
        std::shared_ptr<const pdfimpl::FontFace> face;
        std::map<std::uint32_t, QString> used; // glyph id -> text it stands for
        QPDFObjectHandle type0;                // indirect; filled at CloseFile
    };

    struct Page
    {
        QPDFObjectHandle object;
        int number = 0;
        int rotate = 0;            // the page's /Rotate, 0..270
        double box[4] = {0, 0, 0, 0};   // visible box (llx, lly, urx, ury)
        double media[4] = {0, 0, 0, 0}; // MediaBox, normalised
        double userUnit = 1.0;     // points per unit of the page's space
        std::string content;       // operators drawn so far
        int depth = 0;             // open SaveGraphicState levels
        std::vector<GraphicState> stack;
        std::map<const pdfimpl::FontFace *, std::string> fontNames; // resource names here
        GraphicState startState;
    };

    DynaPDFMBS *q;
    QString error;

    // The source (import file).
    std::shared_ptr<QPDF> src;
    bool openFailed = false; // the last OpenImportFile failed, already reported

    // The document being built.
    bool started = false;
    QString outPath;
    std::shared_ptr<QPDF> doc;
    bool inheritedPushed = false;
    std::set<QPDFObjGen> wrapped;
    std::map<std::string, QPDFObjectHandle> sharedStreams;
    std::map<const pdfimpl::FontFace *, DocFont> docFonts;
    std::map<int, QString> docInfo;
    std::optional<Page> page;
    std::string minimumVersion; // raised when a CFF font is embedded
    // Page content, fonts and character maps of the layer's own making,
    // compressed on worker threads while the pages are drawn.
    pdfimpl::StreamPacker packer;
    // The nesting of the pages' own content, measured ahead of wrapping.
    pdfimpl::NestingMeasurer nesting;

    // Settings.
    bool visibleCoords = false;
    bool globalImpFiles = false;

    // Fonts: handle -> face (nullptr while a replacement is pending).
    std::vector<std::shared_ptr<const pdfimpl::FontFace>> fonts;
    int currentFont = -1;
    QString currentFontName; // what SetFont was asked for, for currentFont
    std::int64_t currentFontStyle = 0;
    // Names and styles SetFont resolved already (a replaced font included),
    // so the calls made for every page skip the font list and the callback.
    std::map<std::pair<QString, std::int64_t>, int> resolvedFonts;
    double fontSize = 0.0;
    GraphicState state;

    // --- errors -------------------------------------------------------
    // Records and reports an error; always answers false.
    bool fail(int code, const QString &message);
    // Reports a warning; true when the operation may go on.
    bool warn(int code, const QString &message);
    // Refuses NaN and infinity (ErrNumber); true when all are finite.
    bool finite(std::initializer_list<double> values, const char *operation);
    // Raises QPDF's collected warnings of pdf as one warning callback.
    bool drainWarnings(QPDF &pdf, const QString &context);
    // Runs body, turning any exception into the error callback and onFail.
    template <typename T>
    T guard(T onFail, const std::function<T()> &body);

    // --- document -----------------------------------------------------
    void resetDocument();
    bool needDocument(const char *operation);
    bool needPage(const char *operation);
    bool needSource(const char *operation);
    QPDFObjectHandle sourcePage(int page);
    void copyPageFromSource(int page);
    // Content after which nothing added would be drawn in the page's
    // initial graphics state; what() says why, in the user's words.
    struct UnsoundContent : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    // Wraps the page's content so that what is added after it is drawn in
    // the page's initial graphics state. index: the page's place in the
    // document, to measure the pages after it ahead; -1 when unknown.
    // Throws UnsoundContent, the page left as it was, when its content
    // cannot be wrapped so.
    void ensureWrapped(QPDFObjectHandle page, std::size_t index = std::size_t(-1));
    QPDFObjectHandle sharedStream(const std::string &data);
    void computeGeometry(Page &p) const;
    void finishPage();
    void finishFonts();
    void repairPageCounts();
    void applyDocInfo();
    // Writes the document into `into` when given, else commits it at outPath.
    bool write(AtomicFile *into);

    // --- drawing --------------------------------------------------------
    void draw(const std::string &ops);
    std::string fontResourceName(DocFont &font);
    DocFont &docFont(const std::shared_ptr<const pdfimpl::FontFace> &face);
};

template <typename T>
inline T DynaPDFMBS::Impl::guard(T onFail, const std::function<T()> &body)
{
    QString message;
    int code = ErrPdf;
    try {
        return body();
    } catch (const QPDFExc &e) {
        code = e.getErrorCode() == qpdf_e_password ? ErrPassword : ErrPdf;
        message = QString::fromStdString(e.what());
    } catch (const QPDFSystemError &e) {
        code = ErrFileOpen;
        message = QString::fromStdString(e.what());
    } catch (const std::exception &e) {
        message = QString::fromStdString(e.what());
    } catch (...) {
        message = QStringLiteral("unknown failure");
    }
    // The callback may throw as well; nothing leaves the layer.
    try {
        fail(code, message);
    } catch (...) {
        error = message;
    }
    return onFail;
}

// The largest magnitude the layer writes: the integer limit of PDF readers
// (2^31 - 1), so a whole number read as an integer does not overflow, and far
// inside the real limit (about 3.4e38). No page reaches it: a page is at most
// 14,400 units wide and drawing refuses coordinates beyond 1e9.
inline constexpr double kPdfNumberLimit = 2147483647.0;

// Numbers as written into content streams: optional minus, digits, at most 4
// decimals, no exponent. Values beyond kPdfNumberLimit (infinities too) are
// clamped to it; NaN and magnitudes below 0.00005 give "0".
std::string pdfNumber(double value);

} // namespace quillet
