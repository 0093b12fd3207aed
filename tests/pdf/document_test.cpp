// Whole-document behaviour of the PDF layer: what survives, what is refused,
// what is written and when.

#include "pdf/dynapdf.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillet;
using quillet::test::FixturePage;

namespace {

// Stands in for the program's error handler. Each report the layer makes through Event_Error is
// recorded, and every one gets the same fixed answer, so tests can assert which codes were raised,
// how many times, or that none were.
class Recording : public DynaPDFMBS
{
public:
    // One entry per callback, in the order made. The first member is the error code and the second
    // the type flags passed with it. count() reads only the code.
    std::vector<std::pair<int, int>> calls; // code, type
    QStringList messages;
    // Returned to the layer from every callback. It stays 0 unless a test changes it; the
    // failed-write test sets -1 so that the layer's warning during writing is refused.
    int answer = 0;
    int Event_Error(int code, const QString &message, int type) override
    {
        calls.emplace_back(code, type);
        messages << message;
        return answer;
    }
    // Counts reports with this code whatever their type. For example, two ErrArgument reports and
    // one ErrState report give count(ErrArgument) == 2.
    int count(int code) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [code](auto c) { return c.first == code; }));
    }
};

// Writes a copy of source to out whose page (0-based) has one content
// stream of hex data behind an ASCIIHexDecode filter, left undecoded.
void writeWithHexContent(const QString &source, int pageIndex, const char *hex, const QString &out)
{
    QPDF pdf;
    pdf.processFile(QFile::encodeName(source).constData());
    // pageIndex is 0-based, so 35 names page 36. at() throws std::out_of_range if the file has
    // fewer pages.
    QPDFObjectHandle page = pdf.getAllPages().at(std::size_t(pageIndex));
    QPDFObjectHandle content = QPDFObjectHandle::newStream(&pdf);
    // The data is stored exactly as given, and /Filter declares it ASCIIHexDecode with null
    // parameters. Readers must therefore hex-decode it, and bad hex makes the stream undecodable.
    content.replaceStreamData(hex, QPDFObjectHandle::newName("/ASCIIHexDecode"), QPDFObjectHandle::newNull());
    page.replaceKey("/Contents", content);
    const QByteArray outName = QFile::encodeName(out); // QPDFWriter keeps the pointer
    QPDFWriter writer(pdf, outName.constData());
    // No decoding and no compression on output keeps the stream's bytes and its single
    // ASCIIHexDecode filter as they are. Without these settings the writer could decode or
    // re-filter the stream, and the layer would see ordinary content instead.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(false);
    writer.write();
}

// Provides dir, path(), open() and expectRedSquareAt3040 to each test. Tests compare open()'s
// result with the source's page count, and a failed open with below zero.
class Document : public test::PdfLayerTest
{
protected:
    // A red 20 pt square at (30, 40) and a text on the page.
    static void stamp(DynaPDFMBS &pdf, int page, const QString &text)
    {
        ASSERT_TRUE(pdf.EditPage(page));
        // A turned page has its orientation applied first, so the later coordinates follow the
        // page as displayed. That is why expectRedSquareAt3040 finds the square at the same
        // visible spot whatever the page's /Rotate.
        if (const int o = pdf.GetOrientation(); o != 0)
            pdf.SetOrientationEx(o);
        pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
        // 30 + 20/2 and 40 + 20/2 put the square's centre at (40, 50), the point the checks look
        // for.
        pdf.Rectangle(30, 40, 20, 20, DynaPDFMBS::FillOnly);
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 10, true, 2);
        pdf.SetFillColor(DynaPDFMBS::RGB(0, 0, 255));
        pdf.WriteAngleText(text, 0, 60, 45, 0, 0);
        ASSERT_TRUE(pdf.EndPage());
    }
};

TEST_F(Document, UnbalancedOriginalContentNeitherMovesNorHidesTheStamp)
{
    // Page 1 leaves two q, a 5×5 clip and a BT open. Page 2 restores three times more than it
    // saves, then scales by 2 and clips at the outermost level. A stamp appended after either
    // page's content without its own balancing would be moved, scaled or clipped away.
    const QString contents[] = {
        // Left open: a move, a scale and a tiny clip.
        QStringLiteral("q 1 0 0 1 200 200 cm q 3 0 0 3 0 0 cm 0 0 5 5 re W n BT /F1 12 Tf (Open) Tj"),
        // Too many restores, then changes at the outermost level.
        QStringLiteral("Q Q Q 2 0 0 2 100 100 cm 0 0 1 1 re W n 0 1 0 rg"),
        // Balanced, for comparison.
        QStringLiteral("q 1 0 0 1 10 10 cm Q"),
    };
    std::vector<FixturePage> pages;
    for (const QString &c : contents) {
        FixturePage p;
        p.content = c;
        pages.push_back(p);
    }
    ASSERT_TRUE(test::makePdf(path("in.pdf"), pages));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 3);
    for (int page = 1; page <= 3; ++page)
        stamp(pdf, page, QStringLiteral("N° %1").arg(page));
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        expectRedSquareAt3040(path("out.pdf"), page);
        EXPECT_TRUE(test::pdfText(path("out.pdf"), page).contains(QStringLiteral("N° %1").arg(page)));
    }
}

