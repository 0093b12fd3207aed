// Streams in the file's own place that QPDF reads as null because their
// dictionary holds an integer beyond 64 bits: a page's content, a form or an
// image it draws, an embedded font, a stream of a content array, and the
// content of an encrypted file. poppler and mupdf show them; the copy holds
// each with the data of its undamaged twin and shows the page's text as
// they show the source's. A stream that cannot be read refuses the file.

#include "pdf/dynapdf.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"
#include "tests/support/test_pdfs.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>
#include <utility>

using namespace quillet;

namespace {

using Recording = test::TellingPdf;

// Nineteen digits each, so that one takes the other's place byte for byte:
// the first fits in 64 bits, the second does not.
constexpr char kFits[] = "1000000000000000000";
constexpr char kBeyond[] = "9999999999999999999";

// The fixture's objects: page 1 (3) draws its content (4), a form (7) with
// its own text, an image (8) and a text in an embedded TrueType font (9,
// its descriptor 14, its file 10); page 2 (11) has a content array (5, 12).
enum : int {
    kContent = 4,
    kArrayFirst = 5,
    kForm = 7,
    kImage = 8,
    kFontFile = 10,
    kArraySecond = 12,
    kLengthObject = 13,
    kDescriptor = 14,
};

const QStringList kPageText{QStringLiteral("Alpha Charlie Delta"), QStringLiteral("Bravo Echo")};

// Wrong: falls short of the data; PastTheNextObject: ends where "endstream"
// ends the stream after it.
enum class Length { Direct, Indirect, Wrong, PastTheNextObject };
enum class Cipher { None, RC4, AES128, AES256 };

struct StreamCase
{
    const char *name;
    int damaged; // the stream whose dictionary holds the integer
    Length length = Length::Direct;
    Cipher cipher = Cipher::None;
    int imageSide = 4; // pixels: 2,400 makes data beyond the text read for a dictionary
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

QByteArray streamObject(const QByteArray &entries, const QByteArray &data)
{
    return "<< " + entries + " /Length @LENGTH >>\nstream\n" + data + "\nendstream";
}

QByteArray fontData()
{
    const QStringList files = test::fontFiles(QStringLiteral("Liberation Sans"));
    for (const QString &name : files) {
        if (!name.endsWith(QStringLiteral(".ttf"), Qt::CaseInsensitive))
            continue;
        QFile file(name);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return {};
}

// The fixture, its stream `c.damaged` marked with /Qx `number`, a string
// and `entries`; with wrongLength, that stream's /Length falls short of its
// data.
QByteArray twoPages(const StreamCase &c, const char *number, bool wrongLength, const QByteArray &font,
                    const QByteArray &entries = {})
{
    QByteArray image(qsizetype(c.imageSide) * c.imageSide * 3, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char((i * 7) % 251);
    std::vector<test::FileObject> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 11 0 R] /Count 2 /MediaBox [0 0 400 400] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 6 0 R /F2 9 0 R >> "
            "/XObject << /Fm1 7 0 R /Im1 8 0 R >> >> >>"},
        {kContent, streamObject("", "BT /F1 20 Tf 30 350 Td (Alpha) Tj ET q /Fm1 Do Q q 100 0 0 100 250 250 cm "
                                    "/Im1 Do Q BT /F2 20 Tf 30 150 Td (Delta) Tj ET")},
        {kArrayFirst, streamObject("", "BT /F1 20 Tf 30 350 Td (Bravo) Tj ET")},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {kForm, streamObject("/Type /XObject /Subtype /Form /BBox [0 0 400 400] /Resources << /Font << /F1 6 0 R "
                             ">> >>",
                             "BT /F1 20 Tf 30 250 Td (Charlie) Tj ET")},
        {kImage, streamObject("/Type /XObject /Subtype /Image /Width " + QByteArray::number(c.imageSide) +
                                  " /Height " + QByteArray::number(c.imageSide) +
                                  " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                              image)},
        {9, "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 126 "
            "/Encoding /WinAnsiEncoding /FontDescriptor 14 0 R >>"},
        {kFontFile, streamObject("/Filter /FlateDecode /Length1 " + QByteArray::number(font.size()),
                                 test::flateData(font))},
        {11, "<< /Type /Page /Parent 2 0 R /Contents [5 0 R 12 0 R] /Resources << /Font << /F1 6 0 R >> >> >>"},
        {kArraySecond, streamObject("", "BT /F1 20 Tf 30 300 Td (Echo) Tj ET")},
        {kDescriptor, "<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [-543 -303 1300 979] "
                      "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 /FontFile2 10 0 R >>"}};
    std::optional<test::FileObject> lengthObject;
    for (test::FileObject &o : objects) {
        const qsizetype at = o.body.indexOf("\nstream\n");
        if (at < 0)
            continue;
        const qsizetype size = o.body.size() - at - int(sizeof "\nstream\n" - 1) - int(sizeof "\nendstream" - 1);
        QByteArray length = QByteArray::number(size);
        if (o.number == c.damaged) {
            o.body.replace("<< ", QByteArray("<< /Qx ") + number + " /Qs (Quillet) " + entries);
            if (c.length == Length::Indirect) {
                lengthObject = test::FileObject{kLengthObject, length};
                length = test::objectRef(kLengthObject);
            } else if (wrongLength) {
                // Seven digits, to be written once the offsets are known.
                length = c.length == Length::PastTheNextObject ? QByteArray("0000000") : QByteArray::number(size - 3);
            }
        }
        o.body.replace("@LENGTH", length);
    }
    if (lengthObject)
        objects.push_back(*lengthObject);
    QByteArray file = test::makePdfOfObjects(objects);
    if (wrongLength && c.length == Length::PastTheNextObject) {
        const qsizetype own = file.indexOf("\n" + QByteArray::number(c.damaged) + " 0 obj\n");
        const qsizetype data = file.indexOf("\nstream\n", own) + qsizetype(sizeof "\nstream\n" - 1);
        const qsizetype next = file.indexOf("\nendstream", file.indexOf("endobj", own)) + 1;
        const qsizetype at = file.indexOf("/Length 0000000", own) + qsizetype(sizeof "/Length " - 1);
        file.replace(at, 7, QByteArray::number(next - data).rightJustified(7, '0'));
    }
    return file;
}

// The file encrypted with an empty user password, its streams compressed
// unless they were not.
QByteArray encrypted(const QByteArray &file, Cipher cipher, bool compress = true)
{
    QPDF pdf;
    pdf.processMemoryFile("twin", file.constData(), std::size_t(file.size()));
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.setCompressStreams(compress);
    switch (cipher) {
    case Cipher::RC4:
        writer.setR3EncryptionParametersInsecure("", "owner", true, true, true, true, true, true, qpdf_r3p_full);
        break;
    case Cipher::AES128:
        writer.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                                 true, true);
        break;
    case Cipher::AES256:
        writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
        break;
    case Cipher::None:
        return file;
    }
    writer.write();
    const std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char *>(out->getBuffer()), qsizetype(out->getSize()));
}

// The stream of the file marked with /Qx, as QPDF reads it.
QPDFObjectHandle markedStream(QPDF &pdf)
{
    for (QPDFObjectHandle object : pdf.getAllObjects())
        if (object.isStream() && object.getDict().hasKey("/Qx"))
            return object;
    return QPDFObjectHandle::newNull();
}

std::string decoded(QPDFObjectHandle stream)
{
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
}

class LostStreams : public test::PdfLayerTest, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(LostStreams, ComeBackWithTheirTwinsDataAndThePageText)
{
    const StreamCase &c = GetParam();
    QUILLET_NEED_TOOL(QStringLiteral("mutool"));
    QUILLET_NEED_FONT(QStringLiteral("Liberation Sans"));
    const QByteArray font = fontData();
    ASSERT_FALSE(font.isEmpty());
    const QByteArray twin = encrypted(twoPages(c, kFits, false, font), c.cipher);
    QByteArray damaged;
    if (c.cipher == Cipher::None) {
        damaged = twoPages(c, kBeyond, c.length == Length::Wrong || c.length == Length::PastTheNextObject, font);
    } else {
        // In place: the encrypted twin's offsets and keys stay as they are.
        damaged = twin;
        ASSERT_EQ(damaged.count(kFits), 1);
        damaged.replace(kFits, kBeyond);
    }
    ASSERT_TRUE(test::writePdfFile(path("twin.pdf"), twin));
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), damaged));

    QPDF twinPdf;
    twinPdf.processFile(QFile::encodeName(path("twin.pdf")).constData());
    QPDFObjectHandle original = markedStream(twinPdf);
    ASSERT_TRUE(original.isStream());
    {
        QPDF lossy;
        lossy.setSuppressWarnings(true);
        lossy.processFile(QFile::encodeName(path("in.pdf")).constData());
        ASSERT_TRUE(lossy.getObjectByID(original.getObjectID(), 0).isNull()) << "QPDF loses the stream";
    }
    // poppler takes a /Length that reaches into the next object, and shows
    // its text too, mupdf does not; the copy holds the stream's own data, as
    // its twin.
    for (int p = 1; p <= 2 && c.length != Length::PastTheNextObject; ++p) {
        EXPECT_EQ(test::pdfText(path("in.pdf"), p).simplified(), kPageText[p - 1]) << "poppler, page " << p;
        EXPECT_EQ(test::pdfTextWithMupdf(path("in.pdf"), p).simplified(), kPageText[p - 1]) << "mupdf, page " << p;
    }

    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2) << pdf.told();
    EXPECT_TRUE(pdf.errors.isEmpty()) << pdf.told();
    pdf.warnings.clear(); // the repair, told
    ASSERT_NO_FATAL_FAILURE(test::stampEachPage(pdf, 2));
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    EXPECT_TRUE(pdf.errors.isEmpty() && pdf.warnings.isEmpty()) << pdf.told();

    QPDF copy;
    copy.processFile(QFile::encodeName(path("out.pdf")).constData());
    QPDFObjectHandle recovered = markedStream(copy);
    ASSERT_TRUE(recovered.isStream()) << "the stream is lost from the copy";
    EXPECT_TRUE(decoded(recovered) == decoded(original)) << "the data differs from the twin's";
    EXPECT_EQ(recovered.getDict().getKey("/Qs").getUTF8Value(), "Quillet");
    for (int p = 1; p <= 2; ++p) {
        SCOPED_TRACE(p);
        const QString stamp = QStringLiteral("Stamp%1").arg(p);
        QString poppler = test::pdfText(path("out.pdf"), p);
        QString mupdf = test::pdfTextWithMupdf(path("out.pdf"), p);
        EXPECT_TRUE(poppler.contains(stamp) && mupdf.contains(stamp)) << poppler.toStdString() << mupdf.toStdString();
        EXPECT_EQ(poppler.remove(stamp).simplified(), kPageText[p - 1]) << "poppler";
        EXPECT_EQ(mupdf.remove(stamp).simplified(), kPageText[p - 1]) << "mupdf";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LostStreams,
    ::testing::Values(StreamCase{"ContentStream", kContent}, StreamCase{"FormXObject", kForm},
                      // Its data, 17 MB, goes beyond the most text read
                      // again for a dictionary.
                      StreamCase{"ImageXObject", kImage, Length::Direct, Cipher::None, 2400},
                      StreamCase{"EmbeddedFontFile", kFontFile},
                      StreamCase{"SecondStreamOfAContentArray", kArraySecond},
                      StreamCase{"ContentStreamOfAnIndirectLength", kContent, Length::Indirect},
                      // Taken up to "endstream", as readers take it.
                      StreamCase{"ContentStreamOfAWrongLength", kContent, Length::Wrong},
                      // Read no further than where the next object begins.
                      StreamCase{"ContentStreamOfALengthPastTheNextObject", kContent, Length::PastTheNextObject},
                      StreamCase{"ContentStreamOfAnRC4File", kContent, Length::Direct, Cipher::RC4},
                      StreamCase{"ContentStreamOfAnAES128File", kContent, Length::Direct, Cipher::AES128},
                      StreamCase{"ContentStreamOfAnAES256File", kContent, Length::Direct, Cipher::AES256}),
    [](const auto &info) { return std::string(info.param.name); });

