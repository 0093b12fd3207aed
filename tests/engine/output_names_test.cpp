#include "engine/output_names.h"

#include "support/qstring_printer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

using namespace quillet;

namespace {

struct NameCase
{
    const char *pattern;
    const char *base;
    const char *number;
    const char *name;
};

const NameCase kNames[] = {
    {"Doc #x - #f", "contract.pdf", "12", "Doc 12 - contract.pdf"},
    {"Doc #x - #f", "scan.PDF", "12", "Doc 12 - scan.PDF"},
    {"Doc #x - #f", "photo.jpeg", "12", "Doc 12 - photo.jpeg"},
    {"Doc #x - #f", ".pdf", "12", "Doc 12 - .pdf"},
    {"Fixed name", "contract.pdf", "12", "Fixed name.pdf"},
    {"Doc #x", "a#xb.pdf", "#f", "Doc a#xb.pdf"},     // "#f" from the number: the stem
    {"#f-#x", "a#xb.pdf", "3", "a#xb-3.pdf"},         // "#x" from the stem stays
    {"#x", "pdf", "7", "7"},                          // too short for an extension
    {"#x#x_#f#f", "ab.txt", "1", "11_abab.txt"},
    {"#f", "contract.pdf", "1", "contract.pdf"},
    {"#X #F", "a.pdf", "1", "#X #F.pdf"},             // only the forms written lower case
    {"", "", "", ""},
    // Characters a file system refuses become "_", in the pattern, the
    // number and the stem alike.
    {"Doc #x", "a.pdf", "12/3", "Doc 12_3.pdf"},
    {"Doc #x", "a.pdf", "A:", "Doc A_.pdf"},
    {"#x", "a.pdf", "../../etc/x", ".._.._etc_x.pdf"},
    {"../#x", "a.pdf", "1", ".._1.pdf"},
    {"#x", "a.pdf", "a\\b*c?d\"e<f>g|h\ti", "a_b_c_d_e_f_g_h_i.pdf"},
    {"Piece #x - #f", "report.pdf", "4", "Piece 4 - report.pdf"},
};

TEST(DoNewName, NamesFromThePattern)
{
    for (const NameCase &c : kNames)
        EXPECT_EQ(do_NewName(QString::fromUtf8(c.pattern), QString::fromUtf8(c.base),
                             QString::fromUtf8(c.number))
                      .toStdString(),
                  c.name)
            << "pattern \"" << c.pattern << "\", base \"" << c.base << "\", number \"" << c.number
            << "\"";
}

// ---- names past the file system's limit -----------------------------------

// True when `name` encodes to well-formed UTF-8 that decodes back to it: no
// sequence and no surrogate pair was cut.
bool wellFormed(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i].isHighSurrogate() && (i + 1 >= name.size() || !name[i + 1].isLowSurrogate()))
            return false;
        if (name[i].isLowSurrogate() && (i == 0 || !name[i - 1].isHighSurrogate()))
            return false;
    }
    return QString::fromUtf8(QFile::encodeName(name)) == name;
}

struct LongNameCase
{
    const char *label;
    QString pattern;
    QString base;
    QString number;
    QString expected; // the whole name
};

// Test names and failures show the case by its label.
void PrintTo(const LongNameCase &c, std::ostream *os)
{
    *os << c.label;
}

class LongNames : public ::testing::TestWithParam<LongNameCase>
{
};

TEST_P(LongNames, AreCutWhereTheBaseWasAndKeepTheExtension)
{
    const LongNameCase &c = GetParam();
    const QString name = do_NewName(c.pattern, c.base, c.number);
    EXPECT_LE(fileNameBytes(name), kFileNameMaxBytes);
    EXPECT_TRUE(wellFormed(name));
    EXPECT_EQ(name, c.expected);
}

const QString kA300 = QString(300, QLatin1Char('a'));
const QString kE200 = QString(200, QChar(0x00E9));                     // two bytes each
const QString kClef100 = QString::fromUtf8("\xF0\x9D\x84\x9E").repeated(100); // four bytes, a pair
const QString kAcute130 = QString::fromUtf8("e\xCC\x81").repeated(130);  // e + combining acute

