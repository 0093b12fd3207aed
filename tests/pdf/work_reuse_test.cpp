// What the PDF layer remembers or does ahead of time (faces per family,
// recent shapes, streams compressed before the write, small sources read at
// once) must give what doing the work afresh gives.

#include "pdf/dynapdf.h"
#include "pdf/internal/dynapdf_impl.h"
#include "pdf/internal/font_engine.h"
#include "pdf/internal/sys_fonts.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace quillet;
using quillet::pdfimpl::FontFace;

namespace {

bool sameGlyphs(const std::vector<FontFace::Glyph> &a, const std::vector<FontFace::Glyph> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].gid != b[i].gid || a[i].xAdvance != b[i].xAdvance || a[i].xOffset != b[i].xOffset
            || a[i].yOffset != b[i].yOffset || a[i].text != b[i].text)
            return false;
    return true;
}

// A number as PDF writes it: optional minus, digits, an optional point with
// at most four decimals, the last not 0; no exponent, no "-0", no "1.".
bool isPdfNumber(const std::string &s)
{
    static const std::regex number(R"(0|-?(0|[1-9][0-9]*)\.[0-9]{0,3}[1-9]|-?[1-9][0-9]*)");
    return std::regex_match(s, number);
}

} // namespace

// Written numbers, literally: ties at the fifth decimal (exact in binary,
// k/32) go to the even neighbour; what no reader takes is clamped to the
// integer limit of PDF readers.
TEST(NumberWriting, NumbersAsWritten)
{
    const struct
    {
        double value;
        const char *written;
    } cases[] = {
        {0.0, "0"}, {-0.0, "0"}, {0.00004999, "0"}, {-0.00004999, "0"}, {0.00005001, "0.0001"},
        {1.0, "1"}, {-1.0, "-1"}, {0.5, "0.5"}, {-0.49999, "-0.5"}, {0.03125, "0.0312"},
        {-0.03125, "-0.0312"}, {0.09375, "0.0938"}, {12.25, "12.25"}, {595.2756, "595.2756"},
        {14400.0, "14400"}, {999999.99995, "999999.9999"}, {1e6, "1000000"}, {-1e6, "-1000000"},
        {123456.78905, "123456.7891"}, {2147483647.0, "2147483647"}, {2147483648.0, "2147483647"},
        {-2147483648.0, "-2147483647"}, {1e300, "2147483647"}, {-1e300, "-2147483647"},
        {1.7976931348623157e308, "2147483647"}, {HUGE_VAL, "2147483647"}, {-HUGE_VAL, "-2147483647"},
        {std::nan(""), "0"}, {5e-324, "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pdfNumber(c.value), c.written) << c.value;
}

// Every number, whatever its size: a valid PDF number that reads back as
// the value to within the last decimal written, or as the limit.
TEST(NumberWriting, EveryNumberIsAPdfNumberOfItsValue)
{
    // Ties at the fifth decimal (exact in binary: k/32), their neighbours,
    // the edge of zero, and the size where the short way stops.
    std::vector<double> values{0.00005, -0.00005, 0.00004999, 0.00015, 0.03125, -0.03125, 2.5e-5,
                               999999.99995, 1e6, -1e6, 123456.78905, 0.5, -0.49999, 1e300,
                               -1e300, 1e20, 4294967296.5, 2147483647.49, -2147483647.6};
    for (long long k = -4000; k <= 4000; ++k) {
        values.push_back(double(k) / 32.0);
        values.push_back(std::nextafter(double(k) / 32.0, 1e9));
        values.push_back(std::nextafter(double(k) / 32.0, -1e9));
        values.push_back((double(k) + 0.5) / 10000.0);
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> page(-2000.0, 2000.0), wide(-2e6, 2e6), exponent(-10.0, 300.0);
    for (int i = 0; i < 200000; ++i) {
        values.push_back(page(rng));
        values.push_back(wide(rng));
        values.push_back(std::cos(i * 0.001));
        values.push_back((i % 2 ? -1 : 1) * std::pow(10.0, exponent(rng)));
    }
    const double limit = 2147483647.0;
    int wrong = 0;
    for (double v : values) {
        const std::string written = pdfNumber(v);
        const double expected = std::clamp(v, -limit, limit);
        const double back = std::strtod(written.c_str(), nullptr);
        // Half the last decimal, and the double's own rounding of the value.
        const double tolerance = 0.00005 + std::fabs(expected) * 1e-15;
        if ((!isPdfNumber(written) || std::fabs(back - expected) > tolerance || std::fabs(back) > limit)
            && ++wrong <= 5)
            ADD_FAILURE() << v << " written as \"" << written << '"';
    }
    EXPECT_EQ(wrong, 0);
}

TEST(FontReuse, ShapesBelongToTheirFaceAndText)
{
    const auto sans = pdfimpl::faceForFamily(QStringLiteral("DejaVu Sans"), 0);
    const auto serif = pdfimpl::faceForFamily(QStringLiteral("Liberation Serif"), 0);
    ASSERT_TRUE(sans && serif);
    ASSERT_NE(sans, serif);
    // More texts than the layer keeps, shaped alternately with both faces,
    // then again in another order: every answer as the first time.
    std::vector<QString> texts;
    for (int i = 1; i <= 12; ++i)
        texts.push_back(QStringLiteral("AV To %1 fi").arg(i * 7));
    std::vector<std::vector<FontFace::Glyph>> first;
    for (const QString &t : texts) {
        first.push_back(sans->shape(t));
        first.push_back(serif->shape(t));
        EXPECT_FALSE(sameGlyphs(first[first.size() - 2], first.back())) << "the other face's shape: " << qPrintable(t);
    }
    for (std::size_t round = 0; round < 2; ++round)
        for (std::size_t k = texts.size(); k-- > 0;) {
            SCOPED_TRACE(qPrintable(texts[k]));
            EXPECT_TRUE(sameGlyphs(serif->shape(texts[k]), first[2 * k + 1]));
            EXPECT_TRUE(sameGlyphs(sans->shape(texts[k]), first[2 * k]));
        }
}

// Laid-out texts and fallback faces are remembered too: asked again, in
// another order and beyond what the layer keeps, the same runs.
TEST(FontReuse, LayoutsBelongToTheirFaceAndText)
{
    const auto sans = pdfimpl::faceForFamily(QStringLiteral("Liberation Sans"), 0);
    const auto serif = pdfimpl::faceForFamily(QStringLiteral("Liberation Serif"), 0);
    ASSERT_TRUE(sans && serif);
    auto same = [](const std::vector<pdfimpl::TextRun> &a, const std::vector<pdfimpl::TextRun> &b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].face != b[i].face || a[i].advance != b[i].advance || !sameGlyphs(a[i].glyphs, b[i].glyphs))
                return false;
        return true;
    };
    std::vector<QString> texts;
    for (int i = 1; i <= 20; ++i)
        texts.push_back(QStringLiteral("%1 ✓ n° %2 ☐").arg(i).arg(i % 3 ? QStringLiteral("→") : QString()));
    std::vector<std::vector<pdfimpl::TextRun>> first;
    for (const QString &t : texts) {
        first.push_back(pdfimpl::layoutText(sans, t));
        first.push_back(pdfimpl::layoutText(serif, t));
        EXPECT_GT(first[first.size() - 2].size(), 1u) << "no fallback run: " << qPrintable(t);
    }
    for (std::size_t k = texts.size(); k-- > 0;) {
        SCOPED_TRACE(qPrintable(texts[k]));
        EXPECT_TRUE(same(pdfimpl::layoutText(serif, texts[k]), first[2 * k + 1]));
        EXPECT_TRUE(same(pdfimpl::layoutText(sans, texts[k]), first[2 * k]));
    }
    EXPECT_EQ(pdfimpl::fallbackFace(*sans, U'✓'), pdfimpl::fallbackFace(*sans, U'✓'));
}

TEST(FontReuse, EachFamilyAndStyleKeepsItsOwnFace)
{
    const auto regular = pdfimpl::faceForFamily(QStringLiteral("DejaVu Sans"), 0);
    const auto bold = pdfimpl::faceForFamily(QStringLiteral("DejaVu Sans"), 2);
    ASSERT_TRUE(regular && bold);
    EXPECT_EQ(pdfimpl::faceForFamily(QStringLiteral("DejaVu Sans"), 0), regular);
    EXPECT_NE(regular, bold) << "the bold style got the regular face";
    // A family fontconfig substitutes, asked again: the face of a fresh
    // resolution every time.
    for (int i = 0; i < 2; ++i) {
        const auto resolved = pdfimpl::resolveFont(QStringLiteral("Arial"), 0);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(pdfimpl::faceForFamily(QStringLiteral("Arial"), 0),
                  FontFace::load(resolved->FilePath, resolved->FaceIndex));
    }
}

namespace {

class WorkAhead : public test::PdfLayerTest
{
protected:
    static void stampAll(DynaPDFMBS &pdf, int pages)
    {
        for (int page = 1; page <= pages; ++page) {
            ASSERT_TRUE(pdf.EditPage(page));
            pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
            pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 10, true, 2); // same font, new size
            pdf.WriteAngleText(QStringLiteral("Stamp %1").arg(page), 0, 60, 45, 0, 0);
            ASSERT_TRUE(pdf.EndPage());
        }
    }
};

} // namespace