// A lost stream whose filter cannot decode its data is written as it is, as
// QPDF writes such a stream of its own: the file is not refused for it.
TEST_F(LostStreams, OneItsFilterCannotDecodeIsWrittenAsItIs)
{
    const QByteArray bogus = "Not really compressed.";
    std::vector<test::FileObject> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 400 400] >>"},
        {3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 6 0 R >> "
            "/XObject << /Im1 5 0 R >> >> >>"},
        {4, test::streamBody("BT /F1 20 Tf 30 350 Td (Alpha) Tj ET q 10 0 0 10 200 200 cm /Im1 Do Q")},
        {5, QByteArray("<< /Qx ") + kBeyond + " /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                                              "/DeviceGray /BitsPerComponent 8 /Filter /LZWDecode /Length " +
                QByteArray::number(bogus.size()) + " >>\nstream\n" + bogus + "\nendstream"},
        {6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}};
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), test::makePdfOfObjects(objects)));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1) << pdf.told();
    ASSERT_NO_FATAL_FAILURE(test::stampEachPage(pdf, 1));
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    QPDF copy;
    copy.processFile(QFile::encodeName(path("out.pdf")).constData());
    QPDFObjectHandle image = markedStream(copy);
    ASSERT_TRUE(image.isStream()) << "the image is lost from the copy";
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize())), bogus);
    EXPECT_EQ(test::pdfText(path("out.pdf"), 1).remove(QStringLiteral("Stamp1")).simplified(),
              QStringLiteral("Alpha"));
}

