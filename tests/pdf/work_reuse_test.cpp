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

#include <charconv>
#include <cmath>
#include <random>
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

// Numbers as std::to_chars writes them with four decimals, trimmed.
std::string referenceNumber(double value)
{
    if (!std::isfinite(value) || std::fabs(value) < 0.00005)
        return "0";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    std::string s(buffer, result.ptr);
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

} // namespace

TEST(NumberWriting, EveryNumberAsToCharsWritesIt)
{
    // Ties at the fifth decimal (exact in binary: k/32), their neighbours,
    // the edge of zero, and the size where the short way stops.
    std::vector<double> values{0.00005, -0.00005, 0.00004999, 0.00015, 0.03125, -0.03125, 2.5e-5,
                               999999.99995, 1e6, -1e6, 123456.78905, 0.5, -0.49999, 1e300};
    for (long long k = -4000; k <= 4000; ++k) {
        values.push_back(double(k) / 32.0);
        values.push_back(std::nextafter(double(k) / 32.0, 1e9));
        values.push_back(std::nextafter(double(k) / 32.0, -1e9));
        values.push_back((double(k) + 0.5) / 10000.0);
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> page(-2000.0, 2000.0), wide(-2e6, 2e6);
    for (int i = 0; i < 200000; ++i) {
        values.push_back(page(rng));
        values.push_back(wide(rng));
        values.push_back(std::cos(i * 0.001));
    }
    int wrong = 0;
    for (double v : values) {
        if (pdfNumber(v) != referenceNumber(v) && ++wrong <= 5)
            ADD_FAILURE() << std::to_string(v) << ": " << pdfNumber(v) << " instead of " << referenceNumber(v);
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