// The stamp is drawn in points on pages whose /UserUnit makes the unit
// larger: its matrix scales by 1 / UserUnit, which must stay invertible
// however large the unit (poppler ignores /UserUnit, so it shows the stamp
// at that scale, and finds its text).
TEST_F(Document, AStampOnAPageOfAVeryLargeUserUnitIsDrawn)
{
    // At 99999 the stamp's scale 1/99999 is about 1.0e-5. The written factor must not round to
    // zero, or the matrix could not be inverted; 2 is the ordinary case.
    for (const char *unit : {"2", "50000", "99999"}) {
        SCOPED_TRACE(unit);
        // plain.pdf and in.pdf are rebuilt on each pass, so each unit starts from an unmodified
        // one-page file.
        ASSERT_TRUE(test::makePdf(path("plain.pdf"), {FixturePage{}}));
        {
            QPDF source;
            source.processFile(QFile::encodeName(path("plain.pdf")).constData());
            // parse turns the text into a PDF number, so /UserUnit holds 50000 and not a string.
            QPDFObjectHandle(source.getAllPages().at(0)).replaceKey("/UserUnit", QPDFObjectHandle::parse(unit));
            const QByteArray target = QFile::encodeName(path("in.pdf")); // QPDFWriter keeps the pointer
            QPDFWriter writer(source, target.constData());
            writer.write();
        }
        Recording pdf;
        ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
        ASSERT_TRUE(pdf.EditPage(1));
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 10, true, 2);
        ASSERT_TRUE(pdf.WriteAngleText(QStringLiteral("Stamped 42"), 0, 60, 45, 0, 0));
        ASSERT_TRUE(pdf.EndPage());
        ASSERT_TRUE(pdf.CloseFile());
        // Not even a warning may be reported; the recorded messages are printed if any appear.
        EXPECT_TRUE(pdf.calls.empty()) << pdf.messages.join(u'\n').toStdString();
        EXPECT_TRUE(test::pdfText(path("out.pdf"), 1).contains(QStringLiteral("Stamped 42")))
            << test::pdfText(path("out.pdf"), 1).toStdString();
    }
}

TEST_F(Document, PagesStampedOutOfOrderAreEachBalanced)
{
    // Pages are measured ahead in batches; stamping them in any order, with
    // filters of every kind, must find each page's own nesting.
    std::vector<FixturePage> pages(70);
    // Index i is page i + 1. Odd i, which are the even pages such as page 2, leave two q and a
    // clip open. Even i, such as page 1, restore twice too often and then scale by 0.5 from (300,
    // 300). Neighbouring pages therefore differ, and a nesting taken from the wrong page misplaces
    // the stamp.
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i].content = i % 2 ? QStringLiteral("q 4 0 0 4 0 0 cm q 0 0 2 2 re W n")
                                 : QStringLiteral("Q Q 0.5 0 0 0.5 300 300 cm");
    ASSERT_TRUE(test::makePdf(path("plain.pdf"), pages));
    // Page 36's content in a filter the workers leave to the main thread.
    writeWithHexContent(path("plain.pdf"), 35, "7120342030203020342030203020636d>", path("in.pdf"));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 70);
    // Pages 70 and 2 carry the q-opening content, pages 1, 35 and 69 the over-restoring one, and
    // page 36 the hex-filtered stream. Stamping jumps between both ends of the document and around
    // page 36.
    const int order[] = {70, 1, 36, 35, 2, 69};
    for (int page : order)
        stamp(pdf, page, QStringLiteral("P%1").arg(page));
    ASSERT_TRUE(pdf.CloseFile());
    // No report at all: the hex-filtered page must be handled without a warning.
    EXPECT_TRUE(pdf.calls.empty());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    for (int page : order) {
        SCOPED_TRACE(page);
        expectRedSquareAt3040(path("out.pdf"), page);
    }
}

