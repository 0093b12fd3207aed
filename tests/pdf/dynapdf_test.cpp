// The PDF layer's document operations, checked with poppler and qpdf --check.

#include "pdf/dynapdf.h"
#include "pdf/font_metrics.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace quillet;
using quillet::test::FixturePage;

namespace {

// Records the callbacks instead of showing anything.
class RecordingPdf : public DynaPDFMBS
{
public:
    struct Call
    {
        int code;
        QString message;
        int type;
    };
    // One entry per callback, in order.
    std::vector<Call> errors;
    // Returned to the layer from every callback; it stays 0 unless a test changes it.
    int answer = 0;

    int Event_Error(int code, const QString &message, int type) override
    {
        errors.push_back({code, message, type});
        return answer;
    }
    // Counts the reports whose type has the ErrorTypeWarning bit set.
    int warnings() const
    {
        int n = 0;
        for (const auto &e : errors)
            n += (e.type & ErrorTypeWarning) ? 1 : 0;
        return n;
    }
    // Every report without the warning bit.
    int hardErrors() const { return int(errors.size()) - warnings(); }
};

// Missing fonts become the family's fontconfig substitute, as in the program.
class MyFontNotFoundAnswer : public DynaPDFMBS
{
protected:
    int Event_OnFontNotFound(int font, const QString &name, std::int64_t style, int, bool) override
    {
        // Passes the requested name and style on to ReplaceFont, and returns its result to the
        // layer.
        return ReplaceFont(font, name, style, true);
    }
};

class PdfLayer : public test::PdfLayerTest
{
};

TEST_F(PdfLayer, StampedTextIsExtractedWithAccentsAndTheFileChecks)
{
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {FixturePage{}, FixturePage{}}));
    RecordingPdf pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2);
    const QString texts[] = {QStringLiteral("Pièce n° 12 — Éléments"), QStringLiteral("Ωmega ĳ œuvre €5")};
    for (int page = 1; page <= 2; ++page) {
        ASSERT_TRUE(pdf.EditPage(page));
        ASSERT_GE(pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 14, true, 2), 0);
        pdf.SetFillColor(DynaPDFMBS::RGB(0, 0, 255));
        // The second page's text is written at an angle of 30.
        ASSERT_TRUE(pdf.WriteAngleText(texts[page - 1], page == 2 ? 30 : 0, 100, 300, 0, 0));
        ASSERT_TRUE(pdf.EndPage());
    }
    EXPECT_FALSE(QFile::exists(path("out.pdf"))) << "nothing may appear before CloseFile";
    ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    EXPECT_TRUE(pdf.errors.empty());
    QString check;
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf"), &check)) << check.toStdString();
    EXPECT_TRUE(test::pdfText(path("out.pdf"), 1).contains(texts[0]));
    // The fixture's own page text must survive the stamping.
    EXPECT_TRUE(test::pdfText(path("out.pdf"), 1).contains(QStringLiteral("Original page text")));
    EXPECT_TRUE(test::pdfText(path("out.pdf"), 2).contains(texts[1]));
    const QStringList fonts = test::pdfFonts(path("out.pdf"));
    // Exactly two fonts in the output.
    ASSERT_EQ(fonts.size(), 2);
    EXPECT_TRUE(fonts.join(u'\n').contains(QStringLiteral("CID TrueType")));
    EXPECT_TRUE(fonts.join(u'\n').contains(QStringLiteral("LiberationSans")));
    // Embedded, subset, with a Unicode map.
    EXPECT_TRUE(fonts.join(u'\n').contains(QRegularExpression(QStringLiteral("LiberationSans .*yes +yes +yes"))));
    // No directory litter: only the input and the output.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(PdfLayer, MeasuresFollowTheDocumentedConventions)
{
    DynaPDFMBS pdf;
    ASSERT_GE(pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 20, true, 2), 0);
    // Liberation Sans: hhea ascender 1854, descender -434, 2048 units per em.
    EXPECT_NEAR(pdf.GetTextHeight(0, QStringLiteral("12")), 20 * (1854 + 434) / 2048.0, 1e-9);
    // The descent is returned as a positive value: 20 × 434 / 2048 = 4.23828125.
    EXPECT_NEAR(pdf.GetDescent(), 20 * 434 / 2048.0, 1e-9);
    // Digits are 1139 units wide.
    EXPECT_NEAR(pdf.GetTextWidth(QStringLiteral("123")), 3 * 20 * 1139 / 2048.0, 1e-9);
    EXPECT_DOUBLE_EQ(pdf.GetTextWidth(QString()), 0.0);
}

