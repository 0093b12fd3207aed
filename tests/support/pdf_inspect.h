#pragma once

// Test helpers that look at PDFs the way users' viewers do: poppler's
// command-line tools (pdftotext, pdftoppm, pdfinfo, pdffonts) and qpdf
// --check. Fixtures are built with QPDF.

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quillet::test {

// The text poppler extracts (in content order, -raw) from one page
// (1-based) or all pages (0).
QString pdfText(const QString &pdf, int page = 0);

// Where poppler finds a word on a page (pdftotext -bbox -cropbox): its box
// in points of the page as displayed (CropBox, rotation applied), origin at
// the TOP left, y down. Nothing when the word is not on the page.
std::optional<QRectF> findWord(const QString &pdf, int page, const QString &word);

// The text mupdf extracts (mutool draw -F txt) from one page (1-based);
// empty when mupdf cannot draw it.
QString pdfTextWithMupdf(const QString &pdf, int page);

// qpdf --check passes (exit status 0, no warnings); output receives the
// tool's text.
bool qpdfCheck(const QString &pdf, QString *output = nullptr);

// Pages as poppler counts them; -1 when poppler cannot read the file.
int pdfPageCount(const QString &pdf);

// pdffonts' listing (one line per font after the header).
QStringList pdfFonts(const QString &pdf);

// The page rendered by pdftoppm at dpi, with -cropbox (the visible part) and
// the page's rotation applied, as a viewer shows it. Null image on failure.
// Without annotations (pdftoppm -hide-annotations): the page's own content
// only, so what flattening drew shows and what stayed an annotation does not.
QImage renderPage(const QString &pdf, int page, int dpi = 72, bool cropBox = true, bool annotations = true);
// The same page as mupdf renders it (mutool draw): its visible part, the
// page's rotation applied, whatever errors mupdf read past. Null image on
// failure, mutool missing included.
QImage renderPageWithMupdf(const QString &pdf, int page, int dpi = 72);
// The URLs poppler finds in the file's link actions (pdfinfo -url), page
// by page: "page URL".
QStringList pdfUrls(const QString &pdf);

// Where pixels of a colour lie in an image: their centroid in image pixels
// (origin top left) and their count. Nothing when no pixel is within
// tolerance (per channel).
struct ColourSpot
{
    QPointF centre;
    int pixels = 0;
    QRectF bounds;
};
std::optional<ColourSpot> findColour(const QImage &image, QRgb colour, int tolerance = 40);

// The spot's centre in points of the displayed page, origin lower left, y
// up (the coordinates of DynaPDFMBS with visible coordinates).
QPointF toPagePoints(const QImage &image, QPointF pixel, int dpi);

// A fixture page for makePdf.
struct FixturePage
{
    double media[4] = {0, 0, 612, 792};
    std::optional<std::vector<double>> crop; // llx lly urx ury
    std::optional<int> rotate;
    QString content = QStringLiteral("BT /F1 12 Tf 72 700 Td (Original page text) Tj ET");
    QString fontResource = QStringLiteral("/F1"); // the Helvetica's resource name
    QString annotations;                            // a PDF array text for /Annots, empty: none
};

// Writes a PDF with those pages (a Helvetica font resource /F1 on each);
// false on failure. With inheritRotate, the first page's /Rotate is put on
// the Pages node instead of the page (the inherited case).
bool makePdf(const QString &path, const std::vector<FixturePage> &pages, bool inheritRotate = false);

// Writes a PDF of `pages` default pages, page N saying "Page N" halfway up
// (the source the stamping tests number); false on failure.
bool makeNumberedPdf(const QString &path, int pages);

// The same pages, the first also carrying noise that does not compress (in
// comment lines of its content): the file, and a stamped copy of it, is over
// 200 KB, several blocks of any buffered write.
bool makeLargePdf(const QString &path, int pages);

// Whether fontconfig lists an outline face (TrueType or CFF) of that family
// or full name: the machine's answer, never the PDF layer's, so that a fault
// of the layer fails a test instead of skipping it.
bool fontInstalled(const QString &familyOrFullName);

// The files of fontconfig's outline faces listed under that family name
// (any of a face's family names).
QStringList fontFiles(const QString &family);

// Whether the fonts scripts/setup.sh installs must be there
// (QUILLET_REQUIRE_FONTS, set by .ci/run): a test needing one fails then
// instead of skipping.
bool fontsRequired();

// The English family names of fontconfig's outline faces (TrueType and CFF,
// no variable fonts), each once, as fc-list gives them.
QStringList outlineFamilies();

// Skips the test when fontconfig lists no outline face of that name (one
// of the fonts scripts/setup.sh installs); fails it instead when those
// fonts are required.
#define QUILLET_NEED_FONT(name)                                                                     \
    QUILLET_NEED_OR_SKIP(::quillet::test::fontInstalled(name), ::quillet::test::fontsRequired(), name, \
                         "QUILLET_REQUIRE_FONTS")

// Skips the test when `present` is false, or fails it when `required`: what
// a test needs of the machine, named `what`, under the flag `flag`.
#define QUILLET_NEED_OR_SKIP(present, required, what, flag)                                          \
    do {                                                                                            \
        if (!(present)) {                                                                           \
            if (required)                                                                           \
                FAIL() << qPrintable(what) << " is not installed, and " flag " is set";            \
            GTEST_SKIP() << qPrintable(what) << " is not installed (scripts/setup.sh installs it)"; \
        }                                                                                           \
    } while (0)

// Whether a program is on the PATH: the machine's answer.
bool toolInstalled(const QString &program);

// Whether the tools scripts/setup.sh installs must be there
// (QUILLET_REQUIRE_TOOLS, set by .ci/run): a test needing one fails then
// instead of skipping.
bool toolsRequired();

// Skips the test when the program is not installed; fails it instead when
// the tools are required.
#define QUILLET_NEED_TOOL(program)                                                                   \
    QUILLET_NEED_OR_SKIP(::quillet::test::toolInstalled(program), ::quillet::test::toolsRequired(),   \
                         program, "QUILLET_REQUIRE_TOOLS")

// Runs a program; answers its exit status (-1 when it cannot start) and
// gives stdout and stderr together.
int runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

} // namespace quillet::test