TEST_F(Document, NewFontNamesNeverTakeThePagesOwn)
{
    FixturePage page;
    // The page's own font resource is named /Qf1. If the layer gave a stamp font that same key,
    // the page's original text would be drawn in the stamp's font.
    page.fontResource = QStringLiteral("/Qf1");
    page.content = QStringLiteral("BT /Qf1 12 Tf 72 700 Td (Helvetica stays) Tj ET");
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page, page}));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2);
    stamp(pdf, 1, QStringLiteral("Stamp one"));
    stamp(pdf, 2, QStringLiteral("Stamp two"));
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    const QString text = test::pdfText(path("out.pdf"));
    // Two identical pages, each stamped, so the original text must still be extracted once from
    // each.
    EXPECT_EQ(text.count(QStringLiteral("Helvetica stays")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("Stamp one")));
    EXPECT_TRUE(text.contains(QStringLiteral("Stamp two")));
    const QString fonts = test::pdfFonts(path("out.pdf")).join(u'\n');
    // Both the page's own font and the stamp's font must be listed in the output.
    EXPECT_TRUE(fonts.contains(QStringLiteral("Helvetica")));
    EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans")));
}

TEST_F(Document, EncryptedSourceWithEmptyPasswordStaysEncrypted)
{
    ASSERT_TRUE(test::makePdf(path("plain.pdf"), {FixturePage{}}));
    // An empty QString as the user password lets anyone open the file without a password, while
    // the owner password is "owner" and the key is 256 bits.
    ASSERT_EQ(test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"),
                                                     QStringLiteral("256"), QStringLiteral("--"), path("plain.pdf"),
                                                     path("in.pdf")}),
              0);
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    // A non-ASCII title, so the string's encoding and its encryption both have to be right for
    // pdfinfo to show it.
    pdf.SetDocInfo(DynaPDFMBS::DiTitle, QStringLiteral("Numérotée"));
    stamp(pdf, 1, QStringLiteral("Pièce n° 12 — Éléments"));
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(pdf.calls.empty());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    QByteArray info;
    test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--show-encryption"), path("out.pdf")}, &info);
    // qpdf reports revision 6 for AES-256 encryption. The output must keep the source's encryption
    // rather than be written in the clear.
    EXPECT_TRUE(info.contains("R = 6")) << info.constData();
    // New strings are encrypted like the old ones: readers decrypt them.
    test::runTool(QStringLiteral("pdfinfo"), {path("out.pdf")}, &info);
    EXPECT_TRUE(QString::fromUtf8(info).contains(QRegularExpression(QStringLiteral("Title: +Numérotée\n"))))
        << info.constData();
    EXPECT_TRUE(test::pdfText(path("out.pdf")).contains(QStringLiteral("Pièce n° 12 — Éléments")));
    expectRedSquareAt3040(path("out.pdf"));
}

TEST_F(Document, PasswordProtectedSourceFailsThroughTheCallbackAndWritesNothing)
{
    ASSERT_TRUE(test::makePdf(path("plain.pdf"), {FixturePage{}}));
    ASSERT_EQ(test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("secret"),
                                                     QStringLiteral("owner"), QStringLiteral("256"),
                                                     QStringLiteral("--"), path("plain.pdf"), path("in.pdf")}),
              0);
    {
        Recording pdf;
        // The user password is needed here, so opening fails.
        EXPECT_LT(open(pdf, path("in.pdf"), path("out.pdf")), 0);
        // One report only; a second report for the same failed open would make this fail.
        ASSERT_EQ(pdf.calls.size(), 1u) << "one report for one cause";
        EXPECT_EQ(pdf.calls[0].first, DynaPDFMBS::ErrPassword);
        // Nothing can be written after the failed open.
        EXPECT_FALSE(pdf.CloseFile());
    }
    // Checked after the Recording is destroyed, so a file created at close or by the destructor
    // would also be caught.
    EXPECT_FALSE(QFile::exists(path("out.pdf")));
}

TEST_F(Document, MissingSourceFailsThroughTheCallback)
{
    Recording pdf;
    // Creating the output only names it; the other tests show nothing appears on disk before
    // CloseFile.
    ASSERT_TRUE(pdf.CreateNewPDF(path("out.pdf")));
    EXPECT_LT(pdf.OpenImportFile(path("nowhere.pdf")), 0);
    // Exactly one ErrFileOpen report for the missing file.
    EXPECT_EQ(pdf.count(DynaPDFMBS::ErrFileOpen), 1);
    // The message stays available after the callback has returned.
    EXPECT_FALSE(pdf.GetErrorMessage().isEmpty());
}

