// Pages and objects that QPDF loses and poppler and mupdf show: a page-tree
// reference with another generation than its object's, and the objects of
// an object stream after an integer beyond 64 bits. The copy holds every
// page with its text, or the file is refused with a message.

#include "pdf/dynapdf.h"
#include "pdf/internal/object_reread.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"
#include "tests/support/test_pdfs.h"

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <functional>
#include <random>
#include <string>

using namespace quillet;

namespace {

using Recording = test::TellingPdf;

constexpr char kBeyond64Bits[] = "99999999999999999999";

// Three pages saying "Page 1" to "Page 3": catalog 1, root 2, pages 3 to 5,
// their contents 6 to 8, the font 9 and the resources 10 that name it.
// With packed, everything but the contents sits in one object stream.
std::vector<test::FileObject> threePages(bool packed)
{
    std::vector<test::FileObject> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>", packed},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 300] >>", packed}};
    for (int n = 1; n <= 3; ++n)
        objects.push_back({2 + n,
                           "<< /Type /Page /Parent 2 0 R /Contents " + test::objectRef(5 + n) +
                               " /Resources 10 0 R >>",
                           packed});
    for (int n = 1; n <= 3; ++n)
        objects.push_back({5 + n, test::streamBody("BT /F1 24 Tf 60 150 Td (Page " + QByteArray::number(n) + ") Tj ET")});
    objects.push_back({9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", packed});
    objects.push_back({10, "<< /Font << /F1 9 0 R >> >>", packed});
    return objects;
}

test::FileObject &object(std::vector<test::FileObject> &objects, int number)
{
    for (test::FileObject &o : objects)
        if (o.number == number)
            return o;
    objects.push_back({number, QByteArray()});
    return objects.back();
}

void setKids(std::vector<test::FileObject> &objects, const QByteArray &kids)
{
    object(objects, 2).body.replace("3 0 R 4 0 R 5 0 R", kids);
}

struct DamageCase
{
    const char *name;
    std::function<QByteArray()> file;
    // Which readers show the source's three pages with their text: where
    // they disagree, the page is kept.
    bool popplerShows;
    bool mupdfShows;
    int root = 1;
};

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedReferences : public test::PdfLayerTest, public ::testing::WithParamInterface<DamageCase>
{
};

const QStringList kShown{QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3")};

TEST_P(DamagedReferences, EveryPageKeepsItsTextInTheCopy)
{
    const DamageCase &c = GetParam();
    QUILLET_NEED_TOOL(QStringLiteral("mutool"));
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), c.file()));
    for (int p = 1; p <= 3; ++p) {
        if (c.popplerShows) {
            EXPECT_EQ(test::pdfText(path("in.pdf"), p).simplified(), kShown[p - 1]) << "poppler, page " << p;
        }
        if (c.mupdfShows) {
            EXPECT_EQ(test::pdfTextWithMupdf(path("in.pdf"), p).simplified(), kShown[p - 1]) << "mupdf, page " << p;
        }
    }
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 3) << pdf.told();
    EXPECT_TRUE(pdf.errors.isEmpty()) << pdf.told();
    pdf.warnings.clear(); // the repair, told
    ASSERT_NO_FATAL_FAILURE(test::stampEachPage(pdf, 3));
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    EXPECT_TRUE(pdf.errors.isEmpty() && pdf.warnings.isEmpty()) << pdf.told();
    QString check;
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf"), &check)) << check.toStdString();
    for (int p = 1; p <= 3; ++p) {
        SCOPED_TRACE(p);
        const QString stamp = QStringLiteral("Stamp%1").arg(p);
        QString poppler = test::pdfText(path("out.pdf"), p);
        QString mupdf = test::pdfTextWithMupdf(path("out.pdf"), p);
        EXPECT_TRUE(poppler.contains(stamp) && mupdf.contains(stamp)) << poppler.toStdString() << mupdf.toStdString();
        EXPECT_EQ(poppler.remove(stamp).simplified(), kShown[p - 1]) << "poppler";
        EXPECT_EQ(mupdf.remove(stamp).simplified(), kShown[p - 1]) << "mupdf";
    }
}

