// The document's callbacks: the error dialog, the missing-font rewrite and
// the colour profiles.

#include "core/find_resource_file.h"
#include "pdf/my_dynapdf.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/scripted_platform.h"
#include "tests/support/test_pdfs.h"

#include <gtest/gtest.h>

#include <QFile>

#include <QTemporaryDir>

using namespace quillet;
using quillet::test::ScriptedPlatform;
using Answer = Platform::CautionAnswer;

namespace {

// Type 0 in the cases below gets the error's message and no alternate button, while kWarning with
// the 0x10 bit added still gets the warning's.
constexpr int kWarning = DynaPDFMBS::ErrorTypeWarning;

// Keeps what the callbacks hand to the library instead of acting on it.
class ProbePdf : public MyDynaPDFMBS
{
public:
    using MyDynaPDFMBS::MyDynaPDFMBS;
    // One entry for each ReplaceFont call, holding its arguments as they came.
    std::vector<std::tuple<int, QString, std::int64_t, bool>> replacedFonts;
    std::vector<std::pair<int, QString>> profiles;
    // Returned by ReplaceFont, so a test can see that Event_OnFontNotFound hands back whatever the
    // replacement returns.
    int replaceResult = 7;

    // Records and returns without calling the base class, so no font is really replaced.
    int ReplaceFont(int font, const QString &name, std::int64_t style, bool family) override
    {
        replacedFonts.emplace_back(font, name, style, family);
        return replaceResult;
    }
    // Unlike ReplaceFont, this one forwards to the base class after recording, so the profile is
    // still applied.
    int ReplaceICCProfile(int colorSpace, const QString &file) override
    {
        profiles.emplace_back(colorSpace, file);
        return MyDynaPDFMBS::ReplaceICCProfile(colorSpace, file);
    }
};

// ignoreBefore is put into IgnoreWarnings before the call; result and ignoreAfter are the return
// value and IgnoreWarnings expected after it; message and alternate are the caution's expected
// text and its alternate button label, empty when no dialog or no such button.
struct ErrorCase
{
    const char *name;
    int type;
    bool ignoreBefore;
    std::optional<Answer> press; // nothing: no dialog may appear
    int result;
    bool ignoreAfter;
    const char *message;
    const char *alternate;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class ErrorDialog : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(ErrorDialog, AnswersAndLogsAsTheRulesSay)
{
    const ErrorCase &c = GetParam();
    ScriptedPlatform platform;
    if (c.press)
        platform.expectCaution(*c.press, QString::fromUtf8(c.message));
    MyDynaPDFMBS pdf(platform);
    pdf.IgnoreWarnings = c.ignoreBefore;
    EXPECT_EQ(pdf.Event_Error(-3, QStringLiteral("bad xref"), c.type), c.result);
    EXPECT_EQ(pdf.IgnoreWarnings, c.ignoreAfter);
    // The debug line "code: message" is written in every case, even when no dialog appears.
    ASSERT_EQ(platform.debugLines, QStringList{QStringLiteral("-3: bad xref")});
    // The dialog's explanation repeats the same line the debug log got.
    if (c.press) {
        EXPECT_EQ(platform.explanations, QStringList{QStringLiteral("-3: bad xref")});
        EXPECT_EQ(platform.alternates, QStringList{QString::fromUtf8(c.alternate)});
    } else {
        EXPECT_TRUE(platform.shownTexts.isEmpty());
    }
    platform.verify();
}

const char *const kWarn = "A warning occurred while processing your PDF code.";
const char *const kErr = "An error occurred while processing your PDF code.";

// Pressing the alternate button is what turns IgnoreWarnings on; cancelling returns -1; errors are
// shown even while warnings are ignored, and leave IgnoreWarnings as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorDialog,
    ::testing::Values(
        ErrorCase{"WarningContinue", kWarning, false, Answer::Action, 0, false, kWarn, "Ignore warnings"},
        ErrorCase{"WarningIgnore", kWarning | 0x10, false, Answer::Alternate, 0, true, kWarn, "Ignore warnings"},
        ErrorCase{"WarningCancel", kWarning, false, Answer::Cancel, -1, false, kWarn, "Ignore warnings"},
        ErrorCase{"WarningIgnoredSilently", kWarning, true, std::nullopt, 0, true, "", ""},
        ErrorCase{"ErrorContinue", DynaPDFMBS::ErrorTypeError, false, Answer::Action, 0, false, kErr, ""},
        ErrorCase{"ErrorCancel", 0, false, Answer::Cancel, -1, false, kErr, ""},
        ErrorCase{"ErrorWhileIgnoring", 0, true, Answer::Action, 0, true, kErr, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Ignoring warnings in one document must not carry over: the second document gets a dialog again,
// so two cautions are scripted and three debug lines are logged.
TEST(MyDynaPDF, EachDocumentStartsWithWarningsShown)
{
    ScriptedPlatform platform;
    platform.expectCaution(Answer::Alternate).expectCaution(Answer::Action);
    {
        MyDynaPDFMBS first(platform);
        first.Event_Error(1, QStringLiteral("a"), kWarning);
        first.Event_Error(1, QStringLiteral("b"), kWarning); // silent
    }
    MyDynaPDFMBS second(platform);
    EXPECT_FALSE(second.IgnoreWarnings);
    second.Event_Error(1, QStringLiteral("c"), kWarning);
    EXPECT_EQ(platform.debugLines.size(), 3);
    platform.verify();
}

// The weight sits from bit 20 up. For example, 300 << 20 | 0x35 becomes 0x19000005: the weight 300
// is below 500 so it becomes 400 (400 << 20 is 0x19000000), and of 0x35 only 0x05 is left. Weights
// of 500 and 700 pass unchanged.
TEST(MyDynaPDF, MissingFontBecomesArialWithTheStyleRewritten)
{
    struct Case
    {
        std::int64_t style;
        std::int64_t expected;
    };
    const Case cases[] = {
        {(std::int64_t(300) << 20) | 0x35, 0x19000005},      // light: low bits kept, weight 400
        {0x1, 0x19000001},                                   // no weight: 0 < 500
        {(std::int64_t(500) << 20) | 0x3, (std::int64_t(500) << 20) | 0x3},
        {(std::int64_t(700) << 20) | 0x2, (std::int64_t(700) << 20) | 0x2},
    };
    ScriptedPlatform platform;
    for (const Case &c : cases) {
        // A new document for each case, so replacedFonts holds only this case's call.
        ProbePdf pdf(platform);
        // The replacement is asked for as a family (true), and its result 7 comes from ProbePdf.
        EXPECT_EQ(pdf.Event_OnFontNotFound(4, QStringLiteral("Zapfino"), c.style, 0, false), 7);
        ASSERT_EQ(pdf.replacedFonts.size(), 1u);
        EXPECT_EQ(pdf.replacedFonts[0], std::make_tuple(4, QStringLiteral("Arial"), c.expected, true))
            << std::hex << c.style;
    }
}

// The real replacement: SetFont on an unknown family succeeds only because the callback answers
// it.
TEST(MyDynaPDF, MissingFontIsReplacedByAMetricCompatibleSans)
{
    ScriptedPlatform platform; // no dialog expected
    MyDynaPDFMBS pdf(platform);
    const int handle = pdf.SetFont(QStringLiteral("No Such Font Family"), 0, 10, true, 2);
    ASSERT_GE(handle, 0);
    // Arial's metrics: digits 556/1000 em wide.
    EXPECT_NEAR(pdf.GetTextWidth(QStringLiteral("0")), 5.56, 0.01);
    // The same call fails on a bare DynaPDFMBS, so the success above comes from MyDynaPDFMBS.
    DynaPDFMBS plain; // no callback answer: the font is missing
    EXPECT_LT(plain.SetFont(QStringLiteral("No Such Font Family"), 0, 10, true, 2), 0);
    EXPECT_TRUE(plain.GetErrorMessage().contains(QStringLiteral("No Such Font Family")));
    platform.verify();
}

TEST(MyDynaPDF, ProfilesComeFromTheShippedFiles)
{
    ScriptedPlatform platform;
    // Types 0 to 3 each map to their own shipped file and return 0.
    for (int type = 0; type <= 3; ++type) {
        ProbePdf pdf(platform);
        EXPECT_EQ(pdf.Event_OnReplaceICCProfile(type, 11), 0) << type;
        ASSERT_EQ(pdf.profiles.size(), 1u);
        EXPECT_EQ(pdf.profiles[0].first, 11);
        EXPECT_TRUE(pdf.profiles[0].second.endsWith(MyDynaPDFMBS::ProfileFileName(type)));
    }
    // Any other type returns -1 without calling ReplaceICCProfile at all.
    for (int type : {-1, 4, 99}) {
        ProbePdf pdf(platform);
        EXPECT_EQ(pdf.Event_OnReplaceICCProfile(type, 11), -1);
        EXPECT_TRUE(pdf.profiles.empty());
    }
    platform.verify();
}

TEST(MyDynaPDF, DamagedSourceIsRepairedAfterAWarning)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(test::makePdf(in, {test::FixturePage{}}));
    // Break the cross-reference offsets.
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype xref = bytes.lastIndexOf("startxref");
    // Points startxref at 99999, which is not where the cross-reference table is, so the library
    // must repair the file and warn.
    bytes.replace(xref, 20, "startxref\n99999\n%%EOF");
    file.resize(0);
    file.write(bytes);
    file.close();

    ScriptedPlatform platform;
    // Matches the warning caution; pressing Action lets the repaired import go on.
    platform.expectCaution(Answer::Action, QStringLiteral("A warning occurred"));
    MyDynaPDFMBS pdf(platform);
    ASSERT_TRUE(pdf.CreateNewPDF(dir.filePath(QStringLiteral("out.pdf"))));
    EXPECT_EQ(pdf.OpenImportFile(in), 0);
    EXPECT_EQ(pdf.ImportPDFFile(1, 1.0, 1.0), 1);
    // The explanation shown with the caution mentions the damage.
    EXPECT_TRUE(platform.explanations.value(0).contains(QStringLiteral("damaged")));
    ASSERT_TRUE(pdf.CloseFile());
    // The copy made from the repaired source must pass QPDF's check.
    EXPECT_TRUE(test::qpdfCheck(dir.filePath(QStringLiteral("out.pdf"))));
    platform.verify();

    // Cancelling the warning stops the import.
    ScriptedPlatform stopping;
    stopping.expectCaution(Answer::Cancel);
    // The same damaged file, but this time the warning is cancelled, so both opening and importing
    // return a negative result.
    MyDynaPDFMBS refused(stopping);
    ASSERT_TRUE(refused.CreateNewPDF(dir.filePath(QStringLiteral("out2.pdf"))));
    EXPECT_LT(refused.OpenImportFile(in), 0);
    EXPECT_LT(refused.ImportPDFFile(1, 1.0, 1.0), 0);
    stopping.verify();
}

} // namespace

namespace {

// The CMYK profile is made here: a colour manager must accept it and map
// pure cyan, magenta and black where one expects them.
TEST(ShippedProfiles, CmykProfileWorksInAColourManagedRenderer)
{
    // ProfileFileName(2) must resolve to a shipped file for this test to run at all.
    const QString profile = find_resource_file(MyDynaPDFMBS::ProfileFileName(2));
    ASSERT_FALSE(profile.isEmpty());
    QFile file(profile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QTemporaryDir dir;
    const QString pdfPath = dir.filePath(QStringLiteral("cmyk.pdf"));
    test::PdfWriter pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] "
            "/Resources << /ColorSpace << /CS0 [/ICCBased 4 0 R] >> >> /Contents 5 0 R >>");
    // /N 4: the ICC profile has four components, so sc below takes four values in C M Y K order.
    pdf.addStream("/N 4", bytes);
    // Three 100-wide squares, from left to right: pure cyan, pure magenta and pure black.
    pdf.addStream(QByteArray(), "/CS0 cs 1 0 0 0 sc 0 0 100 100 re f 0 1 0 0 sc 100 0 100 100 re f "
                                "0 0 0 1 sc 200 0 100 100 re f");
    ASSERT_TRUE(test::writePdfFile(pdfPath, pdf.finish()));
    const QImage image = test::renderPage(pdfPath, 1, 18);
    ASSERT_FALSE(image.isNull());
    // The middle row, sampled at 1/6, 1/2 and 5/6 of the width, which are the centres of the three
    // squares on the 300-wide page.
    const int y = image.height() / 2;
    // Each channel may be off by up to 39, leaving room for how the colour manager renders these
    // colours.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
               && std::abs(qBlue(a) - qBlue(b)) < 40;
    };
    EXPECT_TRUE(near(image.pixel(image.width() / 6, y), qRgb(0, 255, 255)));
    EXPECT_TRUE(near(image.pixel(image.width() / 2, y), qRgb(255, 0, 255)));
    EXPECT_TRUE(near(image.pixel(5 * image.width() / 6, y), qRgb(0, 0, 0)));
}

} // namespace