struct UnreadableCase
{
    const char *name;
    int object; // a stream's marked with an integer beyond 64 bits, its /Length falling short
    const char *from;
    const char *to;
};

void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

class UnreadableLostObjects : public test::PdfLayerTest, public ::testing::WithParamInterface<UnreadableCase>
{
};

// An object the file holds in its own place, lost by QPDF and whose bytes do
// not make it even read again: no copy without it.
TEST_P(UnreadableLostObjects, RefuseTheFile)
{
    const UnreadableCase &c = GetParam();
    QUILLET_NEED_FONT(QStringLiteral("Liberation Sans"));
    const QByteArray font = fontData();
    ASSERT_FALSE(font.isEmpty());
    QByteArray file = twoPages(StreamCase{c.name, c.object}, kBeyond, true, font);
    ASSERT_TRUE(file.contains(c.from));
    file.replace(c.from, c.to);
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), file));
    Recording pdf;
    EXPECT_LT(open(pdf, path("in.pdf"), path("out.pdf")), 0);
    ASSERT_FALSE(pdf.errors.isEmpty());
    EXPECT_TRUE(pdf.errors.front().contains(QStringLiteral("its object %1 cannot be read").arg(c.object)))
        << pdf.errors.front().toStdString();
    EXPECT_FALSE(pdf.CloseFile());
    EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableLostObjects,
    ::testing::Values(
        // Its /Length falls short and no "endstream" ends it before the next object.
        UnreadableCase{"StreamWithoutEndstream", kForm, "(Charlie) Tj ET\nendstream", "(Charlie) Tj ET\nendstreax"},
        // A word no object holds.
        UnreadableCase{"DictionaryWithAnUnknownWord", kDescriptor, "/StemV 80",
                       "/StemV 99999999999999999999 word"},
        // Brackets that close, but not their own: QPDF's parser gives up
        // with a null, which is no object read.
        UnreadableCase{"DictionaryQPDFGivesUpOn", kDescriptor, "/StemV 80", "/StemV 99999999999999999999 << /A ] >>"}),
    [](const auto &info) { return std::string(info.param.name); });