INSTANTIATE_TEST_SUITE_P(
    Table, LongNames,
    ::testing::Values(
        // "12 - " and ".pdf" take 9 bytes: 246 are left for the base.
        LongNameCase{"ascii", "#x - #f", kA300 + ".pdf", "12", "12 - " + kA300.left(246) + ".pdf"},
        LongNameCase{"extensionKeptAsWritten", "#x - #f", kA300 + ".PDF", "12",
                     "12 - " + kA300.left(246) + ".PDF"},
        // Twice the base: each place gets half of what is left.
        LongNameCase{"twice", "#f #x #f", kA300 + ".pdf", "7",
                     kA300.left(124) + " 7 " + kA300.left(124) + ".pdf"},
        // 246 bytes: 123 two-byte characters.
        LongNameCase{"twoByteCharacters", "#x - #f", kE200 + ".pdf", "12", "12 - " + kE200.left(123) + ".pdf"},
        // 246 bytes hold 61 four-byte characters (244 bytes), never half a pair.
        LongNameCase{"surrogatePairs", "#x - #f", kClef100 + ".pdf", "12",
                     "12 - " + kClef100.left(122) + ".pdf"},
        // An accented letter of two characters (3 bytes) is never split: 82
        // of them take 246 bytes.
        LongNameCase{"combiningMarks", "#x - #f", kAcute130 + ".pdf", "12",
                     "12 - " + kAcute130.left(164) + ".pdf"},
        // No base in the pattern: the end of the name before its extension.
        LongNameCase{"noBaseInThePattern", "#x", "a.pdf", kA300, kA300.left(251) + ".pdf"},
        LongNameCase{"fitsAsItIs", "#x - #f", kA300.left(246) + ".pdf", "12",
                     "12 - " + kA300.left(246) + ".pdf"}),
    [](const ::testing::TestParamInfo<LongNameCase> &info) { return std::string(info.param.label); });

TEST(CutToBytes, EndsOnACharacterBoundary)
{
    EXPECT_EQ(cutToBytes(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    EXPECT_EQ(cutToBytes(QStringLiteral("abc"), 2), QStringLiteral("ab"));
    EXPECT_EQ(cutToBytes(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(cutToBytes(QStringLiteral("abc"), -4), QString());
    for (qsizetype bytes = 0; bytes <= 12; ++bytes) {
        const QString cut = cutToBytes(kClef100.left(6) + kE200.left(3), bytes);
        EXPECT_TRUE(wellFormed(cut)) << bytes;
        EXPECT_LE(fileNameBytes(cut), bytes);
        EXPECT_GT(fileNameBytes(cut), bytes - 4) << "no more is cut than one character";
    }
}

TEST(FitFileName, KeepsTheEndItIsTold)
{
    EXPECT_EQ(fitFileName(QStringLiteral("short.pdf"), 4), QStringLiteral("short.pdf"));
    EXPECT_EQ(fitFileName(kA300 + ".pdf", 4), kA300.left(251) + ".pdf");
    EXPECT_EQ(fitFileName(kE200 + "_2024", 5), kE200.left(125) + "_2024");
    EXPECT_EQ(extensionLength(QStringLiteral("a.pdf")), 4);
    EXPECT_EQ(extensionLength(QStringLiteral("a b.c d")), 0);
    EXPECT_EQ(extensionLength(QStringLiteral(".pdf")), 0);
    EXPECT_EQ(extensionLength(QStringLiteral("Pieces 1.1-1.2_2024")), 0);
}

TEST(SafeFileName, KeepsOrdinaryNamesWhole)
{
    for (const char *name : {"Doc 12 - contract.pdf", "Pièce n° 3 (copie).PDF", "a-b.c.d", "日本.pdf"})
        EXPECT_EQ(safeFileName(QString::fromUtf8(name)), QString::fromUtf8(name));
}

TEST(ListWOpdf, RemovesThePdfEndingOfEveryLine)
{
    const struct
    {
        const char *text;
        const char *ending;
        const char *result;
    } rows[] = {
        {"a.pdf\r\nb.PDF\r\nc.txt", "\r\n", "a\r\nb\r\nc.txt"},
        {".pdf", "\r\n", ".pdf"},
        {"x.pdf", "\r\n", "x"},
        {"", "\r\n", ""},
        {"a.pdf\r\n", "\r\n", "a\r\n"},             // a final ending stays
        {"a.pdf\nb.pdf", "\r\n", "a.pdf\nb"},        // another ending joins the lines
        {"a.pdf\nb.Pdf\n\nc.pdfx", "\n", "a\nb\n\nc.pdfx"},
        {"Piece 1 to 3.pdf", "\n", "Piece 1 to 3"},
        {"apdf", "\n", "apdf"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ListWOpdf(QString::fromLatin1(row.text), QString::fromLatin1(row.ending)).toStdString(),
                  row.result)
            << row.text;
    EXPECT_EQ(ListWOpdf("a.pdf" + platformLineEnding() + "b.pdf"), "a" + platformLineEnding() + "b");
}

} // namespace