QByteArray kidWithGeneration(bool packed, const QByteArray &generation)
{
    auto objects = threePages(packed);
    setKids(objects, "3 0 R 4 " + generation + " R 5 0 R");
    return test::makePdfOfObjects(objects);
}

// Pages 4 and 5 under a node that the root lists with generation 1.
QByteArray subtreeOnAnotherGeneration()
{
    auto objects = threePages(false);
    setKids(objects, "3 0 R 11 1 R");
    objects.push_back({11, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>"});
    for (int n : {4, 5})
        object(objects, n).body.replace("/Parent 2 0 R", "/Parent 11 0 R");
    return test::makePdfOfObjects(objects);
}

// Page 1 holds an integer beyond 64 bits, in an object stream that holds
// the font, the resources and further objects after it (QPDF reads them in
// the order of their numbers); object 11 is a null of the file's own.
QByteArray beyond64BitsBeforeTheFont()
{
    auto objects = threePages(true);
    object(objects, 3).body.replace(" >>", QByteArray(" /PieceInfo << /A << /LastModified ") + kBeyond64Bits + " >> >> >>");
    objects.push_back({11, "null", true});
    return test::makePdfOfObjects(objects);
}

// The catalog, 12, after object 11 holding an integer beyond 64 bits.
QByteArray beyond64BitsBeforeTheRoot()
{
    auto objects = threePages(true);
    object(objects, 1).number = 12;
    objects.push_back({11, QByteArray("<< /LastModified ") + kBeyond64Bits + " >>", true});
    return test::makePdfOfObjects(objects, 12);
}

// 3,000 objects after the damage, the resources the last of them.
QByteArray manyObjectsAfterTheDamage()
{
    auto objects = threePages(true);
    object(objects, 2).body.replace(" >>", QByteArray(" /Extra ") + kBeyond64Bits + " >>");
    for (int n = 11; n < 3011; ++n)
        objects.push_back({n, "<< /Filler [" + QByteArray::number(n) + " (x)] >>", true});
    object(objects, 10).number = 3011;
    for (int n = 3; n <= 5; ++n)
        object(objects, n).body.replace("/Resources 10 0 R", "/Resources 3011 0 R");
    return test::makePdfOfObjects(objects);
}

// The font, in the file's own place, holds an integer beyond 64 bits: QPDF
// loses that object alone.
QByteArray beyond64BitsInTheFontOfAClassicTable()
{
    auto objects = threePages(false);
    object(objects, 9).body.replace(" >>", QByteArray(" /LastModified ") + kBeyond64Bits + " >>");
    return test::makePdfOfObjects(objects);
}

// The object stream itself, in the file's own place, holds an integer
// beyond 64 bits: QPDF loses it, and every object it holds with it.
QByteArray beyond64BitsInTheObjectStreamsDictionary()
{
    QByteArray file = test::makePdfOfObjects(threePages(true));
    const QByteArray inserted = QByteArray(" /LastModified ") + kBeyond64Bits;
    const qsizetype at = file.indexOf("/Type /ObjStm") + qsizetype(sizeof "/Type /ObjStm" - 1);
    file.insert(at, inserted);
    // The cross-reference stream, written after it, moves as far: its own
    // entry (the last row, before its stream ends) and startxref.
    const qsizetype row = file.lastIndexOf("\nendstream\nendobj\nstartxref") - 7;
    quint32 offset = qFromBigEndian<quint32>(file.constData() + row + 1);
    offset += quint32(inserted.size());
    qToBigEndian(offset, file.data() + row + 1);
    const qsizetype number = file.lastIndexOf("startxref\n") + qsizetype(sizeof "startxref\n" - 1);
    file.replace(number, file.indexOf('\n', number) - number, QByteArray::number(offset));
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedReferences,
    ::testing::Values(
        // Poppler drops such a kid from a classic table, mupdf shows it.
        DamageCase{"KidOfAnotherGenerationInAClassicTable", [] { return kidWithGeneration(false, "1"); }, false, true},
        DamageCase{"KidOfAnotherGenerationInAnObjectStream", [] { return kidWithGeneration(true, "1"); }, true, true},
        // Neither reader makes sense of it; the one object 4 is followed.
        DamageCase{"KidGenerationBeyond64Bits", [] { return kidWithGeneration(false, kBeyond64Bits); }, false, false},
        DamageCase{"KidGenerationBeyond64BitsInAnObjectStream", [] { return kidWithGeneration(true, kBeyond64Bits); },
                   false, false},
        DamageCase{"SubtreeOnAReferenceOfAnotherGeneration", subtreeOnAnotherGeneration, false, true},
        DamageCase{"IntegerBeyond64BitsBeforeTheFont", beyond64BitsBeforeTheFont, true, true},
        DamageCase{"IntegerBeyond64BitsBeforeTheRoot", beyond64BitsBeforeTheRoot, true, true},
        DamageCase{"ManyObjectsAfterTheDamage", manyObjectsAfterTheDamage, true, true},
        DamageCase{"IntegerBeyond64BitsInTheFontOfAClassicTable", beyond64BitsInTheFontOfAClassicTable, true, true},
        DamageCase{"IntegerBeyond64BitsInTheObjectStreamsDictionary", beyond64BitsInTheObjectStreamsDictionary, true,
                   true}),
    [](const auto &info) { return std::string(info.param.name); });

// An object that QPDF loses in an object stream and whose bytes do not make
// an object even read again: no copy without it.
TEST_F(DamagedReferences, AnObjectThatCannotBeReadAgainRefusesTheFile)
{
    // An unknown word; brackets that close, but not their own, on which
    // QPDF's parser gives up with a null.
    for (const char *damage : {" word >>", " << /A ] >> >>"}) {
        SCOPED_TRACE(damage);
        auto objects = threePages(true);
        object(objects, 2).body.replace(" >>", QByteArray(" /Extra ") + kBeyond64Bits + " >>");
        object(objects, 10).body = QByteArray("<< /Font << /F1 9 0 R >> /Broken ") + kBeyond64Bits + damage;
        ASSERT_TRUE(test::writePdfFile(path("in.pdf"), test::makePdfOfObjects(objects)));
        Recording pdf;
        EXPECT_LT(open(pdf, path("in.pdf"), path("out.pdf")), 0);
        ASSERT_FALSE(pdf.errors.isEmpty());
        EXPECT_TRUE(pdf.errors.front().contains(QStringLiteral("its object 10 cannot be read")))
            << pdf.errors.front().toStdString();
        EXPECT_FALSE(pdf.CloseFile());
        EXPECT_FALSE(QFileInfo::exists(path("out.pdf")));
    }
}

// A damaged stream is read at once: every object after the damage comes
// back, a null of the file's own stays null, and an object the stream does
// not list stays unreadable, as for every reader, without refusing the file.
TEST_F(DamagedReferences, RecoveryReadsEveryObjectOfADamagedStream)
{
    auto objects = threePages(true);
    object(objects, 2).body.replace(" >>", QByteArray(" /Extra ") + kBeyond64Bits + " >>");
    objects.push_back({11, "null", true});
    for (int n = 12; n < 2012; ++n)
        objects.push_back({n, "[" + QByteArray::number(n) + "]", true});
    QByteArray file = test::makePdfOfObjects(objects);
    // Object 2011 left out of the stream's header: its number made one
    // that no object has.
    const qsizetype at = file.indexOf("2011 ");
    ASSERT_GT(at, 0);
    file.replace(at, 5, "9999 ");
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), file));
    QPDF qpdf;
    qpdf.setSuppressWarnings(true);
    qpdf.processFile(QFile::encodeName(path("in.pdf")).constData());
    ASSERT_TRUE(qpdf.getObjectByID(12, 0).isNull()) << "QPDF loses what follows the damage";
    pdfimpl::LostObjects lost(qpdf, nullptr);
    lost.recoverAll();
    // 2 to 5, 9 and 10; 11 to 2010, which nothing refers to, with them.
    EXPECT_EQ(lost.recovered(), 6u + 2000u);
    EXPECT_FALSE(lost.recover(qpdf.getObjectByID(2011, 0)));
    EXPECT_TRUE(lost.recover(qpdf.getObjectByID(11, 0)));
    EXPECT_EQ(lost.firstUnparsed(), 0);
    EXPECT_EQ(qpdf.getObjectByID(2, 0).getKey("/Extra").getIntValue(), std::numeric_limits<long long>::max());
    EXPECT_EQ(qpdf.getObjectByID(2010, 0).getArrayItem(0).getIntValue(), 2010);
    EXPECT_TRUE(qpdf.getObjectByID(11, 0).isNull());
    EXPECT_EQ(qpdf.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 3);
    // Each object read no further than where the next begins: the stream's
    // bytes once, not once per object after the damage.
    const std::size_t streamSize =
        qpdf.getObjectByID(2012, 0).getStreamData(qpdf_dl_generalized)->getSize();
    EXPECT_GT(lost.bytesRead(), 0u);
    EXPECT_LE(lost.bytesRead(), streamSize);
}

