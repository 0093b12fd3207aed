// Stamps drawn through the real PDF layer on pages turned by /Rotate and cut
// by a CropBox, then looked at with poppler (pdftoppm -cropbox, pdftotext):
// the stamp must sit where the layout puts it on the page as a viewer shows
// it, and its texts must be there.

#include "engine/run_pdf.h"
#include "engine/stamp_drawing.h"
#include "pdf/dynapdf.h"

#include "support/pdf_inspect.h"
#include "support/test_pdfs.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace quillet {
namespace {

constexpr Colour kRed = 0xFF0000;
constexpr int kDpi = 144;               // 2 pixels per point
constexpr double kScale = kDpi / 72.0;
constexpr double kTolerance = 1.5 * kScale; // pixels: outline width and antialiasing

// The real layer, noting the shapes the stamp asks for so that the rendered
// page can be compared with them.
class TeePdf : public DynaPDFMBS
{
public:
    struct Shapes
    {
        std::vector<std::array<double, 3>> circles; // x, y, radius
        std::vector<std::array<double, 4>> rects;   // x, y, w, h (in turned coordinates)
        std::vector<std::array<double, 3>> origins; // RotateCoords angle, x, y
        double width = 0, height = 0;
    };
    std::map<int, Shapes> pages;
    int current = 0;
    QStringList errors;

    bool DrawCircle(double x, double y, double radius, int mode) override
    {
        pages[current].circles.push_back({x, y, radius});
        return DynaPDFMBS::DrawCircle(x, y, radius, mode);
    }
    bool Rectangle(double x, double y, double width, double height, int mode) override
    {
        pages[current].rects.push_back({x, y, width, height});
        return DynaPDFMBS::Rectangle(x, y, width, height, mode);
    }
    bool RotateCoords(double angle, double x, double y) override
    {
        pages[current].origins.push_back({angle, x, y});
        return DynaPDFMBS::RotateCoords(angle, x, y);
    }
    double GetPageWidth() override { return pages[current].width = DynaPDFMBS::GetPageWidth(); }
    double GetPageHeight() override
    {
        return pages[current].height = DynaPDFMBS::GetPageHeight();
    }

protected:
    int Event_Error(int code, const QString &message, int type) override
    {
        errors << QStringLiteral("%1 %2 %3").arg(code).arg(type).arg(message);
        return 0;
    }
};

struct PageCase
{
    const char *name;
    double media[4];
    bool crop;
    double cropBox[4];
    int rotate;
    double visibleWidth, visibleHeight;
};

const PageCase kPages[] = {
    {"rotate 0", {0, 0, 400, 600}, false, {}, 0, 400, 600},
    {"rotate 90", {0, 0, 400, 600}, false, {}, 90, 600, 400},
    {"rotate 180", {0, 0, 400, 600}, false, {}, 180, 400, 600},
    {"rotate 270", {0, 0, 400, 600}, false, {}, 270, 600, 400},
    {"crop offset", {0, 0, 400, 600}, true, {30, 40, 330, 540}, 0, 300, 500},
    {"crop offset, rotate 90", {0, 0, 400, 600}, true, {30, 40, 330, 540}, 90, 500, 300},
    {"media offset, rotate 270", {100, 200, 500, 800}, true, {120, 250, 480, 750}, 270, 500, 360},
};

class StampOnRealPages : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        std::vector<test::SourcePage> pages;
        for (const PageCase &c : kPages) {
            test::SourcePage p;
            std::copy(c.media, c.media + 4, p.media);
            p.hasCrop = c.crop;
            std::copy(c.cropBox, c.cropBox + 4, p.crop);
            p.rotate = c.rotate;
            pages.push_back(p);
        }
        source = dir.filePath("source.pdf");
        ASSERT_TRUE(test::writeSourcePdf(source, pages));