// A stream of an encrypted file lost by QPDF whose data names a crypt
// filter the file does not define: it cannot be decrypted, and there is no
// copy without it.
TEST_F(UnreadableLostObjects, AnEncryptionThatCannotBeUndoneRefusesTheFile)
{
    QUILLET_NEED_FONT(QStringLiteral("Liberation Sans"));
    const QByteArray font = fontData();
    ASSERT_FALSE(font.isEmpty());
    // Keys that take the places of /Filter and /DecodeParms byte for byte
    // once the file is encrypted, its content left uncompressed.
    QByteArray file = encrypted(twoPages(StreamCase{"", kContent}, kFits, false, font,
                                         "/Qfilte /Xxxxx /Qdecodeparm << /Name /Unknown >> "),
                                Cipher::AES128, false);
    QPDF twin;
    twin.processMemoryFile("twin", file.constData(), std::size_t(file.size()));
    const int number = markedStream(twin).getObjectID(); // as the writer numbered it
    for (const auto &[from, to] : {std::pair<QByteArray, QByteArray>{kFits, kBeyond},
                                   {"/Qfilte /Xxxxx", "/Filter /Crypt"},
                                   {"/Qdecodeparm", "/DecodeParms"}}) {
        ASSERT_EQ(file.count(from), 1) << from.toStdString();
        file.replace(from, to);
    }
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), file));
    Recording pdf;
    EXPECT_LT(open(pdf, path("in.pdf"), path("out.pdf")), 0);
    ASSERT_FALSE(pdf.errors.isEmpty());
    EXPECT_TRUE(pdf.errors.front().contains(QStringLiteral("its object %1 cannot be read").arg(number)))
        << pdf.errors.front().toStdString();
    EXPECT_FALSE(pdf.CloseFile());
    EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
}

} // namespace