TEST_F(PdfLayer, PreviewMeasuresAgreeWithTheDocument)
{
    // A weight of 700, not italic.
    const std::int64_t bold = DynaPDFMBS::MakeStyle(700, false);
    // "No Such Family" goes through Event_OnFontNotFound, so both sides must settle on the same
    // substitute.
    for (const char *family : {"Liberation Sans", "Nimbus Sans", "DejaVu Serif", "No Such Family"}) {
        SCOPED_TRACE(family);
        // A CFF font (Debian package fonts-urw-base35).
        if (QLatin1String(family) == QLatin1String("Nimbus Sans") && !test::fontInstalled(QStringLiteral("Nimbus Sans"))) {
            if (test::fontsRequired())
                ADD_FAILURE() << "Nimbus Sans is not installed, and QUILLET_REQUIRE_FONTS is set";
            continue;
        }
        MyFontNotFoundAnswer pdf; // resolves missing fonts the way the program does
        ASSERT_GE(pdf.SetFont(QString::fromLatin1(family), bold, 17, true, 2), 0);
        FontMetrics m;
        ASSERT_TRUE(MeasureFont(QString::fromLatin1(family), bold, 17, m));
        // MeasureFont's descent is negative, so ascent - descent equals GetTextHeight, and
        // -descent equals GetDescent, which is positive.
        EXPECT_DOUBLE_EQ(m.ascent - m.descent, pdf.GetTextHeight(0, QStringLiteral("8")));
        EXPECT_DOUBLE_EQ(-m.descent, pdf.GetDescent());
        EXPECT_GT(m.ascent, 0);
        EXPECT_LT(m.descent, 0);
        EXPECT_GE(m.lineHeight, m.ascent - m.descent);
        EXPECT_DOUBLE_EQ(MeasureTextWidth(QString::fromLatin1(family), bold, 17, QStringLiteral("N° 42")),
                         pdf.GetTextWidth(QStringLiteral("N° 42")));
    }
}

// Where a drawn mark lands on pages turned and cropped every way.
struct PlacementCase
{
    const char *name;
    double media[4];
    std::vector<double> crop; // empty: none
    int rotate;
    double width, height;     // the page as displayed
};

// Lets the test output show the case's name instead of its raw bytes.
void PrintTo(const PlacementCase &c, std::ostream *os)
{
    *os << c.name;
}

class Placement : public PdfLayer, public ::testing::WithParamInterface<PlacementCase>
{
};