// Two objects an object stream lists at one place: one is read there, the
// other is taken for damaged (read twice, such a stream would make its copy
// grow with the square of its size).
TEST_F(DamagedReferences, TwoObjectsListedAtOnePlaceAreNotBothRead)
{
    auto objects = threePages(true);
    object(objects, 2).body.replace(" >>", QByteArray(" /Extra ") + kBeyond64Bits + " >>");
    objects.push_back({11, "[(eleven)]", true});
    objects.push_back({12, "[(twelve)]", true});
    QByteArray file = test::makePdfOfObjects(objects);
    // The header lists 11 and 12 after each other: 12 is given 11's place,
    // written with leading zeros so that no offset moves.
    const QRegularExpressionMatch pair =
        QRegularExpression(QStringLiteral("\\b11 (\\d+) 12 (\\d+) ")).match(QString::fromLatin1(file));
    ASSERT_TRUE(pair.hasMatch());
    const QByteArray place = pair.captured(1).toLatin1().rightJustified(pair.capturedLength(2), '0');
    file.replace(pair.capturedStart(2), pair.capturedLength(2), place);
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), file));
    QPDF qpdf;
    qpdf.setSuppressWarnings(true);
    qpdf.processFile(QFile::encodeName(path("in.pdf")).constData());
    ASSERT_TRUE(qpdf.getObjectByID(11, 0).isNull()) << "QPDF loses what follows the damage";
    pdfimpl::LostObjects lost(qpdf, nullptr);
    lost.recoverAll();
    EXPECT_EQ(qpdf.getObjectByID(11, 0).getArrayItem(0).getUTF8Value(), "eleven");
    EXPECT_TRUE(qpdf.getObjectByID(12, 0).isNull());
    EXPECT_EQ(lost.firstUnparsed(), 12);
}