TEST_F(WorkAhead, StampStreamsAreWrittenCompressedAndReadBack)
{
    // More pages than one batch of compression, and a last, partial one.
    const int pages = 150;
    ASSERT_TRUE(test::makeNumberedPdf(path("in.pdf"), pages));
    DynaPDFMBS pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), pages);
    stampAll(pdf, pages);
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    for (int page : {1, 64, 65, 150}) {
        SCOPED_TRACE(page);
        EXPECT_TRUE(test::pdfText(path("out.pdf"), page).contains(QStringLiteral("Stamp %1").arg(page)));
    }
    QPDF out;
    out.processFile(QFile::encodeName(path("out.pdf")).constData());
    const auto all = out.getAllPages();
    ASSERT_EQ(int(all.size()), pages);
    for (QPDFObjectHandle page : all) {
        for (QPDFObjectHandle stream : page.getKey("/Contents").getArrayAsVector()) {
            // Every stream flate-compressed once, decoding to content.
            QPDFObjectHandle filter = stream.getDict().getKey("/Filter");
            ASSERT_TRUE(filter.isNameAndEquals("/FlateDecode")) << filter.unparse();
            EXPECT_TRUE(stream.getDict().getKey("/DecodeParms").isNull());
            EXPECT_GT(stream.getStreamData(qpdf_dl_generalized)->getSize(), 0u);
        }
        const std::shared_ptr<Buffer> stamp =
            page.getKey("/Contents").getArrayAsVector().back().getStreamData(qpdf_dl_generalized);
        const std::string text(reinterpret_cast<const char *>(stamp->getBuffer()), stamp->getSize());
        EXPECT_NE(text.find(" Tf"), std::string::npos);
        EXPECT_NE(text.find("] TJ"), std::string::npos);
    }
}