        fields.settings.font_pdf = QStringLiteral("Liberation Sans");
        fields.settings.font_style = 0;
    }

    // Stamps every page of the source into out with the given drawing.
    template <typename Draw>
    void stamp(TeePdf &pdf, const QString &out, Draw draw)
    {
        ASSERT_TRUE(pdf.CreateNewPDF(out)) << pdf.GetErrorMessage().toStdString();
        // The product's own set-up of the layer, visible coordinates included.
        init_pdf(pdf);
        ASSERT_EQ(pdf.OpenImportFile(source, 0, QString()), 0);
        const int count = pdf.ImportPDFFile(1, 1.0, 1.0);
        pdf.CloseImportFile();
        ASSERT_EQ(count, int(std::size(kPages)));
        for (int page = 1; page <= count; ++page) {
            pdf.current = page;
            ASSERT_TRUE(pdf.EditPage(page));
            draw(pdf, page, count);
            ASSERT_TRUE(pdf.EndPage());
        }
        ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
        EXPECT_TRUE(pdf.errors.isEmpty()) << pdf.errors.join("\n").toStdString();
    }

    QImage render(const QString &pdfFile, int page)
    {
        const QString prefix = dir.filePath(QStringLiteral("page%1").arg(page));
        const QString p = QString::number(page);
        test::runTool("pdftoppm", {"-cropbox", "-r", QString::number(kDpi), "-f", p, "-l", p, "-png",
                                   "-singlefile", pdfFile, prefix});
        return QImage(prefix + ".png").convertToFormat(QImage::Format_RGB32);
    }

    static QString text(const QString &pdfFile, int page, const QStringList &options = {})
    {
        QProcess process;
        const QString p = QString::number(page);
        process.start("pdftotext", options + QStringList{"-f", p, "-l", p, pdfFile, "-"});
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    static bool reddish(QRgb c) { return qRed(c) - std::max(qGreen(c), qBlue(c)) > 60; }

    static QRectF redBox(const QImage &image)
    {
        int left = image.width(), top = image.height(), right = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (!reddish(line[x]))
                    continue;
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
        }
        return right < 0 ? QRectF() : QRectF(QPointF(left, top), QPointF(right, bottom));
    }

    // Red pixels within the given radii about a page point, between two
    // directions (degrees, counter-clockwise from +x, page y up).
    static int redInRing(const QImage &image, double pageHeight, double cx, double cy, double r1,
                         double r2, double fromDeg, double toDeg)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const double px = (x + 0.5) / kScale - cx;
                const double py = (pageHeight - (y + 0.5) / kScale) - cy;
                const double r = std::hypot(px, py);
                if (r < r1 || r > r2)
                    continue;
                double a = std::atan2(py, px) * 180 / M_PI;
                if (a < fromDeg)
                    a += 360;
                if (a > toDeg)
                    continue;
                if (reddish(image.pixel(x, y)))
                    ++n;
            }
        return n;
    }

    QTemporaryDir dir;
    QString source;
    StampFields fields;
};

TEST_F(StampOnRealPages, Kind1FrameSitsAtTheTopCentreOfEveryShownPage)
{
    // Descenders on the last line: the frame's lower edge must clear them.
    fields.texts = {"17", "Piece number", "", "Numbering, jQy", "", "", ""};
    fields.sizes = {14, 12, 12, 12, 12, 12, 12};
    fields.idx_line_max = 1;
    fields.settings.fl_frame = true;
    fields.settings.fl_cadre_tr = false;

    TeePdf pdf;
    const QString out = dir.filePath("kind1.pdf");
    stamp(pdf, out, [&](TeePdf &p, int page, int count) {
        do_tampon1(p, fields, 0, "17", kRed, count, count, page);
    });

    for (int page = 1; page <= int(std::size(kPages)); ++page) {
        const PageCase &c = kPages[page - 1];
        SCOPED_TRACE(c.name);
        const TeePdf::Shapes &s = pdf.pages[page];
        EXPECT_DOUBLE_EQ(s.width, c.visibleWidth);
        EXPECT_DOUBLE_EQ(s.height, c.visibleHeight);

        const QImage image = render(out, page);
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.width(), c.visibleWidth * kScale, 1.0);
        EXPECT_NEAR(image.height(), c.visibleHeight * kScale, 1.0);

        // Everything red lies in the frame: a W x B box about the turning
        // origin, 7 points above the top anchor, i.e. 18 below the top edge.
        ASSERT_EQ(s.rects.size(), 2u);
        ASSERT_EQ(s.origins.size(), 1u);
        const double W = s.rects[1][2], B = s.rects[1][3];
        const double ox = s.origins[0][1], oy = s.origins[0][2];
        const QRectF box = redBox(image);
        ASSERT_FALSE(box.isNull());
        EXPECT_NEAR(box.left(), (ox - W / 2) * kScale, kTolerance);
        EXPECT_NEAR(box.right(), (ox + W / 2) * kScale, kTolerance);
        EXPECT_NEAR(box.top(), (c.visibleHeight - (oy + B / 2)) * kScale, kTolerance);
        EXPECT_NEAR(box.bottom(), (c.visibleHeight - (oy - B / 2)) * kScale, kTolerance);
        EXPECT_NEAR(box.top(), 18 * kScale, kTolerance);
        EXPECT_NEAR(box.center().x(), c.visibleWidth / 2 * kScale, kTolerance);
        // Upright: the block is wider than high, as laid out.
        EXPECT_GT(box.width(), box.height());

        const QString words = text(out, page);
        for (const char *line : {"17", "Piece number", "Numbering, jQy"})
            EXPECT_TRUE(words.contains(line)) << line << " in: " << words.toStdString();
    }
}