TEST_P(Placement, MarkLandsWhereVisibleCoordinatesSay)
{
    const PlacementCase &c = GetParam();
    FixturePage page;
    std::copy(c.media, c.media + 4, page.media);
    if (!c.crop.empty())
        page.crop = c.crop;
    page.rotate = c.rotate;
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page}));
    RecordingPdf pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    ASSERT_TRUE(pdf.EditPage(1));
    const int orientation = pdf.GetOrientation();
    // The rotation is normalised to 0–359; for example, -90 gives ((-90) + 360) % 360 = 270.
    EXPECT_EQ(orientation, ((c.rotate % 360) + 360) % 360);
    if (orientation != 0)
        pdf.SetOrientationEx(orientation);
    EXPECT_DOUBLE_EQ(pdf.GetPageWidth(), c.width);
    EXPECT_DOUBLE_EQ(pdf.GetPageHeight(), c.height);
    // A red square near the lower left, a green one near the upper right.
    pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
    pdf.Rectangle(30, 40, 20, 20, DynaPDFMBS::FillOnly);
    pdf.SetFillColor(DynaPDFMBS::RGB(0, 200, 0));
    // The circle is centred 50 pt from the right edge and 60 pt from the top of the displayed
    // page.
    pdf.DrawCircle(pdf.GetPageWidth() - 50, pdf.GetPageHeight() - 60, 10, DynaPDFMBS::FillOnly);
    pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
    pdf.SetFillColor(DynaPDFMBS::RGB(0, 0, 0));
    pdf.WriteAngleText(QStringLiteral("Upright"), 0, 100, 120, 0, 0);
    pdf.EndPage();
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(pdf.errors.empty());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));

    // At 72 dpi one pixel is one point, so the image size equals the displayed page size.
    const QImage image = test::renderPage(path("out.pdf"), 1, 72, true);
    ASSERT_FALSE(image.isNull());
    EXPECT_NEAR(image.width(), c.width, 1.0);
    EXPECT_NEAR(image.height(), c.height, 1.0);
    const auto red = test::findColour(image, qRgb(255, 0, 0));
    ASSERT_TRUE(red);
    const QPointF r = test::toPagePoints(image, red->centre, 72);
    // The red square's centre is at (30 + 10, 40 + 10).
    EXPECT_NEAR(r.x(), 40, 1.5);
    EXPECT_NEAR(r.y(), 50, 1.5);
    const auto green = test::findColour(image, qRgb(0, 200, 0));
    ASSERT_TRUE(green);
    const QPointF g = test::toPagePoints(image, green->centre, 72);
    EXPECT_NEAR(g.x(), c.width - 50, 1.5);
    EXPECT_NEAR(g.y(), c.height - 60, 1.5);
    // The text reads upright from its origin, its baseline 120 pt up.
    const auto word = test::findWord(path("out.pdf"), 1, QStringLiteral("Upright"));
    ASSERT_TRUE(word);
    EXPECT_NEAR(word->left(), 100, 1.0);
    EXPECT_NEAR(word->width(), pdf.GetTextWidth(QStringLiteral("Upright")), 1.0);
    // The baseline sits 120 pt above the bottom, which is c.height - 120 from the top. The word's
    // box must straddle it.
    EXPECT_LT(word->top(), c.height - 120);
    EXPECT_GT(word->bottom(), c.height - 120);
}

// Worked examples: CropOffset's crop of 50–350 by 30–280 gives 300 × 250, and a turn of 90 swaps
// these. The reversed crop corners span -50–250 by 0–200, giving 300 × 200 at 180. A crop
// extending beyond the media is cut to the media, so -50–200 by -50–150 shows as 200 × 150.
INSTANTIATE_TEST_SUITE_P(
    Pages, Placement,
    ::testing::Values(
        PlacementCase{"Upright", {0, 0, 400, 300}, {}, 0, 400, 300},
        PlacementCase{"Rotate90", {0, 0, 400, 300}, {}, 90, 300, 400},
        PlacementCase{"Rotate180", {0, 0, 400, 300}, {}, 180, 400, 300},
        PlacementCase{"Rotate270", {0, 0, 400, 300}, {}, 270, 300, 400},
        PlacementCase{"RotateMinus90", {0, 0, 400, 300}, {}, -90, 300, 400},
        PlacementCase{"CropOffset", {0, 0, 400, 300}, {50, 30, 350, 280}, 0, 300, 250},
        PlacementCase{"CropOffsetRotate90", {0, 0, 400, 300}, {50, 30, 350, 280}, 90, 250, 300},
        PlacementCase{"CropOffsetRotate270", {0, 0, 400, 300}, {50, 30, 350, 280}, 270, 250, 300},
        PlacementCase{"MediaOffsetReversedCrop", {-100, -50, 300, 250}, {250, 200, -50, 0}, 180, 300, 200},
        PlacementCase{"CropBeyondMedia", {0, 0, 400, 300}, {-50, -50, 200, 150}, 0, 200, 150}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