TEST_F(WorkAhead, LargeAndSmallSourcesStampAlike)
{
    // Over the size read into memory at once: read from the disk instead.
    test::FixturePage big;
    big.content = QStringLiteral("BT /F1 12 Tf 72 700 Td (Big source) Tj ET\n")
                  + QStringLiteral("% padding padding padding padding padding padding padding\n").repeated(90000);
    test::FixturePage small;
    ASSERT_TRUE(test::makePdf(path("packed.pdf"), {big, small}));
    {
        // Written uncompressed, so that the file itself is large.
        QPDF packed;
        packed.processFile(QFile::encodeName(path("packed.pdf")).constData());
        const QByteArray outName = QFile::encodeName(path("big.pdf")); // QPDFWriter keeps the pointer
        QPDFWriter writer(packed, outName.constData());
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_generalized);
        writer.write();
    }
    ASSERT_GT(QFile(path("big.pdf")).size(), qint64(4) << 20);
    ASSERT_TRUE(test::makePdf(path("small.pdf"), {small, small}));
    for (const char *name : {"big", "small"}) {
        SCOPED_TRACE(name);
        DynaPDFMBS pdf;
        const QString out = path(QStringLiteral("%1-out.pdf").arg(QLatin1String(name)));
        ASSERT_EQ(open(pdf, path(QStringLiteral("%1.pdf").arg(QLatin1String(name))), out), 2);
        stampAll(pdf, 2);
        ASSERT_TRUE(pdf.CloseFile());
        EXPECT_TRUE(test::qpdfCheck(out));
        EXPECT_TRUE(test::pdfText(out, 2).contains(QStringLiteral("Stamp 2")));
    }
    EXPECT_TRUE(test::pdfText(path("big-out.pdf"), 1).contains(QStringLiteral("Big source")));
}
