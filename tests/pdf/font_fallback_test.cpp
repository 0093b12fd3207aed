// Characters the stamp's font lacks: drawn from another installed face,
// embedded as a font of its own, measured with it, and extracted as typed.

#include "pdf/dynapdf.h"
#include "pdf/internal/font_engine.h"
#include "pdf/font_metrics.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <hb.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <set>
#include <string>
#include <vector>

using namespace quillet;
using quillet::pdfimpl::FontFace;

namespace {

const QString kSans = QStringLiteral("Liberation Sans");
// No installed font has a glyph for this one (plane 16 private use).
const QString kNowhere = QString::fromUcs4(U"\U0010FFFD");

// The fonts of a page's resources: base font name -> ToUnicode map text.
std::map<std::string, std::string> toUnicodeMaps(const QString &pdf, int page)
{
    std::map<std::string, std::string> maps;
    QPDF doc;
    doc.processFile(pdf.toLocal8Bit().constData());
    QPDFObjectHandle pageObject = doc.getAllPages().at(std::size_t(page - 1));
    QPDFObjectHandle fonts = pageObject.getKey("/Resources").getKey("/Font");
    for (const std::string &key : fonts.getKeys()) {
        QPDFObjectHandle font = fonts.getKey(key);
        QPDFObjectHandle map = font.getKey("/ToUnicode");
        const std::string name = font.getKey("/BaseFont").isName() ? font.getKey("/BaseFont").getName() : key;
        if (!map.isStream()) {
            maps[name] = std::string();
            continue;
        }
        const auto data = map.getStreamData();
        maps[name] = std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    }
    return maps;
}

// The number of darker pixels in a box of the image (page points at 72 dpi,
// origin top left).
int inkIn(const QImage &image, const QRect &box)
{
    int ink = 0;
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                ++ink;
    return ink;
}

struct FallbackCase
{
    const char *name;
    QString text;       // as typed
    QString extracted;  // what pdftotext gives back
    bool fallback;      // another face draws some of it
};

void PrintTo(const FallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

class FontFallback : public test::PdfLayerTest, public ::testing::WithParamInterface<FallbackCase>
{
};

TEST_P(FontFallback, StampHasEveryGlyphItCanAndTheTextLayerTellsNoLies)
{
    const FallbackCase &c = GetParam();
    test::FixturePage page;
    page.content = QString();
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page}));
    DynaPDFMBS pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    ASSERT_TRUE(pdf.EditPage(1));
    ASSERT_GE(pdf.SetFont(kSans, 0, 20, true, 2), 0);
    ASSERT_TRUE(pdf.WriteAngleText(c.text, 0, 60, 500, 0, 0));
    const double width = pdf.GetTextWidth(c.text);
    ASSERT_TRUE(pdf.EndPage());
    ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    QString check;
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf"), &check)) << check.toStdString();

    EXPECT_EQ(test::pdfText(path("out.pdf"), 1).split(u'\n').value(0), c.extracted);
    // The page's own Helvetica plus the stamp's faces, each embedded.
    std::set<const FontFace *> faces;
    for (const auto &run : pdfimpl::layoutText(pdfimpl::faceForFamily(kSans, 0), c.text))
        faces.insert(run.face.get());
    EXPECT_EQ(faces.size() > 1, c.fallback);
    const QStringList fonts = test::pdfFonts(path("out.pdf"));
    EXPECT_EQ(fonts.size(), int(faces.size()) + 1) << fonts.join(u'\n').toStdString();
    for (const QString &line : fonts) {
        if (line.contains(QStringLiteral("CID"))) {
            EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("yes +yes +yes")))) << line.toStdString();
        }
    }
    // No glyph stands for .notdef's text.
    for (const auto &[name, map] : toUnicodeMaps(path("out.pdf"), 1)) {
        if (name.find('+') == std::string::npos)
            continue; // the page's own font
        EXPECT_FALSE(map.empty()) << name;
        const std::size_t entries = map.find("endcodespacerange");
        ASSERT_NE(entries, std::string::npos) << name;
        EXPECT_EQ(map.find("<0000> <", entries), std::string::npos) << name << "\n" << map;
    }
    // The drawn text is as wide as measured: one word from start to end.
    if (!c.text.contains(u' ') && c.extracted == c.text) {
        const auto word = test::findWord(path("out.pdf"), 1, c.extracted);
        ASSERT_TRUE(word);
        EXPECT_NEAR(word->left(), 60, 0.5);
        EXPECT_NEAR(word->width(), width, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FontFallback,
    ::testing::Values(
        FallbackCase{"AllInTheFont", QStringLiteral("Pièce n° 12"), QStringLiteral("Pièce n° 12"), false},
        FallbackCase{"CheckMark", QStringLiteral("Pièce №5 ✓"), QStringLiteral("Pièce №5 ✓"), true},
        FallbackCase{"CheckMarkInsideAWord", QStringLiteral("A✓B"), QStringLiteral("A✓B"), true},
        FallbackCase{"SmileAndArrows", QStringLiteral("☺ → ⇒ ✓"), QStringLiteral("☺ → ⇒ ✓"), true},
        FallbackCase{"NoFontHasIt", QStringLiteral("x") + kNowhere + QStringLiteral("y"), QStringLiteral("x y"), false},
        FallbackCase{"NoFontHasItBesideAFallback", kNowhere + QStringLiteral("✓") + kNowhere,
                     QStringLiteral("✓"), true}),
    [](const auto &info) { return std::string(info.param.name); });

// The width of a text is the sum of its runs, each measured in its own face.
TEST(FontFallbackMeasures, WidthIsTheSumOfTheRuns)
{
    const auto sans = pdfimpl::faceForFamily(kSans, 0);
    ASSERT_TRUE(sans);
    ASSERT_FALSE(sans->hasChar(U'✓'));
    const auto other = pdfimpl::fallbackFace(*sans, U'✓');
    ASSERT_TRUE(other) << "no installed font has U+2713";
    EXPECT_TRUE(other->hasChar(U'✓'));
    EXPECT_EQ(pdfimpl::fallbackFace(*sans, U'✓'), other) << "asked again: the same face";
    EXPECT_FALSE(pdfimpl::fallbackFace(*sans, U'\U0010FFFD'));

    // The space after the marks goes with them: the face has one.
    const auto runs = pdfimpl::layoutText(sans, QStringLiteral("Ab ✓✓ cd"));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].face, sans);
    EXPECT_EQ(runs[1].face, other);
    EXPECT_EQ(runs[2].face, sans);
    EXPECT_EQ(runs[1].glyphs.size(), 3u);

    DynaPDFMBS pdf;
    ASSERT_GE(pdf.SetFont(kSans, 0, 17, true, 2), 0);
    const double expected = 17 * sans->advance(QStringLiteral("Ab ")) / sans->unitsPerEm()
                            + 17 * other->advance(QStringLiteral("✓✓ ")) / other->unitsPerEm()
                            + 17 * sans->advance(QStringLiteral("cd")) / sans->unitsPerEm();
    EXPECT_NEAR(pdf.GetTextWidth(QStringLiteral("Ab ✓✓ cd")), expected, 1e-9);
    EXPECT_DOUBLE_EQ(MeasureTextWidth(kSans, 0, 17, QStringLiteral("Ab ✓✓ cd")),
                     pdf.GetTextWidth(QStringLiteral("Ab ✓✓ cd")));
    // The preview's glyphs: the same faces, placed end to end.
    const auto layout = LayoutText(kSans, 0, 17, QStringLiteral("Ab ✓✓ cd"));
    ASSERT_EQ(layout.size(), 3u);
    EXPECT_EQ(layout[1].filePath, other->path());
    ASSERT_EQ(layout[2].x.size(), 2u);
    EXPECT_NEAR(layout[2].x[0], 17 * sans->advance(QStringLiteral("Ab ")) / sans->unitsPerEm()
                                    + 17 * other->advance(QStringLiteral("✓✓ ")) / other->unitsPerEm(),
                1e-9);
}