TEST_F(StampOnRealPages, Kind1QuarterTurnStandsTheFrameOnItsSide)
{
    fields.texts = {"8", "Turned stamp", "", "", "", "", ""};
    fields.sizes = {12, 12, 12, 12, 12, 12, 12};
    fields.idx_line_max = 1;
    fields.settings.fl_frame = true;
    fields.settings.stamp_angle = 90;
    fields.settings.delta_Y = 60; // turned, the frame reaches higher than it did

    TeePdf pdf;
    const QString out = dir.filePath("kind1-turned.pdf");
    stamp(pdf, out, [&](TeePdf &p, int page, int count) {
        do_tampon1(p, fields, 0, "8", kRed, count, count, page);
    });
    for (int page = 1; page <= int(std::size(kPages)); ++page) {
        const PageCase &c = kPages[page - 1];
        SCOPED_TRACE(c.name);
        const TeePdf::Shapes &s = pdf.pages[page];
        ASSERT_EQ(s.rects.size(), 1u);
        EXPECT_DOUBLE_EQ(s.origins[0][0], -90);
        const double W = s.rects[0][2], B = s.rects[0][3];
        const double ox = s.origins[0][1], oy = s.origins[0][2];
        // Turned a quarter about its centre: B wide, W high.
        const QRectF box = redBox(render(out, page));
        ASSERT_FALSE(box.isNull());
        EXPECT_NEAR(box.width(), B * kScale, 2 * kTolerance);
        EXPECT_NEAR(box.height(), W * kScale, 2 * kTolerance);
        EXPECT_NEAR(box.center().x(), ox * kScale, kTolerance);
        EXPECT_NEAR(box.center().y(), (c.visibleHeight - oy) * kScale, kTolerance);
    }
}

TEST_F(StampOnRealPages, Kind1AtTheBottomRight)
{
    fields.texts = {"5", "Bottom", "", "", "", "", ""};
    fields.sizes = {12, 12, 12, 12, 12, 12, 12};
    fields.idx_line_max = 1;
    fields.settings.fl_frame = true;
    fields.settings.pos_H = 2;
    fields.settings.pos_V = 1;
    fields.settings.delta_Y = 10;

    TeePdf pdf;
    const QString out = dir.filePath("kind1-bottom.pdf");
    stamp(pdf, out, [&](TeePdf &p, int page, int count) {
        do_tampon1(p, fields, 37, "5", kRed, count, count, page);
    });
    for (int page = 1; page <= int(std::size(kPages)); ++page) {
        const PageCase &c = kPages[page - 1];
        SCOPED_TRACE(c.name);
        const QRectF box = redBox(render(out, page));
        ASSERT_FALSE(box.isNull());
        // Right edge 25 points in; top 37 + 25 + 10 + 7 above the bottom edge.
        EXPECT_NEAR(box.right(), (c.visibleWidth - 25) * kScale, kTolerance);
        EXPECT_NEAR(box.top(), (c.visibleHeight - 79) * kScale, kTolerance);
    }
}