// A kid whose generation no object has, where the file holds its number
// with two others (an update added one): which was meant cannot be told,
// and the kid is left out as a reference to nothing.
TEST_F(DamagedReferences, AKidOfANumberHeldWithTwoGenerationsIsNotFollowed)
{
    QUILLET_NEED_TOOL(QStringLiteral("mutool"));
    auto objects = threePages(false);
    setKids(objects, "3 0 R 4 1 R 5 0 R");
    QByteArray file = test::makePdfOfObjects(objects);
    const qsizetype xrefAt = file.lastIndexOf("startxref\n") + qsizetype(sizeof "startxref\n" - 1);
    const QByteArray previous = file.mid(xrefAt, file.indexOf('\n', xrefAt) - xrefAt);
    // Object 4 again, generation 2: the update's own, kept beside the first.
    const qsizetype objectAt = file.size();
    file += "4 2 obj\n<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Resources 10 0 R >>\nendobj\n";
    const qsizetype updateAt = file.size();
    file += "xref\n4 1\n" + QByteArray::number(objectAt).rightJustified(10, '0') + " 00002 n \ntrailer\n<< /Size 11 "
            "/Root 1 0 R /Prev " + previous + " >>\nstartxref\n" + QByteArray::number(updateAt) + "\n%%EOF\n";
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), file));
    {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processFile(QFile::encodeName(path("in.pdf")).constData());
        const auto &table = qpdf.getXRefTable();
        ASSERT_TRUE(table.count(QPDFObjGen(4, 0)) && table.count(QPDFObjGen(4, 2))) << "the file holds both";
    }
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2) << pdf.told();
    ASSERT_NO_FATAL_FAILURE(test::stampEachPage(pdf, 2));
    ASSERT_TRUE(pdf.CloseFile()) << pdf.told();
    EXPECT_EQ(test::pdfPageCount(path("out.pdf")), 2);
    EXPECT_EQ(test::pdfText(path("out.pdf"), 1).remove(QStringLiteral("Stamp1")).simplified(), kShown[0]);
    EXPECT_EQ(test::pdfText(path("out.pdf"), 2).remove(QStringLiteral("Stamp2")).simplified(), kShown[2]);
}