// A combining mark stays with its letter, in the letter's face.
TEST(FontFallbackMeasures, MarksStayWithTheirLetter)
{
    const auto sans = pdfimpl::faceForFamily(kSans, 0);
    ASSERT_TRUE(sans);
    const auto runs = pdfimpl::layoutText(sans, QStringLiteral("✓\u0301a"));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0].face, sans);
    EXPECT_EQ(runs[1].face, sans);
    ASSERT_FALSE(runs[0].glyphs.empty());
    EXPECT_EQ(runs[0].glyphs[0].text, QStringLiteral("✓\u0301"));
}

// Whether fontconfig lists an outline face that covers Arabic: the
// machine's answer, not the layer's, so that a layer that cannot find one
// fails the test below instead of skipping it.
bool arabicFontInstalled()
{
    QByteArray out;
    return test::runTool(QStringLiteral("fc-list"), {QStringLiteral(":lang=ar:outline=true"), QStringLiteral("file")},
                         &out)
               == 0
           && !out.trimmed().isEmpty();
}

// Words of a script the font lacks, spaces between them, are one run, so
// a right-to-left phrase is shaped as one.
TEST(FontFallbackMeasures, WordsOfAnotherScriptStayTogether)
{
    if (!arabicFontInstalled()) {
        if (test::fontsRequired())
            FAIL() << "no Arabic font is installed (scripts/setup.sh installs one), and QUILLET_REQUIRE_FONTS is set";
        GTEST_SKIP() << "no Arabic font is installed (scripts/setup.sh installs one)";
    }
    const auto sans = pdfimpl::faceForFamily(kSans, 0);
    ASSERT_TRUE(sans);
    const QString arabic = QStringLiteral("سلام عليكم");
    const auto other = pdfimpl::fallbackFace(*sans, arabic[0].unicode());
    ASSERT_TRUE(other) << "fontconfig lists an Arabic font, the layer found none";
    const auto runs = pdfimpl::layoutText(sans, QStringLiteral("N° ") + arabic);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].face, other);
    // Shaped right to left: the last word's glyphs come first.
    ASSERT_FALSE(runs[1].glyphs.empty());
    EXPECT_EQ(runs[1].glyphs.front().text.right(1), QStringLiteral("م"));
}