TEST_F(StampOnRealPages, Kind2SealShowsBothCirclesAndItsArcs)
{
    fields.settings.stamp_kind = 2;
    fields.texts = {"", "QUILLET SEAL", "ARC TEXT", "Ref", "", "", ""};
    fields.sizes = {20, 9, 9, 10, 10, 10, 10};

    TeePdf pdf;
    const QString out = dir.filePath("kind2.pdf");
    stamp(pdf, out, [&](TeePdf &p, int page, int count) {
        do_tampon2(p, fields, 0, "42", kRed, count, count, page);
    });

    for (int page = 1; page <= int(std::size(kPages)); ++page) {
        const PageCase &c = kPages[page - 1];
        SCOPED_TRACE(c.name);
        const TeePdf::Shapes &s = pdf.pages[page];
        ASSERT_EQ(s.circles.size(), 2u);
        const double cx = s.circles[0][0], cy = s.circles[0][1];
        const double R = s.circles[0][2], r = s.circles[1][2];
        const QImage image = render(out, page);
        ASSERT_FALSE(image.isNull());

        // The outer circle bounds the seal: its top 25 points under the top
        // edge, centred across the page.
        const QRectF box = redBox(image);
        ASSERT_FALSE(box.isNull());
        EXPECT_NEAR(box.top(), 25 * kScale, kTolerance);
        EXPECT_NEAR(box.center().x(), c.visibleWidth / 2 * kScale, kTolerance);
        EXPECT_NEAR(box.width(), 2 * R * kScale, 2 * kTolerance);
        EXPECT_NEAR(box.height(), 2 * R * kScale, 2 * kTolerance);

        // Both outlines at the sides, where no text runs.
        const double h = c.visibleHeight;
        EXPECT_GT(redInRing(image, h, cx, cy, R - 1.5, R + 1.5, -5, 5), 0);
        EXPECT_GT(redInRing(image, h, cx, cy, R - 1.5, R + 1.5, 175, 185), 0);
        EXPECT_GT(redInRing(image, h, cx, cy, r - 1.5, r + 1.5, -5, 5), 0);
        EXPECT_GT(redInRing(image, h, cx, cy, r - 1.5, r + 1.5, 175, 185), 0);
        // Between them: text over the top and under the bottom, none at the sides.
        EXPECT_GT(redInRing(image, h, cx, cy, r + 2, R - 2, 70, 110), 40);
        EXPECT_GT(redInRing(image, h, cx, cy, r + 2, R - 2, 250, 290), 40);
        EXPECT_EQ(redInRing(image, h, cx, cy, r + 2, R - 2, -8, 8), 0);
        EXPECT_EQ(redInRing(image, h, cx, cy, r + 2, R - 2, 172, 188), 0);

        const QString words = text(out, page);
        for (const char *line : {"Ref", "42"})
            EXPECT_TRUE(words.contains(line)) << line << " in: " << words.toStdString();
        // The arcs are set one character at a time; in content order, blanks
        // aside, they spell their lines.
        QString raw = text(out, page, {"-raw"});
        raw.remove(QRegularExpression("\\s"));
        for (const char *line : {"QUILLETSEAL", "ARCTEXT"})
            EXPECT_TRUE(raw.contains(line)) << line << " in: " << raw.toStdString();
    }
}

// A line-1 size far beyond the middle block: the ring grows with it, so the
// top arc still has its radius (R1 = inner radius + 2 + size - ascent) and
// is drawn on it; the rest of the seal is drawn too. A radius of zero or
// less, which a font taller than its size could give, is covered with the
// recording layer.
TEST_F(StampOnRealPages, Kind2LargeTopArcKeepsItsRing)
{
    fields.settings.stamp_kind = 2;
    fields.texts = {"", "WWW", "ARC", "", "", "", ""};
    fields.sizes = {10, 200, 9, 10, 10, 10, 10};

    TeePdf pdf;
    const QString out = dir.filePath("kind2-large-arc.pdf");
    stamp(pdf, out, [&](TeePdf &p, int page, int count) {
        do_tampon2(p, fields, 0, "1", kRed, count, count, page);
    });
    for (int page = 1; page <= int(std::size(kPages)); ++page) {
        SCOPED_TRACE(kPages[page - 1].name);
        EXPECT_EQ(pdf.pages[page].circles.size(), 2u);
        QString raw = text(out, page, {"-raw"});
        raw.remove(QRegularExpression("\\s"));
        EXPECT_TRUE(raw.contains("W")) << raw.toStdString();
        EXPECT_TRUE(raw.contains("1")) << raw.toStdString();
        // The ring is 206 points wide: on a low page the bottom arc is off it.
        const double diameter = 2 * pdf.pages[page].circles[0][2];
        if (kPages[page - 1].visibleHeight > 25 + diameter) {
            EXPECT_TRUE(raw.contains("ARC")) << raw.toStdString();
        }
    }
}

// Empty lines may keep a size of 0 (only filled lines must have a size):
// the seal then measures and writes an empty line 3 as a space at size 0,
// and kind 1 measures an emptied widest line at its size 0. The layer takes
// that without an error, which would reach the user as a dialog.
TEST_F(StampOnRealPages, EmptyLinesWithSizeZeroRaiseNoError)
{
    fields.texts = {"3", "Arc", "", "", "", "", ""};
    fields.sizes = {12, 9, 0, 0, 0, 0, 0};
    fields.idx_line_max = 4;
    TeePdf pdf;
    const QString out = dir.filePath("zero-sizes.pdf");
    stamp(pdf, out, [&](TeePdf &p, int page, int count) {
        if (page % 2)
            do_tampon2(p, fields, 0, "3", kRed, count, count, page);
        else
            do_tampon1(p, fields, 0, "3", kRed, count, count, page);
    });
    EXPECT_TRUE(QFile::exists(out));
    EXPECT_TRUE(text(out, 2).contains("Arc"));
}

} // namespace
} // namespace quillet