// Random damage to object streams and the references of the tree: every
// file opens and is written whole, or is refused with a message; nothing
// crashes (run under the sanitizers in CI).
TEST_F(DamagedReferences, RandomDamageIsStampedOrRefused)
{
    std::mt19937 random(20261213);
    const QByteArray pieces[] = {kBeyond64Bits, "-99999999999999999999", " R ", "<<", ">>", "[", "]", "(", ")",
                                 " 4 1 R ", " 0 ", "null", "/", "\n", "9999999999 0 R"};
    const QByteArray sources[] = {kidWithGeneration(true, "1"), beyond64BitsBeforeTheFont(),
                                  kidWithGeneration(false, kBeyond64Bits), subtreeOnAnotherGeneration()};
    int written = 0, refused = 0;
    for (int round = 0; round < 240; ++round) {
        QByteArray file = sources[round % std::size(sources)];
        // Damage the objects only, not the cross-reference behind them.
        const qsizetype end = file.lastIndexOf("endstream");
        const int changes = 1 + int(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const qsizetype at = 20 + qsizetype(random() % std::uint32_t(end - 40));
            const QByteArray &piece = pieces[random() % std::size(pieces)];
            if (random() % 2)
                file.replace(at, std::min<qsizetype>(piece.size(), end - at), piece);
            else
                file[at] = char('0' + random() % 10);
        }
        ASSERT_TRUE(test::writePdfFile(path("in.pdf"), file));
        QFile::remove(path("out.pdf"));
        Recording pdf;
        const int pages = open(pdf, path("in.pdf"), path("out.pdf"));
        if (pages <= 0) {
            EXPECT_FALSE(pdf.errors.isEmpty()) << "round " << round << ": a refusal is told";
            pdf.CloseFile();
            ++refused;
            continue;
        }
        for (int p = 1; p <= pages; ++p) {
            if (!pdf.EditPage(p))
                break;
            pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
            pdf.WriteAngleText(QStringLiteral("Stamp"), 0, 40, 40, 0, 0);
            pdf.EndPage();
        }
        if (pdf.CloseFile()) {
            ++written;
            QPDF out;
            out.setSuppressWarnings(true);
            EXPECT_NO_THROW(out.processFile(QFile::encodeName(path("out.pdf")).constData())) << "round " << round;
        } else {
            EXPECT_FALSE(QFileInfo::exists(path("out.pdf"))) << "round " << round;
        }
    }
    EXPECT_GT(written, 0);
    RecordProperty("written", written);
    RecordProperty("refused", refused);
}

} // namespace

// An object of the file's own place is read again no further than where the
// next object begins: one whose text never ends there stays unreadable,
// never takes in the bytes of the objects after it.
TEST_F(DamagedReferences, AnObjectReadAgainEndsWhereTheNextBegins)
{
    auto objects = threePages(false);
    objects.push_back({11, QByteArray("[ ") + kBeyond64Bits + " (never closed"});
    objects.push_back({12, "[ (x) ) ]"});
    ASSERT_TRUE(test::writePdfFile(path("in.pdf"), test::makePdfOfObjects(objects)));
    const QByteArray native = QFile::encodeName(path("in.pdf"));
    QPDF qpdf;
    qpdf.setSuppressWarnings(true);
    qpdf.processFile(native.constData());
    ASSERT_TRUE(qpdf.getObjectByID(11, 0).isNull()) << "QPDF loses the object";
    pdfimpl::LostObjects lost(qpdf, std::make_shared<FileInputSource>(native.constData()));
    EXPECT_FALSE(lost.recover(qpdf.getObjectByID(11, 0)));
    EXPECT_TRUE(qpdf.getObjectByID(11, 0).isNull());
}