// Whether HarfBuzz alone shapes "office" into fewer glyphs with the
// family's regular face, as fontconfig finds it: the machine's answer, not
// the layer's, so that a fault of the layer's shaping fails the test below.
bool makesLigature(const QString &family)
{
    QByteArray file;
    if (test::runTool(QStringLiteral("fc-match"),
                      {QStringLiteral("-f"), QStringLiteral("%{file}"), family + QStringLiteral(":style=Regular")},
                      &file)
            != 0
        || file.isEmpty())
        return false;
    hb_blob_t *blob = hb_blob_create_from_file(file.constData());
    hb_face_t *face = hb_face_create(blob, 0);
    hb_font_t *font = hb_font_create(face);
    hb_buffer_t *buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, "office", -1, 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    const bool joined = hb_buffer_get_length(buffer) < 6;
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return joined;
}

// The text layer: a glyph standing for several characters (a ligature)
// gives all of them back; two characters drawn with one glyph (space and
// no-break space) give back the first one met.
class TextLayer : public test::PdfLayerTest
{
};

TEST_F(TextLayer, ClustersAndSharedGlyphsGiveTheirCharacters)
{
    test::FixturePage page;
    page.content = QString();
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page}));
    // A family that joins "ffi" into fewer glyphs, when one is installed.
    QString ligatureFamily;
    for (const char *family : {"Liberation Sans", "DejaVu Serif", "DejaVu Sans", "Nimbus Roman"}) {
        if (test::fontInstalled(QString::fromLatin1(family)) && makesLigature(QString::fromLatin1(family))) {
            ligatureFamily = QString::fromLatin1(family);
            break;
        }
    }
    DynaPDFMBS pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    ASSERT_TRUE(pdf.EditPage(1));
    ASSERT_GE(pdf.SetFont(kSans, 0, 20, true, 2), 0);
    ASSERT_TRUE(pdf.WriteAngleText(QStringLiteral("a b\u00A0c"), 0, 60, 600, 0, 0));
    if (!ligatureFamily.isEmpty()) {
        ASSERT_GE(pdf.SetFont(ligatureFamily, 0, 20, true, 2), 0);
        ASSERT_TRUE(pdf.WriteAngleText(QStringLiteral("office"), 0, 60, 500, 0, 0));
    }
    ASSERT_TRUE(pdf.EndPage());
    ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    const QStringList lines = test::pdfText(path("out.pdf"), 1).split(u'\n');
    EXPECT_EQ(lines.value(0), QStringLiteral("a b c"));
    if (ligatureFamily.isEmpty()) {
        if (test::fontsRequired())
            FAIL() << "none of the set-up's families makes a ligature of \"ffi\"";
        GTEST_SKIP() << "no installed family makes a ligature of \"ffi\"";
    }
    EXPECT_EQ(lines.value(1), QStringLiteral("office")) << qPrintable(ligatureFamily);
}