// A source that is no regular file (a FIFO or a device named like a PDF)
// is refused at once instead of holding the open or the reads for ever; a
// link to a real PDF is read as before.
TEST_F(Document, ASourceThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    // Opening a FIFO for reading blocks until a writer opens it, and /dev/zero never ends. Both
    // must be refused before any such open or read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.pdf")).constData(), 0600), 0);
    for (const QString &source : {path("fifo.pdf"), QStringLiteral("/dev/zero")}) {
        Recording pdf;
        ASSERT_TRUE(pdf.CreateNewPDF(path("out.pdf")));
        EXPECT_LT(pdf.OpenImportFile(source), 0) << source.toStdString();
        EXPECT_EQ(pdf.count(DynaPDFMBS::ErrFileOpen), 1);
        EXPECT_TRUE(pdf.GetErrorMessage().contains(QStringLiteral("not a regular file")))
            << pdf.GetErrorMessage().toStdString();
    }
    ASSERT_TRUE(test::makePdf(path("real.pdf"), {FixturePage{}}));
    // A symbolic link to a regular file must not be taken for a non-regular file.
    ASSERT_TRUE(QFile::link(path("real.pdf"), path("link.pdf")));
    Recording pdf;
    ASSERT_TRUE(pdf.CreateNewPDF(path("out.pdf")));
    // OpenImportFile returns 0 on success and a negative value on failure.
    EXPECT_EQ(pdf.OpenImportFile(path("link.pdf")), 0) << pdf.GetErrorMessage().toStdString();
}

// A source opened through a handle is the file the handle holds, whatever
// has its name by then, read from its start however far the handle has
// read; a handle on no regular file is refused through the callback.
TEST_F(Document, ASourceOpenedThroughAHandleIsThatFile)
{
    ASSERT_TRUE(test::makePdf(path("ours.pdf"), {FixturePage{}, FixturePage{}}));
    ASSERT_TRUE(test::makePdf(path("theirs.pdf"), {FixturePage{}, FixturePage{}, FixturePage{}}));
    const int fd = ::open(QFile::encodeName(path("ours.pdf")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char skipped[16];
    // The handle's offset is now 16. The layer must read from offset 0, or the header would be
    // missed.
    ASSERT_EQ(::read(fd, skipped, sizeof skipped), ssize_t(sizeof skipped));
    // Another program's file takes the name.
    ASSERT_EQ(::rename(QFile::encodeName(path("theirs.pdf")).constData(),
                       QFile::encodeName(path("ours.pdf")).constData()),
              0);
    // The same handle is used twice. The first use must leave it open and still readable from its
    // start for the second.
    for (int again = 0; again < 2; ++again) {
        Recording pdf;
        ASSERT_TRUE(pdf.CreateNewPDF(path("out.pdf")));
        EXPECT_EQ(pdf.OpenImportHandle(fd, path("ours.pdf")), 0) << pdf.GetErrorMessage().toStdString();
        // Two pages, not three: the file behind the handle, not the file behind the name.
        EXPECT_EQ(pdf.GetInPageCount(), 2);
        EXPECT_TRUE(pdf.calls.empty());
    }
    // F_GETFD fails with EBADF on a closed descriptor.
    EXPECT_GE(::fcntl(fd, F_GETFD), 0) << "the caller's handle stays open";
    ::close(fd);

    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // -1 is expected to give EBADF and a directory EISDIR. The one message must include the
    // system's text for that errno.
    for (const auto &[handle, error] : {std::pair{-1, EBADF}, std::pair{folder, EISDIR}}) {
        Recording pdf;
        ASSERT_TRUE(pdf.CreateNewPDF(path("out.pdf")));
        EXPECT_LT(pdf.OpenImportHandle(handle, path("ours.pdf")), 0);
        EXPECT_EQ(pdf.count(DynaPDFMBS::ErrFileOpen), 1);
        ASSERT_EQ(pdf.messages.size(), 1);
        EXPECT_TRUE(pdf.messages[0].contains(QString::fromLocal8Bit(std::strerror(error))))
            << pdf.messages[0].toStdString();
        // Nothing was imported from the refused handle.
        EXPECT_LE(pdf.GetInPageCount(), 0);
    }
    ::close(folder);
}

TEST_F(Document, CreateNewPDFRefusesAMissingFolder)
{
    DynaPDFMBS pdf;
    EXPECT_FALSE(pdf.CreateNewPDF(path("no/such/folder/out.pdf")));
    EXPECT_FALSE(pdf.GetErrorMessage().isEmpty());
    // An existing directory is not a file that can be written.
    EXPECT_FALSE(pdf.CreateNewPDF(dir.path()));
}

TEST_F(Document, NonFiniteNumbersNeverReachTheFile)
{
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {FixturePage{}}));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    ASSERT_TRUE(pdf.EditPage(1));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A valid font first, so that the following failures come from the numbers and not from a
    // missing font.
    ASSERT_GE(pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 10, true, 2), 0);
    EXPECT_LT(pdf.SetFont(QStringLiteral("Liberation Sans"), 0, inf, true, 2), 0);
    EXPECT_FALSE(pdf.Rectangle(nan, 0, 10, 10, DynaPDFMBS::FillOnly));
    EXPECT_FALSE(pdf.DrawCircle(10, 10, inf, DynaPDFMBS::OutlineOnly));
    EXPECT_FALSE(pdf.RotateCoords(nan, 0, 0));
    EXPECT_FALSE(pdf.WriteAngleText(QStringLiteral("x"), 0, -inf, 0, 0, 0));
    EXPECT_FALSE(pdf.SetLineWidth(nan));
    // 1e300 is finite, but it is refused with ErrNumber like the non-finite values. The seven
    // reports counted next are one for each call from the infinite font size to here.
    EXPECT_FALSE(pdf.Rectangle(0, 0, 1e300, 10, DynaPDFMBS::FillOnly));
    EXPECT_EQ(pdf.count(DynaPDFMBS::ErrNumber), 7);
    // A fill mode of 9 is refused, but it is counted after the ErrNumber check and does not affect
    // it.
    EXPECT_FALSE(pdf.Rectangle(0, 0, 10, 10, 9)) << "unknown fill mode";
    // The failures above do not end the page: valid text is still accepted.
    EXPECT_TRUE(pdf.WriteAngleText(QStringLiteral("kept"), 0, 100, 100, 0, 0));
    pdf.EndPage();
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    QByteArray dump;
    // QDF mode with object streams disabled writes the content streams uncompressed, so their
    // bytes can be searched as text.
    test::runTool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                           path("out.pdf"), path("qdf.pdf")});
    QFile qdf(path("qdf.pdf"));
    ASSERT_TRUE(qdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = qdf.readAll().toLower();
    // Lowercase catches every spelling of nan and inf. "e+" catches exponent notation, which PDF
    // number syntax does not allow.
    EXPECT_FALSE(bytes.contains(" nan") || bytes.contains(" inf") || bytes.contains("e+"));
    EXPECT_TRUE(test::pdfText(path("out.pdf")).contains(QStringLiteral("kept")));
}

TEST_F(Document, OperationsOutOfOrderFailWithoutCrashing)
{
    Recording pdf;
    // No document has been created yet.
    EXPECT_FALSE(pdf.EditPage(1));
    EXPECT_FALSE(pdf.Rectangle(0, 0, 1, 1, DynaPDFMBS::FillOnly));
    EXPECT_LT(pdf.GetAnnotCount(), 0);
    EXPECT_FALSE(pdf.CloseFile());
    EXPECT_LT(pdf.ImportPDFFile(1, 1, 1), 0);
    EXPECT_EQ(pdf.GetTextWidth(QStringLiteral("x")), 0.0);
    EXPECT_FALSE(pdf.RestoreGraphicState());
    // Seven calls precede this check, and it asks that at least six of them reported ErrState.
    EXPECT_GE(pdf.count(DynaPDFMBS::ErrState), 6);
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {FixturePage{}}));
    // The failures above leave the object usable for a normal open.
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    // Pages are 1-based and the file has one page, so both 2 and 0 are out of range; each gives
    // one ErrArgument.
    EXPECT_FALSE(pdf.EditPage(2));
    EXPECT_FALSE(pdf.EditPage(0));
    EXPECT_EQ(pdf.count(DynaPDFMBS::ErrArgument), 2);
    // Graphic states left open are closed with the page.
    ASSERT_TRUE(pdf.EditPage(1));
    // Two saves and a rotation are left open, and CloseFile runs without EndPage; qpdf must still
    // accept the output.
    pdf.SaveGraphicState();
    pdf.SaveGraphicState();
    pdf.RotateCoords(45, 100, 100);
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
}

TEST_F(Document, FailedWriteLeavesTheOldFileWhole)
{
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {FixturePage{}, FixturePage{}}));
    // Page 2's content becomes a stream whose filter data is broken.
    writeWithHexContent(path("in.pdf"), 1, "zz not hex>", path("broken.pdf"));
    QFile::remove(path("in.pdf"));
    QFile::rename(path("broken.pdf"), path("in.pdf"));
    // out.pdf already holds three known bytes, so any truncation or partial write would show.
    QFile old(path("out.pdf"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("OLD");
    old.close();
    {
        Recording pdf;
        ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 2);
        pdf.answer = -1; // the user stops at the writing's warning
        EXPECT_FALSE(pdf.CloseFile());
        // ErrDamaged is the warning the -1 answer refuses.
        EXPECT_GT(pdf.count(DynaPDFMBS::ErrDamaged), 0);
    }
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("OLD"));
    // Only in.pdf and out.pdf may remain; broken.pdf was renamed away, so a third file would be
    // leftover temporary output.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
}