// A base letter with a combining mark that no font composes into one
// character (q with tilde, x with circumflex): the text layer gives both
// characters back, and both are drawn (more ink than the letters alone).
TEST_F(TextLayer, ALetterWithACombiningMarkGivesBothCharacters)
{
    test::FixturePage page;
    page.content = QString();
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page}));
    const QString marked = QStringLiteral("q\u0303 x\u0302"), bare = QStringLiteral("q x");
    for (const QString &text : {marked, bare}) {
        DynaPDFMBS pdf;
        const QString out = path(text == marked ? "marked.pdf" : "bare.pdf");
        ASSERT_EQ(open(pdf, path("in.pdf"), out), 1);
        ASSERT_TRUE(pdf.EditPage(1));
        ASSERT_GE(pdf.SetFont(kSans, 0, 40, true, 2), 0);
        ASSERT_TRUE(pdf.WriteAngleText(text, 0, 60, 600, 0, 0));
        ASSERT_TRUE(pdf.EndPage());
        ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    }
    EXPECT_EQ(test::pdfText(path("marked.pdf"), 1).split(u'\n').value(0), marked);
    const QImage withMarks = test::renderPage(path("marked.pdf"), 1, 72);
    const QImage without = test::renderPage(path("bare.pdf"), 1, 72);
    auto ink = [](const QImage &image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qGray(image.pixel(x, y)) < 160;
        return n;
    };
    EXPECT_GT(ink(withMarks), ink(without) + 10);
}

// Rendered: the check mark has ink where it is drawn; a character no font
// has is drawn as the font's .notdef, the same in the preview's glyphs.
class FontFallbackRendering : public test::PdfLayerTest
{
};

TEST_F(FontFallbackRendering, FallbackGlyphIsInked)
{
    const QString in = path(QStringLiteral("in.pdf")), out = path(QStringLiteral("out.pdf"));
    test::FixturePage page;
    page.media[2] = 300;
    page.media[3] = 100;
    page.content = QString();
    ASSERT_TRUE(test::makePdf(in, {page}));
    DynaPDFMBS pdf;
    ASSERT_EQ(open(pdf, in, out), 1);
    ASSERT_TRUE(pdf.EditPage(1));
    ASSERT_GE(pdf.SetFont(kSans, 0, 40, true, 2), 0);
    ASSERT_TRUE(pdf.WriteAngleText(QStringLiteral("✓"), 0, 20, 40, 0, 0));
    const double checkWidth = pdf.GetTextWidth(QStringLiteral("✓"));
    ASSERT_TRUE(pdf.WriteAngleText(QStringLiteral("A"), 0, 200, 40, 0, 0));
    ASSERT_TRUE(pdf.EndPage());
    ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    const QImage image = test::renderPage(out, 1, 72);
    ASSERT_FALSE(image.isNull());
    // Baseline at y = 60 from the top; the mark lies above it.
    EXPECT_GT(inkIn(image, QRect(20, 25, int(checkWidth), 35)), 40);
    EXPECT_GT(inkIn(image, QRect(200, 25, 30, 35)), 40);
    EXPECT_EQ(inkIn(image, QRect(100, 0, 60, 100)), 0);
}

} // namespace