TEST_F(Document, InheritedRotationAndDocumentInformation)
{
    FixturePage page;
    page.rotate = 90;
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page}, true));
    Recording pdf;
    ASSERT_TRUE(pdf.CreateNewPDF(path("out.pdf")));
    // Document information is set before anything is imported, and it must survive the import and
    // the writing.
    pdf.SetDocInfo(DynaPDFMBS::DiProducer, QStringLiteral("Quillet"));
    pdf.SetDocInfo(DynaPDFMBS::DiCreator, QStringLiteral("Made with Quillet — numéros"));
    pdf.SetUseVisibleCoords(true);
    pdf.OpenImportFile(path("in.pdf"));
    // Imports the source's page into the new document; 1 is the page count expected back.
    ASSERT_EQ(pdf.ImportPDFFile(1, 1.0, 1.0), 1);
    // The source is closed before editing; the imported page stays editable.
    pdf.CloseImportFile();
    ASSERT_TRUE(pdf.EditPage(1));
    // The rotation of 90 must be read from the imported page, not as 0.
    EXPECT_EQ(pdf.GetOrientation(), 90);
    pdf.EndPage();
    // The page was ended once already; stamp() edits it a second time.
    stamp(pdf, 1, QStringLiteral("x"));
    ASSERT_TRUE(pdf.CloseFile());
    expectRedSquareAt3040(path("out.pdf"));
    QByteArray info;
    test::runTool(QStringLiteral("pdfinfo"), {path("out.pdf")}, &info);
    // A non-ASCII creator string must reach pdfinfo intact.
    EXPECT_TRUE(QString::fromUtf8(info).contains(QStringLiteral("Made with Quillet — numéros")));
    EXPECT_TRUE(QString::fromUtf8(info).contains(QRegularExpression(QStringLiteral("Producer: +Quillet\n"))))
        << info.constData();
}

// Marked-content operators of a page's content, in order, as QPDF's
// tokenizer reads them (BDC, BMC, EMC).
class MarkedContent final : public QPDFObjectHandle::TokenFilter
{
public:
    std::vector<std::string> operators;
    // Only word tokens count. Names and dictionaries given as operands are skipped, and an "EMC"
    // inside a string literal is a string token, not an operator.
    void handleToken(QPDFTokenizer::Token const &token) override
    {
        if (token.getType() == QPDFTokenizer::tt_word
            && (token.getValue() == "BDC" || token.getValue() == "BMC" || token.getValue() == "EMC"))
            operators.push_back(token.getValue());
    }
};

TEST_F(Document, StampIsAPaginationArtifactOfATaggedPage)
{
    FixturePage tagged;
    // The body text is marked content with MCID 0.
    tagged.content = QStringLiteral("/P <</MCID 0>> BDC BT /F1 12 Tf 72 700 Td (Tagged body) Tj ET EMC");
    ASSERT_TRUE(test::makePdf(path("plain.pdf"), {tagged}));
    {
        // A structure tree whose one paragraph is the page's text.
        QPDF pdf;
        pdf.processFile(QFile::encodeName(path("plain.pdf")).constData());
        QPDFObjectHandle page = pdf.getAllPages().at(0);
        QPDFObjectHandle root = pdf.getRoot();
        QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>"));
        QPDFObjectHandle paragraph = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructElem /S /P /K 0 >>"));
        paragraph.replaceKey("/P", tree);
        paragraph.replaceKey("/Pg", page);
        tree.replaceKey("/K", QPDFObjectHandle::newArray({paragraph}));
        // /Nums maps the page's StructParents key 0 to an array indexed by MCID. Appending the
        // paragraph next makes its entry 0, so MCID 0 on this page resolves to that paragraph.
        tree.replaceKey("/ParentTree", QPDFObjectHandle::parse("<< /Nums [0 [] ] >>"));
        tree.getKey("/ParentTree").getKey("/Nums").getArrayItem(1).appendItem(paragraph);
        // Links the page to entry 0 of the parent tree.
        page.replaceKey("/StructParents", QPDFObjectHandle::newInteger(0));
        root.replaceKey("/StructTreeRoot", tree);
        root.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
        const QByteArray out = QFile::encodeName(path("in.pdf"));
        QPDFWriter writer(pdf, out.constData());
        writer.write();
    }
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    stamp(pdf, 1, QStringLiteral("Numbered 12"));
    ASSERT_TRUE(pdf.CloseFile());
    // No report at all, not even a warning.
    EXPECT_TRUE(pdf.calls.empty());
    QString check;
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf"), &check)) << check.toStdString();
    const QString text = test::pdfText(path("out.pdf"));
    EXPECT_TRUE(text.contains(QStringLiteral("Numbered 12"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Tagged body"))) << text.toStdString();
    expectRedSquareAt3040(path("out.pdf"));

    QPDF out;
    out.processFile(QFile::encodeName(path("out.pdf")).constData());
    QPDFObjectHandle page = out.getAllPages().at(0);
    // The structure tree must be kept in the output.
    EXPECT_TRUE(out.getRoot().getKey("/StructTreeRoot").isDictionary());
    // The stamp: its own stream, the last, one artifact inside its q/Q.
    QPDFObjectHandle contents = page.getKey("/Contents");
    ASSERT_TRUE(contents.isArray());
    // The last stream in /Contents is the stamp's. getStreamData returns it decoded.
    const auto data = contents.getArrayItem(contents.getArrayNItems() - 1).getStreamData();
    const std::string stamp(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    // rfind with position 0 only matches at the start, so a result of 0 means the stream begins
    // with this prefix.
    EXPECT_EQ(stamp.rfind("q\n/Artifact <</Type /Pagination>> BDC\n", 0), 0u) << stamp;
    // The 7 characters are "\nEMC\nQ\n", so the stream must end by closing the artifact and then
    // restoring.
    EXPECT_TRUE(stamp.size() > 7 && stamp.compare(stamp.size() - 7, 7, "\nEMC\nQ\n") == 0) << stamp;
    // The whole page: the body's paragraph, then the artifact, each closed.
    MarkedContent marked;
    QPDFPageObjectHelper(page).filterContents(&marked);
    // Body and stamp each open and close their own marked content. A stamp nested inside an
    // unclosed body sequence would read BDC, BDC, EMC, EMC.
    EXPECT_EQ(marked.operators, (std::vector<std::string>{"BDC", "EMC", "BDC", "EMC"}));
}

TEST_F(Document, FlattenKeepsLinksAndDrawsAppearances)
{
    FixturePage page;
    page.content = QString();
    // A link with a URI action, a blue square with /F 4 (Print) and a green square with /F 2
    // (Hidden). Each square's appearance fills its /Rect.
    page.annotations = QStringLiteral(
        "[<< /Type /Annot /Subtype /Link /Rect [100 600 200 620] /Border [0 0 0]"
        "    /A << /S /URI /URI (https://example.org/) >> >>"
        " << /Type /Annot /Subtype /Square /Rect [300 300 350 350] /F 4"
        "    /AP << /N (0 0 1 rg 300 300 50 50 re f) >> >>"
        " << /Type /Annot /Subtype /Square /Rect [400 400 420 420] /F 2"
        "    /AP << /N (0 1 0 rg 400 400 20 20 re f) >> >>]");
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page}));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    EXPECT_EQ(pdf.GetAnnotCount(), 3);
    // Any callback messages are printed if flattening fails.
    ASSERT_TRUE(pdf.FlattenAnnots(0)) << pdf.messages.join(u'\n').toStdString();
    EXPECT_EQ(pdf.GetAnnotCount(), 2) << "the link and the hidden square stay";
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    const QImage image = test::renderPage(path("out.pdf"), 1);
    const auto blue = test::findColour(image, qRgb(0, 0, 255));
    ASSERT_TRUE(blue);
    // The blue square spans 300 to 350, so its centre is at x = 325.
    EXPECT_NEAR(test::toPagePoints(image, blue->centre, 72).x(), 325, 1.5);
    // The hidden square's appearance must not be drawn into the page.
    EXPECT_FALSE(test::findColour(image, qRgb(0, 255, 0)));
    QPDF check;
    check.processFile(QFile::encodeName(path("out.pdf")).constData());
    QPDFObjectHandle firstPage = check.getAllPages().at(0);
    QPDFObjectHandle annots = firstPage.getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    // The link must still be the first remaining annotation.
    EXPECT_TRUE(annots.getArrayItem(0).getKey("/Subtype").isNameAndEquals("/Link"));
}

TEST_F(Document, SplitPiecesHoldTheGivenPages)
{
    std::vector<FixturePage> pages(4);
    const char *names[] = {"first", "second", "third", "fourth"};
    for (int i = 0; i < 4; ++i)
        pages[i].content = QStringLiteral("BT /F1 12 Tf 72 700 Td (Page %1) Tj ET").arg(QLatin1String(names[i]));
    pages[2].rotate = 90;
    ASSERT_TRUE(test::makePdf(path("stamped.pdf"), pages, false));
    Recording split;
    split.SetImportFlags(DynaPDFMBS::ImportFlagsAll);
    // One OpenImportFile serves every piece, so the source must stay open across each CreateNewPDF
    // and CloseFile.
    split.SetUseGlobalImpFiles(true);
    ASSERT_EQ(split.OpenImportFile(path("stamped.pdf")), 0);
    ASSERT_EQ(split.GetInPageCount(), 4);
    struct Piece
    {
        int first, last;
    };
    // Source pages 1 to 3 go to the first file and page 4 to the second.
    const Piece pieces[] = {{1, 3}, {4, 4}};
    for (const Piece &p : pieces) {
        const QString file = path(QStringLiteral("Piece %1.pdf").arg(p.first));
        ASSERT_TRUE(split.CreateNewPDF(file));
        // The first page of a piece is imported on its own; later pages are added by opening a
        // page with Append, filling it and ending it.
        EXPECT_EQ(split.ImportPDFPage(p.first, 1.0, 1.0), 1);
        for (int page = p.first + 1; page <= p.last; ++page) {
            split.Append();
            split.ImportPageEx(page, 1.0, 1.0);
            split.EndPage();
        }
        ASSERT_TRUE(split.CloseFile());
        EXPECT_TRUE(test::qpdfCheck(file));
        EXPECT_EQ(test::pdfPageCount(file), p.last - p.first + 1);
        // A source page's place in its piece is page - first + 1. For example, source page 3 is
        // page 3 of the first piece, and source page 4 is the only page of the second.
        for (int page = p.first; page <= p.last; ++page)
            EXPECT_TRUE(test::pdfText(file, page - p.first + 1).simplified()
                            .contains(QStringLiteral("Page %1").arg(QLatin1String(names[page - 1]))))
                << test::pdfText(file).toStdString();
    }
    EXPECT_TRUE(split.calls.empty());
    // Page 3 of the first piece is the source page that had /Rotate 90.
    const QImage turned = test::renderPage(path("Piece 1.pdf"), 3);
    EXPECT_GT(turned.height(), turned.width() - 200) << "the turned page keeps its rotation";
}

TEST_F(Document, CffOpenTypeFontsEmbedAndExtract)
{
    // A CFF font (.otf, Debian package fonts-urw-base35).
    QUILLET_NEED_FONT(QStringLiteral("Nimbus Sans"));
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {FixturePage{}}));
    Recording pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    ASSERT_TRUE(pdf.EditPage(1));
    // Size 30 makes the glyphs large enough to cover many red pixels.
    ASSERT_GE(pdf.SetFont(QStringLiteral("Nimbus Sans"), 0, 30, true, 2), 0);
    pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
    ASSERT_TRUE(pdf.WriteAngleText(QStringLiteral("Écrit à 12 €"), 0, 50, 100, 0, 0));
    pdf.EndPage();
    ASSERT_TRUE(pdf.CloseFile());
    EXPECT_TRUE(pdf.calls.empty());
    EXPECT_TRUE(test::qpdfCheck(path("out.pdf")));
    EXPECT_TRUE(test::pdfText(path("out.pdf")).contains(QStringLiteral("Écrit à 12 €")));
    const QString fonts = test::pdfFonts(path("out.pdf")).join(u'\n');
    EXPECT_TRUE(fonts.contains(QStringLiteral("NimbusSans"))) << fonts.toStdString();
    // pdffonts reports a CFF-based CID font as "CID Type 0C".
    EXPECT_TRUE(fonts.contains(QStringLiteral("CID Type 0C"))) << fonts.toStdString();
    // The three yes columns are embedded, subset and Unicode map.
    EXPECT_TRUE(fonts.contains(QRegularExpression(QStringLiteral("NimbusSans.*yes +yes +yes")))) << fonts.toStdString();
    const auto red = test::findColour(test::renderPage(path("out.pdf"), 1), qRgb(255, 0, 0));
    ASSERT_TRUE(red);
    EXPECT_GT(red->pixels, 300) << "the glyphs are drawn";
}

} // namespace

namespace {

// A handler that throws, as a failing dialog might.
class ThrowingHandler : public DynaPDFMBS
{
public:
    int calls = 0;
    int Event_Error(int, const QString &, int) override
    {
        ++calls;
        // The throw escapes from inside the layer's own reporting.
        throw std::runtime_error("handler failed");
    }
};

TEST_F(Document, ExceptionsFromHandlersStopAtTheLayer)
{
    ThrowingHandler pdf;
    // Each of the five calls fails and reports once, and none of the exceptions may reach the
    // test.
    EXPECT_NO_THROW({
        EXPECT_FALSE(pdf.EditPage(1));
        EXPECT_FALSE(pdf.Rectangle(std::nan(""), 0, 1, 1, DynaPDFMBS::FillOnly));
        EXPECT_LT(pdf.OpenImportFile(path("missing.pdf")), 0);
        EXPECT_FALSE(pdf.CloseFile());
        EXPECT_EQ(pdf.GetTextHeight(0, QStringLiteral("x")), 0.0);
    });
    // Five calls reached the handler, so the layer kept reporting after the first throw.
    EXPECT_EQ(pdf.calls, 5);
    // The message is still stored even though the handler threw.
    EXPECT_FALSE(pdf.GetErrorMessage().isEmpty());
}

} // namespace
