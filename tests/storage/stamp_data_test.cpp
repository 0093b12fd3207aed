/*
 * Tests the stamp-data file format through quillet's writeStampData, readStampData, stampDataBytes
 * and listWindowPlacement, writing real files into a temporary folder made for each test. Most
 * tests build a record with sampleRecord, save it in the 36-line user form or the 42-line
 * preferences form, read it back through load or readStampData with a FakeWriteTest answering the
 * destination probe, and compare the two with expectSameStored. Other tests change single lines of
 * those bytes, numbered from 1, to cover older forms, empty and absurd values, files that end
 * early, and lines past the 200000-unit limit, where the reader must apply nothing at all. The
 * save tests check that a refused write, a full disk or a link to a node that is not a regular
 * file leaves the old file and its folder as they were. Every error comes back as "Error : ", the
 * errno number and its strerror text; an empty string means success.
 */
#include "storage/stamp_data.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/read_only_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using quillet::StampData;
using quillet::test::fileBytes;
using quillet::makeColour;
using quillet::test::ReadOnlyFolder;

namespace {

// Uses ASSERT macros, so it must return void; a failed open or short write ends only this helper,
// and the calling test then goes on with whatever the file holds.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Example: "a\nb\n" splits into "a", "b" and "", and the trailing "" is dropped to leave two
// lines. Empty input splits into a single "" and gives no lines. The last element is removed even
// when the expectation fails, so one unterminated line is lost from the result.
QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    EXPECT_TRUE(lines.last().isEmpty()) << "the last line must end with a line end";
    lines.removeLast();
    return lines;
}

// Puts `end` after every line, the last one included, so the result always ends with a line end.
// The tests pass "\r\n" or "\r" here to build the other line-ending forms.
QByteArray joinLines(const QList<QByteArray> &lines, const QByteArray &end = "\n")
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + end;
    return out;
}

// A destination test that records its probe files and answers as told.
struct FakeWriteTest
{
    // Becomes the write test's verdict on every probe, so a test can make an existing folder count
    // as unwritable.
    bool answer = true;
    QStringList probes;
    // The lambda captures `this`, so this object must outlive every reader call that uses the
    // returned function; the fixture member meets that.
    quillet::DestinationWriteTest fn()
    {
        return [this](const QString &probe) {
            probes << probe;
            return answer;
        };
    }
};

// A record with every stored value away from its start value.
StampData sampleRecord(const QString &destination)
{
    // Each value set here differs from a default-built StampData, so a field that is not written
    // or not read back shows up as a mismatch in expectSameStored.
    StampData d;
    quillet::StampSettings &s = d.settings;
    // dataTF is filled from index 1 to 6 and sizeTF from 0 to 6; expectSameStored compares exactly
    // these ranges. The text mixes ASCII with characters that take two and three UTF-8 bytes.
    for (int i = 1; i <= 6; ++i)
        d.dataTF[i] = QStringLiteral("Line %1 é€").arg(i);
    d.dataTF[4].clear(); // an empty line in the middle
    // Gives the sizes "20" down to "14", with "18,5" at index 2 to check that a decimal comma is
    // kept as text.
    for (int i = 0; i <= 6; ++i)
        d.sizeTF[i] = QString::number(20 - i) + (i == 2 ? QStringLiteral(",5") : QString());
    s.color_index = 5;
    s.stamp_color = makeColour(0x12, 0xAB, 0xEF);
    s.pos_H = -2;
    s.pos_V = 1;
    s.stamp_kind = 2;
    s.fl_petit_rond = true;
    s.fl_gd_rond = false;
    s.fl_frame = true;
    s.fl_add = false;
    s.dest_folder = destination;
    s.name_prefix = QStringLiteral("Pièce ");
    s.stamp_angle = -12.345678901234;
    s.inc_option = 2;
    s.fl_all_pages = true;
    s.fl_increment = true;
    s.name_suffix = QStringLiteral(" (copy)");
    s.font_name = QStringLiteral("DejaVu Serif");
    s.fl_display_stampedPDF = false;
    s.sep_name = QStringLiteral("_");
    s.fl_cadre_tr = false;
    s.name_template = QStringLiteral("Doc #x_#f");
    d.panelOpen = false;
    d.x_LTS = -40;
    d.y_LTS = 77;
    d.h_LTS = 333;
    d.geometry = {true, 120, -1500, 480, 640, 913};
    return d;
}

// Compares field by field so that a failure names the value that differs. The six geometry values
// are checked only when `withGeometry` is set, because the user form does not carry them.
void expectSameStored(const StampData &a, const StampData &b, bool withGeometry)
{
    const quillet::StampSettings &x = a.settings;
    const quillet::StampSettings &y = b.settings;
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(a.dataTF[i], b.dataTF[i]) << i;
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(a.sizeTF[i], b.sizeTF[i]) << i;
    EXPECT_EQ(x.color_index, y.color_index);
    EXPECT_EQ(x.stamp_color, y.stamp_color);
    EXPECT_EQ(x.pos_H, y.pos_H);
    EXPECT_EQ(x.pos_V, y.pos_V);
    EXPECT_EQ(x.stamp_kind, y.stamp_kind);
    EXPECT_EQ(x.fl_petit_rond, y.fl_petit_rond);
    EXPECT_EQ(x.fl_gd_rond, y.fl_gd_rond);
    EXPECT_EQ(x.fl_frame, y.fl_frame);
    EXPECT_EQ(x.fl_add, y.fl_add);
    EXPECT_EQ(x.dest_folder, y.dest_folder);
    EXPECT_EQ(x.name_prefix, y.name_prefix);
    // Writing the angle to text and reading it back must give the identical double, so EXPECT_EQ
    // is used here, not a near comparison.
    EXPECT_EQ(x.stamp_angle, y.stamp_angle); // exact: the text reads back to the same double
    EXPECT_EQ(x.inc_option, y.inc_option);
    EXPECT_EQ(x.fl_all_pages, y.fl_all_pages);
    EXPECT_EQ(x.fl_increment, y.fl_increment);
    EXPECT_EQ(x.name_suffix, y.name_suffix);
    EXPECT_EQ(x.font_name, y.font_name);
    EXPECT_EQ(x.fl_display_stampedPDF, y.fl_display_stampedPDF);
    EXPECT_EQ(x.sep_name, y.sep_name);
    EXPECT_EQ(x.fl_cadre_tr, y.fl_cadre_tr);
    EXPECT_EQ(x.name_template, y.name_template);
    EXPECT_EQ(a.panelOpen, b.panelOpen);
    EXPECT_EQ(a.x_LTS, b.x_LTS);
    EXPECT_EQ(a.y_LTS, b.y_LTS);
    EXPECT_EQ(a.h_LTS, b.h_LTS);
    if (withGeometry) {
        EXPECT_EQ(a.geometry.listShown, b.geometry.listShown);
        EXPECT_EQ(a.geometry.listTop, b.geometry.listTop);
        EXPECT_EQ(a.geometry.listLeft, b.geometry.listLeft);
        EXPECT_EQ(a.geometry.listHeight, b.geometry.listHeight);
        EXPECT_EQ(a.geometry.listWidth, b.geometry.listWidth);
        EXPECT_EQ(a.geometry.mainHeightPanelOpen, b.geometry.mainHeightPanelOpen);
    }
}

class StampDataFile : public ::testing::Test
{
protected:
    // Every file a test writes lives in this folder, so each test starts with an empty folder and
    // can count the entries left after a save.
    QTemporaryDir dir;
    FakeWriteTest writeTest;
    QString path(const QString &name = QStringLiteral("data.qllt")) const { return dir.filePath(name); }

    // Reads bytes through a real file into a record that starts from `start`.
    StampData load(const QByteArray &bytes, bool withGeometry, StampData start = StampData())
    {
        // Every call overwrites the same in.qllt. The destination test elsewhere relies on this
        // file existing when it asks about a plain file.
        writeBytes(path(QStringLiteral("in.qllt")), bytes);
        const QString error = quillet::readStampData(path(QStringLiteral("in.qllt")), withGeometry,
                                                     start, writeTest.fn());
        // An error is reported but not fatal here, and the record is returned in whatever state
        // the reader left it.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return start;
    }
};

TEST_F(StampDataFile, RoundTripsBothFormsWithTheirLineCounts)
{
    ASSERT_TRUE(dir.isValid());
    // The same record is saved and read in both forms, so any difference between them shows up as
    // a line count or a field mismatch.
    for (const bool withGeometry : {false, true}) {
        SCOPED_TRACE(withGeometry ? "preferences form" : "user form");
        const StampData written = sampleRecord(dir.path());
        ASSERT_EQ(quillet::writeStampData(path(), written, withGeometry), QString());
        const QList<QByteArray> lines = linesOf(fileBytes(path()));
        ASSERT_EQ(lines.size(), withGeometry ? 42 : 36);
        EXPECT_EQ(lines.last(), "Doc #x_#f");

        writeTest.probes.clear();
        StampData read;
        ASSERT_EQ(quillet::readStampData(path(), withGeometry, read, writeTest.fn()), QString());
        expectSameStored(written, read, withGeometry);
        // The destination written is dir.path(), which exists, and the fake answers true. So the
        // reader probes exactly once, with a fixed file name inside that folder, and keeps the
        // folder.
        ASSERT_EQ(writeTest.probes.size(), 1);
        EXPECT_EQ(writeTest.probes[0], QDir(dir.path()).filePath("WQ_test_file.pdf"));
        if (!withGeometry) {
            EXPECT_EQ(read.geometry.mainHeightPanelOpen, 0) << "a user file carries no geometry";
        }
    }
}

// Every text the file stores: the window's fields and the naming texts.
const struct
{
    const char *name;
    // Returns a pointer into the given record, so one table can both read and overwrite the same
    // text in any StampData.
    QString *(*field)(StampData &);
} kTextFields[] = {
    {"dataTF[1]", [](StampData &d) { return &d.dataTF[1]; }},
    {"dataTF[2]", [](StampData &d) { return &d.dataTF[2]; }},
    {"dataTF[3]", [](StampData &d) { return &d.dataTF[3]; }},
    {"dataTF[4]", [](StampData &d) { return &d.dataTF[4]; }},
    {"dataTF[5]", [](StampData &d) { return &d.dataTF[5]; }},
    {"dataTF[6]", [](StampData &d) { return &d.dataTF[6]; }},
    {"sizeTF[0]", [](StampData &d) { return &d.sizeTF[0]; }},
    {"sizeTF[1]", [](StampData &d) { return &d.sizeTF[1]; }},
    {"sizeTF[2]", [](StampData &d) { return &d.sizeTF[2]; }},
    {"sizeTF[3]", [](StampData &d) { return &d.sizeTF[3]; }},
    {"sizeTF[4]", [](StampData &d) { return &d.sizeTF[4]; }},
    {"sizeTF[5]", [](StampData &d) { return &d.sizeTF[5]; }},
    {"sizeTF[6]", [](StampData &d) { return &d.sizeTF[6]; }},
    {"name_prefix", [](StampData &d) { return &d.settings.name_prefix; }},
    {"name_suffix", [](StampData &d) { return &d.settings.name_suffix; }},
    {"font_name", [](StampData &d) { return &d.settings.font_name; }},
    {"sep_name", [](StampData &d) { return &d.settings.sep_name; }},
    {"name_template", [](StampData &d) { return &d.settings.name_template; }},
};

// The sample with every text replaced by one of `length` UTF-16 units made of
// `unit`, each field told apart by its first letter. A text ending in a
// character outside the Basic Multilingual Plane keeps that pair whole.
StampData recordWithTexts(qsizetype length, const QString &unit, const QString &ending = QString())
{
    // The 18 entries of kTextFields get the letters 'A' to 'R' in order, which keeps any two
    // equal-length texts apart.
    StampData d = sampleRecord(QString());
    char letter = 'A';
    for (const auto &f : kTextFields) {
        QString text = QString(QLatin1Char(letter++));
        // Adds whole units only while the ending still fits, so a two-unit character is never
        // split. For "OutsideTheBmpAtTheOldLimit": 1 letter + 998 "x" + 2 ending units = 1001. If
        // the units cannot reach `length` exactly, the expectation below fails.
        while (text.size() + unit.size() + ending.size() <= length)
            text += unit;
        text += ending;
        EXPECT_EQ(text.size(), length) << f.name;
        *f.field(d) = text;
    }
    return d;
}

// A text of any length comes back whole, and a saved file saved again after
// loading it is the same file byte for byte.
struct LongText
{
    const char *name;
    qsizetype length;
    const char16_t *unit;
    const char16_t *ending;
};

// gtest calls this to name a parameter in its output, and it prints only the case name instead of
// the whole struct.
void PrintTo(const LongText &c, std::ostream *os)
{
    *os << c.name;
}

class StampDataLongText : public StampDataFile, public ::testing::WithParamInterface<LongText>
{
};

TEST_P(StampDataLongText, ComesBackWholeAndSavesTheSameBytes)
{
    // "OutsideTheBmpEverywhere" gives 1 letter + 5000 pairs = 10001 units.
    // "FullFieldsOfThreeByteCharacters" gives 1 + 32766 euro signs = 32767 units, each of three
    // UTF-8 bytes.
    const LongText &c = GetParam();
    for (const bool withGeometry : {false, true}) {
        SCOPED_TRACE(withGeometry ? "preferences form" : "user form");
        const StampData written = recordWithTexts(c.length, QString::fromUtf16(c.unit),
                                                  QString::fromUtf16(c.ending));
        ASSERT_EQ(quillet::writeStampData(path(), written, withGeometry), QString());
        const QByteArray saved = fileBytes(path());
        ASSERT_EQ(linesOf(saved).size(), withGeometry ? 42 : 36);

        StampData read;
        ASSERT_EQ(quillet::readStampData(path(), withGeometry, read, writeTest.fn()), QString());
        // Compared apart, so that a failure names the field and not its text.
        StampData writtenRest = written;
        // These are copies, so the texts can be cleared after their own check and the remaining
        // values compared in full without the texts being repeated in a failure message.
        StampData readRest = read;
        for (const auto &f : kTextFields) {
            const QString &got = *f.field(readRest);
            EXPECT_TRUE(got == *f.field(writtenRest))
                << f.name << ": " << got.size() << " units read back, " << c.length << " saved";
            f.field(readRest)->clear();
            f.field(writtenRest)->clear();
        }
        expectSameStored(writtenRest, readRest, withGeometry);

        // Saving the loaded record must give `saved` byte for byte. A reader that changed any
        // text, even by one unit, would make the two files differ.
        ASSERT_EQ(quillet::writeStampData(path(QStringLiteral("again.qllt")), read, withGeometry),
                  QString());
        EXPECT_TRUE(fileBytes(path(QStringLiteral("again.qllt"))) == saved)
            << "save, load, save gives other bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, StampDataLongText,
    ::testing::Values(LongText{"Chars1000", 1000, u"x", u""},
                      LongText{"Chars1001", 1001, u"x", u""},
                      LongText{"Chars10000", 10000, u"x", u""},
                      // 999 units, then a pair across the thousandth unit.
                      LongText{"OutsideTheBmpAtTheOldLimit", 1001, u"x", u"\U0001F642"},
                      LongText{"OutsideTheBmpEverywhere", 10001, u"\U0001F642", u""},
                      LongText{"FullFieldsOfThreeByteCharacters", 32767, u"\u20AC", u""}),
    [](const ::testing::TestParamInfo<LongText> &info) { return std::string(info.param.name); });

// The limits as the README gives them, numbers here rather than the
// product's constants, so that a change of those shows.
constexpr qsizetype kLimit = 200000;
// Ties the test's number to the product's constant, so a change to either one stops the build.
static_assert(quillet::stampdata::kMaxLineLength == kLimit);
// 42 lines of three bytes a unit, each with its CRLF, and a byte-order mark.
constexpr qint64 kFileSizeBound = 42 * (3 * 200000 + 2) + 3;
// Worked: 3 × 200000 + 2 = 600002 bytes a line, × 42 = 25200084, + 3 = 25200087 bytes.
static_assert(quillet::stampdata::kMaxFileSize == kFileSizeBound);
// This is the exact text every refused over-long save or load must return: the EFBIG number, then
// its strerror text in the local encoding.
const QString kEfbig =
    QStringLiteral("Error : %1 ").arg(EFBIG) + QString::fromLocal8Bit(std::strerror(EFBIG));

// Every stored text at the longest line the file holds, in characters of
// one, two, three and four UTF-8 bytes: what a window at its fullest holds
// saves, loads back whole and saves to the same bytes. One unit more in any
// one of them is refused by the writer, which leaves the old file whole,
// and by the reader, which then applies nothing at all.
class StampDataAtTheLimit : public StampDataLongText
{
};

TEST_P(StampDataAtTheLimit, SavesAndLoadsAtTheLimitAndRefusesOneUnitMore)
{
    const LongText &c = GetParam();
    // "FourBytes" reaches exactly 200000 units: 1 letter + 99999 pairs + 1 "x". Every other case
    // is 1 letter + 199999 units.
    const StampData full = recordWithTexts(c.length, QString::fromUtf16(c.unit),
                                           QString::fromUtf16(c.ending));
    for (const bool withGeometry : {false, true}) {
        SCOPED_TRACE(withGeometry ? "preferences form" : "user form");
        ASSERT_EQ(quillet::writeStampData(path(), full, withGeometry), QString());
        const QByteArray saved = fileBytes(path());
        // For "ThreeBytes", each text line is 1 + 199999 × 3 = 599998 bytes, which stays under the
        // per-line share of kMaxFileSize.
        EXPECT_LE(saved.size(), quillet::stampdata::kMaxFileSize);
        StampData read;
        ASSERT_EQ(quillet::readStampData(path(), withGeometry, read, writeTest.fn()), QString());
        for (const auto &f : kTextFields)
            EXPECT_EQ(f.field(read)->size(), kLimit) << f.name;
        ASSERT_EQ(quillet::writeStampData(path(QStringLiteral("again.qllt")), read, withGeometry),
                  QString());
        EXPECT_TRUE(fileBytes(path(QStringLiteral("again.qllt"))) == saved)
            << "save, load, save gives other bytes";

        // Hidden entries are listed too, so a temporary file left by a refused save is counted
        // even if its name starts with a dot.
        const auto entries = [this] {
            return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        const QStringList entriesBefore = entries();
        for (const auto &f : kTextFields) {
            SCOPED_TRACE(f.name);
            StampData over = full;
            *f.field(over) += u'x';
            // One more unit gives 200001 in a single field. The writer must refuse before it
            // touches the old file, which is checked right after.
            EXPECT_EQ(quillet::writeStampData(path(), over, withGeometry), kEfbig);
            EXPECT_TRUE(fileBytes(path()) == saved) << "the old file stays whole";
        }
        EXPECT_EQ(entries(), entriesBefore) << "no temporary file is left";

        // The same file with its first line one unit longer.
        QByteArray longer = saved;
        // Putting an 'x' in front of the first line makes it 200001 units while every other line
        // stays the same, so only that line's length can cause the refusal.
        longer.insert(0, 'x');
        writeBytes(path(QStringLiteral("over.qllt")), longer);
        StampData start = sampleRecord(QString());
        const StampData before = start;
        EXPECT_EQ(quillet::readStampData(path(QStringLiteral("over.qllt")), withGeometry, start,
                                         writeTest.fn()),
                  kEfbig);
        // panelOpen and geometry are copied back and so left out of the comparison;
        // expectSameStored then shows that no other value of `start` was changed by the refused
        // read.
        start.panelOpen = before.panelOpen;
        start.geometry = before.geometry;
        expectSameStored(before, start, withGeometry);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Characters, StampDataAtTheLimit,
    ::testing::Values(LongText{"OneByte", kLimit, u"x", u""},
                      LongText{"TwoBytes", kLimit, u"\u00E9", u""},
                      LongText{"ThreeBytes", kLimit, u"\u20AC", u""},
                      // Two units a character; the field's letter and one
                      // "x" make the length even.
                      LongText{"FourBytes", kLimit, u"\U0001F642", u"x"}),
    [](const ::testing::TestParamInfo<LongText> &info) { return std::string(info.param.name); });

// A line break in a text value (pasted, or set by code) is saved as one
// blank: the file keeps its line count, and every other value comes back.
TEST_F(StampDataFile, ALineBreakInAValueIsSavedAsABlank)
{
    const struct
    {
        const char *name;
        QString *(*field)(StampData &);
    } fields[] = {
        {"dataTF[1]", [](StampData &d) { return &d.dataTF[1]; }},
        {"dataTF[4]", [](StampData &d) { return &d.dataTF[4]; }},
        {"dataTF[6]", [](StampData &d) { return &d.dataTF[6]; }},
        {"sizeTF[3]", [](StampData &d) { return &d.sizeTF[3]; }},
        {"name_prefix", [](StampData &d) { return &d.settings.name_prefix; }},
        {"name_suffix", [](StampData &d) { return &d.settings.name_suffix; }},
        {"font_name", [](StampData &d) { return &d.settings.font_name; }},
        {"sep_name", [](StampData &d) { return &d.settings.sep_name; }},
        {"name_template", [](StampData &d) { return &d.settings.name_template; }},
    };
    // Each break is saved as blanks in place, one blank for "\n", "\r\n" or "\r", and two for
    // "\n\n", so the line count stays at 36 or 42.
    for (const char *lineBreak : {"\n", "\r\n", "\r", "\n\n"}) {
        for (const auto &f : fields) {
            for (const bool withGeometry : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + (withGeometry ? ", preferences" : ", user file")
                             + ", break " + QByteArray(lineBreak).toHex().toStdString());
                StampData written = sampleRecord(dir.path());
                *f.field(written) = QStringLiteral("before") + QLatin1String(lineBreak) + QStringLiteral("after");
                ASSERT_EQ(quillet::writeStampData(path(), written, withGeometry), QString());
                EXPECT_EQ(linesOf(fileBytes(path())).size(), withGeometry ? 42 : 36);
                StampData read;
                ASSERT_EQ(quillet::readStampData(path(), withGeometry, read, writeTest.fn()), QString());
                // The expected record is built fresh with the blanks written in, so only the
                // changed field may differ from the sample.
                StampData expected = sampleRecord(dir.path());
                *f.field(expected) = QStringLiteral("before")
                                     + QString(QLatin1String(lineBreak) == QLatin1String("\n\n") ? 2 : 1, u' ')
                                     + QStringLiteral("after");
                expectSameStored(expected, read, withGeometry);
            }
        }
    }
}

TEST_F(StampDataFile, WritesTheExactLines)
{
    StampData d = sampleRecord(QString());
    d.settings.pos_H = -1;
    // stampDataBytes gives the bytes a save would write. The preferences form is used here so that
    // the six geometry lines appear.
    const QByteArray bytes = quillet::stampDataBytes(d, true);
    const QList<QByteArray> expected = {
        "Line 1 \xC3\xA9\xE2\x82\xAC", "Line 2 \xC3\xA9\xE2\x82\xAC", "Line 3 \xC3\xA9\xE2\x82\xAC", "",
        "Line 5 \xC3\xA9\xE2\x82\xAC", "Line 6 \xC3\xA9\xE2\x82\xAC",
        "20", "19", "18,5", "17", "16", "15", "14",
        "5 &h0012ABEF", "-1-5", "2", "1", "0 1", "0", "????", "Pi\xC3\xA8" "ce ",
        "-12.345678901234", "2", "1", "1", " (copy)",
        "1", "120", "-1500", "480", "640", "913",
        "1", "DejaVu Serif", "0", "0", "-40", "77", "333", "_", "0", "Doc #x_#f"};
    EXPECT_EQ(linesOf(bytes), expected);
    EXPECT_FALSE(bytes.contains('\r')) << "line ends of the platform";

    // Start values: the usual look of a fresh file.
    StampData fresh;
    fresh.settings.dest_folder = QStringLiteral("/home/u/Desktop");
    const QList<QByteArray> l = linesOf(quillet::stampDataBytes(fresh, false));
    EXPECT_EQ(l[13], "0 &h00000000");
    EXPECT_EQ(l[14], "0-5");
    EXPECT_EQ(l[17], "1 0");
    EXPECT_EQ(l[19], "/home/u/Desktop");
    EXPECT_EQ(l[21], "0");
    EXPECT_EQ(l[29], "1");
}

TEST_F(StampDataFile, ReadsEveryLineEndingAndAByteOrderMark)
{
    const QList<QByteArray> lines = linesOf(quillet::stampDataBytes(sampleRecord(QString()), false));
    // The "\n" file is the reference, and the reads below must match it whatever their line
    // endings.
    const StampData reference = load(joinLines(lines, "\n"), false);
    EXPECT_EQ(reference.settings.name_template, "Doc #x_#f");
    for (const QByteArray &end : {QByteArray("\r\n"), QByteArray("\r")}) {
        SCOPED_TRACE(end.toHex().toStdString());
        expectSameStored(reference, load(joinLines(lines, end), false), false);
    }
    // A byte-order mark before the first line must not become part of dataTF[1].
    expectSameStored(reference, load("\xEF\xBB\xBF" + joinLines(lines, "\r\n"), false), false);
    // No line end after the last line.
    expectSameStored(reference, load(joinLines(lines, "\r\n").chopped(2), false), false);
}

// Builds a user file from the sample and replaces some of its lines (1-based).
QByteArray userFileWith(std::initializer_list<std::pair<int, QByteArray>> changes)
{
    // The sample is saved in the user form, so the numbers in `changes` follow the 36-line layout:
    // 14 colour, 15 position, 20 destination, 22 angle, 33 h_LTS, 36 name_template.
    QList<QByteArray> lines = linesOf(quillet::stampDataBytes(sampleRecord(QString()), false));
    for (const auto &[number, text] : changes)
        lines[number - 1] = text;
    return joinLines(lines);
}

// Any line of the file one unit past the limit, a number's line as well as
// a text's, refuses the whole file: nothing of it is applied. So does one
// past the lines a record keeps (42, and one more to show there are more),
// in a file that is read without it.
TEST_F(StampDataFile, ALineOnePastTheLimitRefusesTheFileWhereverItIs)
{
    // Six extra lines bring the file to 48. The read just below must succeed, which shows that
    // lines past 42 are ignored while still being checked for length.
    QList<QByteArray> lines = linesOf(quillet::stampDataBytes(sampleRecord(QString()), true));
    ASSERT_EQ(lines.size(), 42);
    for (int extra = 1; extra <= 6; ++extra)
        lines.append("more " + QByteArray::number(extra));
    writeBytes(path(QStringLiteral("more.qllt")), joinLines(lines));
    StampData read;
    ASSERT_EQ(quillet::readStampData(path(QStringLiteral("more.qllt")), true, read, writeTest.fn()),
              QString());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i + 1);
        QList<QByteArray> changed = lines;
        changed[i] = QByteArray(kLimit + 1, '7');
        writeBytes(path(QStringLiteral("over.qllt")), joinLines(changed));
        StampData start;
        const StampData before = start;
        EXPECT_EQ(quillet::readStampData(path(QStringLiteral("over.qllt")), true, start,
                                         writeTest.fn()),
                  kEfbig);
        // `start` is a default record, so even panelOpen and geometry must stay untouched when any
        // line is too long.
        expectSameStored(before, start, true);
    }
}

// Bytes that are not UTF-8 read as one U+FFFD each, three bytes once saved:
// a file of 1.5 MB of them is refused, not loaded into a window that could
// not save it again; a line of them within the limit loads and saves.
TEST_F(StampDataFile, BytesThatAreNotUtf8CountAsTheyWillBeSaved)
{
    // Each 0xFF byte reads as one U+FFFD unit, so this line is 1500000 units, far past 200000, and
    // would take 4500000 bytes once saved.
    writeBytes(path(QStringLiteral("ff.qllt")), QByteArray(1'500'000, '\xFF') + '\n');
    StampData start = sampleRecord(QString());
    const StampData before = start;
    EXPECT_EQ(quillet::readStampData(path(QStringLiteral("ff.qllt")), true, start, writeTest.fn()),
              kEfbig);
    start.panelOpen = before.panelOpen;
    start.geometry = before.geometry;
    expectSameStored(before, start, true);

    QList<QByteArray> lines = linesOf(quillet::stampDataBytes(sampleRecord(QString()), true));
    // 200000 invalid bytes become 200000 units, exactly at the limit. They save as 600000 bytes,
    // and that file must load again.
    lines[0] = QByteArray(kLimit, '\xFF');
    writeBytes(path(QStringLiteral("ff.qllt")), joinLines(lines));
    StampData read;
    ASSERT_EQ(quillet::readStampData(path(QStringLiteral("ff.qllt")), true, read, writeTest.fn()),
              QString());
    EXPECT_EQ(read.dataTF[1], QString(kLimit, QChar(0xFFFD)));
    ASSERT_EQ(quillet::writeStampData(path(), read, true), QString());
    StampData again;
    ASSERT_EQ(quillet::readStampData(path(), true, again, writeTest.fn()), QString());
    expectSameStored(read, again, true);
}

// A long line in a file that another program wrote is read as it stands too.
TEST_F(StampDataFile, ALongLineOfAHandMadeFileIsReadAsItStands)
{
    const QByteArray line = QByteArray(999, 'x') + "\xF0\x9F\x99\x82" + QByteArray(20000, 'y');
    const StampData d = load(userFileWith({{1, line}, {21, line}, {36, line}}), false);
    for (const QString *text : {&d.dataTF[1], &d.settings.name_prefix, &d.settings.name_template})
        EXPECT_TRUE(text->toUtf8() == line) << text->size() << " units read back";
    EXPECT_EQ(d.dataTF[2], QStringLiteral("Line 2 é€")) << "the following lines stay in place";
}

TEST_F(StampDataFile, ReadsTheOlderColourAndPositionForms)
{
    struct Case { QByteArray colourLine; std::int64_t index; quillet::Colour colour; };
    // A bare index chooses a fixed colour, with 5 and 0 giving black. An empty line gives index 0
    // and black. "&h" holds the colour as hex digits and "&c" as six digits.
    const Case colours[] = {
        {"3", 3, makeColour(0, 0, 255)},     {"1", 1, makeColour(255, 0, 0)},
        {"2", 2, makeColour(0, 255, 0)},     {"4", 4, makeColour(122, 122, 122)},
        {"0", 0, makeColour(0, 0, 0)},       {"5", 5, makeColour(0, 0, 0)},
        {"", 0, makeColour(0, 0, 0)},        {"1 &h00FF8000", 1, makeColour(255, 128, 0)},
        {"4 &hFF00FF00 extra", 4, makeColour(0, 255, 0)}, // transparency byte dropped
        {"2 &c0000FF", 2, makeColour(0, 0, 255)},
    };
    for (const Case &c : colours) {
        SCOPED_TRACE(c.colourLine.toStdString());
        const StampData d = load(userFileWith({{14, c.colourLine}}), false);
        EXPECT_EQ(d.settings.color_index, c.index);
        EXPECT_EQ(d.settings.stamp_color, c.colour);
    }

    struct Pos { QByteArray line; std::int64_t posH; };
    // A line ending in "-5" gives pos_H directly. A bare number comes back doubled: "-1" gives -2,
    // "0.5" gives 1, "0.75" gives 1. Text that is no number gives 0.
    const Pos positions[] = {{"2-5", 2}, {"0-5", 0}, {"-1-5", -1}, {"-2-5", -2}, {"1-5", 1},
                             {"-1", -2}, {"1", 2},  {"0.5", 1},    {"", 0},       {"-0.5", -1},
                             {"0.75", 1}, {"x", 0}};
    for (const Pos &p : positions) {
        SCOPED_TRACE(p.line.toStdString());
        EXPECT_EQ(load(userFileWith({{15, p.line}}), false).settings.pos_H, p.posH);
    }
}

TEST_F(StampDataFile, AColourFieldThatIsNoColourKeepsTheColourAndReadsOn)
{
    StampData start;
    start.settings.stamp_color = makeColour(1, 2, 3);
    const StampData d = load(userFileWith({{14, "3 blue"}}), false, start);
    EXPECT_EQ(d.settings.color_index, 3);
    EXPECT_EQ(d.settings.stamp_color, makeColour(1, 2, 3));
    EXPECT_EQ(d.settings.name_template, "Doc #x_#f");
}

TEST_F(StampDataFile, ComparesWholeLinesForFlags)
{
    StampData start;
    start.settings.fl_gd_rond = true;
    start.settings.fl_frame = false;
    // "1 1" with a trailing blank matches none of the four texts.
    StampData d = load(userFileWith({{18, "1 1 "}, {17, "1 "}, {19, ""}, {24, "yes"}}), false, start);
    EXPECT_TRUE(d.settings.fl_gd_rond);
    EXPECT_FALSE(d.settings.fl_frame);
    EXPECT_FALSE(d.settings.fl_petit_rond);
    EXPECT_TRUE(d.settings.fl_add) << "only \"0\" turns it off";
    EXPECT_FALSE(d.settings.fl_all_pages);

    d = load(userFileWith({{18, "1 1"}, {35, ""}, {29, ""}, {30, ""}}), false, start);
    EXPECT_TRUE(d.settings.fl_gd_rond);
    EXPECT_TRUE(d.settings.fl_frame);
    EXPECT_TRUE(d.settings.fl_cadre_tr) << "only \"0\" turns it off";
    EXPECT_TRUE(d.settings.fl_display_stampedPDF) << "an empty line leaves it";
    EXPECT_TRUE(d.panelOpen) << "an empty line means open";
}

TEST_F(StampDataFile, EmptyLinesLeaveOrSetAsTheirLineSays)
{
    StampData start;
    start.settings.name_prefix = QStringLiteral("Keep ");
    start.settings.stamp_angle = 33.0;
    start.settings.inc_option = 1;
    start.settings.pos_V = 1;
    start.settings.font_name = QStringLiteral("Keep Font");
    start.settings.name_suffix = QStringLiteral("gone");
    start.settings.dest_folder = QStringLiteral("/kept/destination");
    start.x_LTS = 1;
    start.y_LTS = 2;
    start.h_LTS = 3;
    // Empty lines for the destination, prefix, angle, inc_option, pos_V, font, x_LTS, y_LTS and
    // h_LTS keep the starting values, while the suffix and template lines set empty text.
    const StampData d = load(userFileWith({{20, ""}, {21, ""}, {22, ""}, {23, ""}, {26, ""}, {27, ""},
                                           {28, ""}, {31, ""}, {32, ""}, {33, ""}, {36, ""}}),
                             false, start);
    EXPECT_EQ(d.settings.name_prefix, "Keep ");
    EXPECT_EQ(d.settings.stamp_angle, 33.0);
    EXPECT_EQ(d.settings.inc_option, 1);
    EXPECT_EQ(d.settings.pos_V, 1);
    EXPECT_EQ(d.settings.font_name, "Keep Font");
    EXPECT_EQ(d.settings.dest_folder, "/kept/destination");
    EXPECT_EQ(d.settings.name_suffix, "") << "the suffix is always set";
    EXPECT_EQ(d.settings.name_template, "") << "a present empty line 36 empties the pattern";
    EXPECT_EQ(d.x_LTS, 1);
    EXPECT_EQ(d.y_LTS, 2);
    EXPECT_EQ(d.h_LTS, 3);
    // An empty destination line never reaches the write test.
    EXPECT_TRUE(writeTest.probes.isEmpty());
}

TEST_F(StampDataFile, FilesThatEndEarly)
{
    const QList<QByteArray> all = linesOf(quillet::stampDataBytes(sampleRecord(QString()), false));
    StampData start;
    start.settings.sep_name = QStringLiteral(" - ");
    start.settings.fl_cadre_tr = true;
    start.settings.name_template = QStringLiteral("Piece  #x - #f");

    // Ends after line 33: the last three keep their values.
    StampData d = load(joinLines(all.mid(0, 33)), false, start);
    EXPECT_EQ(d.settings.sep_name, " - ");
    EXPECT_TRUE(d.settings.fl_cadre_tr);
    EXPECT_EQ(d.settings.name_template, "Piece  #x - #f");
    EXPECT_EQ(d.h_LTS, 333);

    // Ends after line 34: only the separator is read.
    d = load(joinLines(all.mid(0, 34)), false, start);
    EXPECT_EQ(d.settings.sep_name, "_");
    EXPECT_TRUE(d.settings.fl_cadre_tr);
    EXPECT_EQ(d.settings.name_template, "Piece  #x - #f");

    // Ends after line 35: the pattern is made from the prefix and suffix read.
    d = load(joinLines(all.mid(0, 35)), false, start);
    EXPECT_FALSE(d.settings.fl_cadre_tr);
    EXPECT_EQ(d.settings.name_template, QStringLiteral("Pièce #x - #f (copy)"));

    // Ends after line 10: the rest reads as empty lines.
    start.settings.fl_add = false;
    start.settings.fl_petit_rond = true;
    start.settings.fl_all_pages = true;
    start.settings.fl_increment = true;
    start.settings.stamp_kind = 2;
    start.panelOpen = false;
    start.sizeTF[6] = QStringLiteral("99");
    start.dataTF[2] = QStringLiteral("old");
    d = load(joinLines(all.mid(0, 10)), false, start);
    EXPECT_EQ(d.dataTF[2], "Line 2 é€");
    EXPECT_EQ(d.sizeTF[2], "18,5");
    EXPECT_EQ(d.sizeTF[3], "17");
    EXPECT_EQ(d.sizeTF[4], "") << "a size beyond the end empties its field";
    EXPECT_EQ(d.sizeTF[6], "");
    EXPECT_EQ(d.settings.stamp_kind, 0);
    EXPECT_TRUE(d.settings.fl_add);
    EXPECT_FALSE(d.settings.fl_petit_rond);
    EXPECT_FALSE(d.settings.fl_all_pages);
    EXPECT_FALSE(d.settings.fl_increment);
    EXPECT_TRUE(d.panelOpen);
    EXPECT_EQ(d.settings.name_template, "Piece  #x - #f");

    // The preferences form ends early the same way, six lines later.
    const QList<QByteArray> prefs = linesOf(quillet::stampDataBytes(sampleRecord(QString()), true));
    d = load(joinLines(prefs.mid(0, 39)), true, start);
    EXPECT_EQ(d.settings.sep_name, " - ");
    EXPECT_EQ(d.h_LTS, 333);
    EXPECT_EQ(d.geometry.listWidth, 640);
    d = load(joinLines(prefs.mid(0, 41)), true, start);
    EXPECT_EQ(d.settings.name_template, QStringLiteral("Pièce #x - #f (copy)"));
    d = load(joinLines(prefs.mid(0, 30)), true, start);
    EXPECT_EQ(d.geometry.listHeight, 480);
    EXPECT_EQ(d.geometry.listWidth, 0) << "a geometry line beyond the end reads as 0";
    EXPECT_EQ(d.geometry.mainHeightPanelOpen, 0);

    // An empty file.
    d = load(QByteArray(), true, start);
    EXPECT_EQ(d.dataTF[1], "");
    EXPECT_TRUE(d.panelOpen);
    EXPECT_EQ(d.geometry.listHeight, 0);
}

TEST_F(StampDataFile, TheDestinationIsKeptOnlyWhenItIsAWritableFolder)
{
    QTemporaryDir other;
    StampData start;
    start.settings.dest_folder = other.path();

    struct Case { QByteArray line; bool answer; bool kept; int probes; };
    // Native separators are written so the reader must handle them. A destination that is kept
    // comes back as QDir::cleanPath of the folder.
    const QByteArray existing = QDir::toNativeSeparators(dir.path()).toUtf8();
    // The write test is asked only about an existing absolute folder, and then its answer decides.
    // Every other case clears the destination without a probe. in.qllt is the file load has just
    // written, so it exists but is not a folder.
    const Case cases[] = {
        {existing, true, true, 1},
        {existing, false, false, 1},          // the write test refused it
        {existing + "/missing", true, false, 0},
        {"????", true, false, 0},             // written when there is no destination
        {"relative/folder", true, false, 0},
        {dir.filePath("in.qllt").toUtf8(), true, false, 0}, // a file, not a folder
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        writeTest.answer = c.answer;
        writeTest.probes.clear();
        const StampData d = load(userFileWith({{20, c.line}}), false, start);
        EXPECT_EQ(d.settings.dest_folder, c.kept ? QDir::cleanPath(dir.path()) : QString());
        EXPECT_EQ(writeTest.probes.size(), c.probes);
    }
}

TEST_F(StampDataFile, AbsurdValuesAreIgnoredOrBounded)
{
    StampData start;
    start.settings.stamp_angle = 15.0;
    start.sizeTF[0] = QStringLiteral("20");
    start.sizeTF[1] = QStringLiteral("14");
    start.sizeTF[2] = QStringLiteral("12");
    start.sizeTF[3] = QStringLiteral("10");
    start.h_LTS = 500;
    start.x_LTS = 200;
    const QByteArray huge = "99999999999999999999999999";
    const StampData d = load(
        userFileWith({{7, "NaN"}, {8, "-1e308"}, {9, "-4"}, {10, "inf"}, {22, "1e999"},
                      {15, huge + "-5"}, {16, huge}, {23, "-" + huge}, {27, "1e300"},
                      {31, huge}, {33, "-250"}, {1, QByteArray(5000, 'x')}}),
        false, start);
    EXPECT_EQ(d.sizeTF[0], "20");
    EXPECT_EQ(d.sizeTF[1], "14");
    EXPECT_EQ(d.sizeTF[2], "12");
    EXPECT_EQ(d.sizeTF[3], "10");
    EXPECT_EQ(d.sizeTF[4], "16") << "a size that is not absurd is taken";
    EXPECT_TRUE(std::isfinite(d.settings.stamp_angle));
    EXPECT_LT(std::fabs(d.settings.stamp_angle), 360.0) << "an overflowing angle is brought within a turn";
    EXPECT_EQ(d.settings.pos_H, 2147483647);
    EXPECT_EQ(d.settings.stamp_kind, 2147483647);
    EXPECT_EQ(d.settings.inc_option, -2147483648LL);
    EXPECT_EQ(d.h_LTS, 500) << "a negative height is ignored";
    EXPECT_EQ(d.x_LTS, 200);
    EXPECT_TRUE(d.dataTF[1] == QString(5000, u'x')) << "a long line is kept whole";
    EXPECT_EQ(d.settings.name_template, "Doc #x_#f") << "the rest of the file still counts";

    // A huge but finite angle becomes the same rotation within one turn.
    const StampData a = load(userFileWith({{22, "1e308"}}), false);
    EXPECT_TRUE(std::isfinite(a.settings.stamp_angle));
    EXPECT_LT(std::fabs(a.settings.stamp_angle), 360.0);
    // 725.5 is finite, so it is kept as written even though it is more than two turns; only a huge
    // value is reduced. Text that is no number reads as 0.
    EXPECT_EQ(load(userFileWith({{22, "725.5"}}), false).settings.stamp_angle, 725.5);
    EXPECT_EQ(load(userFileWith({{22, "abc"}}), false).settings.stamp_angle, 0.0);

    // Geometry of the preferences.
    const QList<QByteArray> prefs = linesOf(quillet::stampDataBytes(sampleRecord(QString()), true));
    QList<QByteArray> bad = prefs;
    bad[27] = huge;
    bad[28] = "-" + huge;
    bad[29] = "-480";
    bad[30] = "nan";
    bad[31] = "1e12";
    const StampData g = load(joinLines(bad), true);
    EXPECT_EQ(g.geometry.listTop, 0);
    EXPECT_EQ(g.geometry.listLeft, 0);
    EXPECT_EQ(g.geometry.listHeight, 0);
    EXPECT_EQ(g.geometry.listWidth, 0);
    EXPECT_EQ(g.geometry.mainHeightPanelOpen, 0);
    EXPECT_TRUE(g.geometry.listShown);
}

// The window takes any size and draws one above the largest at the largest:
// such a size is saved and comes back as it was typed.
TEST_F(StampDataFile, FontSizesAboveTheLargestComeBackAsTyped)
{
    // Sizes of 1500, 1000.5, 1e308 and 99999 must come back as text even though the absurd-value
    // test refuses "-1e308".
    StampData saved = sampleRecord(QString());
    saved.sizeTF[0] = QStringLiteral("1500");
    saved.sizeTF[1] = QStringLiteral("1000.5");
    saved.sizeTF[2] = QStringLiteral("1e308");
    saved.sizeTF[3] = QStringLiteral("99999");
    ASSERT_EQ(quillet::writeStampData(path(), saved, false), QString());
    StampData start;
    // Every size starts as "12", so a size the reader left untouched would show up as "12" instead
    // of the saved text.
    start.sizeTF.fill(QStringLiteral("12"));
    const QString error = quillet::readStampData(path(), false, start, writeTest.fn());
    ASSERT_EQ(error, QString());
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(start.sizeTF[i], saved.sizeTF[i]) << i;
}

// Where the stored place of the list window puts it back.
struct PlacementCase
{
    const char *name;
    quillet::StampDataGeometry geometry;
    bool resize;
    bool move;
};

void PrintTo(const PlacementCase &c, std::ostream *os)
{
    const quillet::StampDataGeometry &g = c.geometry;
    *os << "left " << g.listLeft << ", top " << g.listTop << ", " << g.listWidth << " x "
        << g.listHeight;
}

class ListWindowPlacement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(ListWindowPlacement, OnlyAChosenPlaceIsApplied)
{
    const PlacementCase &c = GetParam();
    // Per the table below, a positive size within range gives resize. move also needs the window
    // to have been shown, or a top or left that is not 0. {false, 0, 0, …} resizes without moving,
    // and a coordinate or width of 40000 gives neither.
    const quillet::ListWindowPlacement place = quillet::listWindowPlacement(c.geometry);
    EXPECT_EQ(place.resize, c.resize);
    EXPECT_EQ(place.move, c.move);
}

// geometry: shown, top, left, height, width, main window height
INSTANTIATE_TEST_SUITE_P(
    StampDataFile, ListWindowPlacement,
    ::testing::Values(
        PlacementCase{"PlacedByTheUser", {true, 200, 300, 360, 420, 0}, true, true},
        PlacementCase{"PlacedAtTheLeftEdge", {false, 150, 0, 360, 420, 0}, true, true},
        PlacementCase{"PlacedAtTheTopEdge", {false, 0, 80, 360, 420, 0}, true, true},
        PlacementCase{"OnAScreenLeftOfTheMainOne", {false, 40, -1500, 480, 640, 0}, true, true},
        PlacementCase{"NeverShownNorPlaced", {false, 0, 0, 400, 300, 0}, true, false},
        PlacementCase{"NoHeight", {true, 120, 130, 0, 250, 0}, false, false},
        PlacementCase{"NoWidth", {true, 120, 130, 250, 0, 0}, false, false},
        PlacementCase{"BeyondTheWindowSystemsCoordinates", {true, 40000, 50, 300, 200, 0}, false,
                      false},
        PlacementCase{"WiderThanTheWindowSystemAddresses", {true, 0, 0, 300, 40000, 0}, false,
                      false}),
    [](const ::testing::TestParamInfo<PlacementCase> &info) { return std::string(info.param.name); });

TEST_F(StampDataFile, NotAStampDataFile)
{
    // The destination is an existing folder here, so the comparison also covers dest_folder
    // staying the same after a refused read.
    StampData start = sampleRecord(dir.path());
    const StampData before = start;

    // Binary data is refused whole: the user's settings stay as they are.
    static const char binary[] = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\x00\x01stream";
    // `binary` has a NUL byte inside it and its own terminating NUL. QByteArray(binary, sizeof
    // binary - 1) keeps the inner NUL and drops only the terminating one.
    writeBytes(path("doc.pdf"), QByteArray(binary, sizeof binary - 1)); // the NULs included
    QString error = quillet::readStampData(path("doc.pdf"), false, start, writeTest.fn());
    EXPECT_TRUE(error.startsWith("Error : ")) << error.toStdString();
    // Only panelOpen is copied back, so every other value of the record must be untouched by the
    // refused binary file.
    start.panelOpen = before.panelOpen;
    expectSameStored(before, start, false);

    // A text file of another kind loads without harm.
    writeBytes(path("notes.txt"), "Shopping\nmilk\n\n\xFF\xFE broken utf-8\n{\"json\": 1}\n");
    // Read in the preferences form, this text file has far fewer than 42 lines and some invalid
    // UTF-8, yet it still loads, with "Shopping" as dataTF[1].
    error = quillet::readStampData(path("notes.txt"), true, start, writeTest.fn());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(start.dataTF[1], "Shopping");
}

TEST_F(StampDataFile, ReportsReadErrorsWithTheErrorNumber)
{
    StampData d;
    // A missing file reports ENOENT, whose number is 2 in "Error : 2 ".
    const QString error = quillet::readStampData(path("missing.qllt"), false, d, writeTest.fn());
    EXPECT_EQ(error, "Error : 2 " + QString::fromLocal8Bit(std::strerror(ENOENT)));

    // Far too large to be a stamp-data file.
    QFile big(path("big.qllt"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // resize makes a file one byte past kFileSizeBound without writing content, and the reader
    // refuses it by its size with EFBIG, number 27.
    ASSERT_TRUE(big.resize(kFileSizeBound + 1));
    big.close();
    EXPECT_TRUE(quillet::readStampData(path("big.qllt"), false, d, writeTest.fn()).startsWith("Error : 27 "));
}

TEST_F(StampDataFile, AFailedSaveSaysSoAndLeavesTheOldFileWhole)
{
    // The file sits in its own subfolder so that folder can be made read-only and its entries
    // counted on their own.
    const QString sub = dir.filePath("prefs");
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString file = QDir(sub).filePath("QuilletPref");
    const StampData old = sampleRecord(QString());
    ASSERT_EQ(quillet::writeStampData(file, old, true), QString());
    const QByteArray oldBytes = fileBytes(file);

    EXPECT_TRUE(quillet::writeStampData(dir.filePath("no/such/folder/x.qllt"), old, false)
                    .startsWith("Error : "));

    StampData changed = old;
    changed.dataTF[1] = QStringLiteral("new text");
    {
        // When the folder cannot be made read-only the test is skipped before the write is tried.
        ReadOnlyFolder readOnly(sub);
        if (!readOnly.works())
            GTEST_SKIP() << "cannot make a folder read-only here";
        const QString error = quillet::writeStampData(file, changed, true);
        EXPECT_TRUE(error.startsWith("Error : ")) << error.toStdString();
    }
    // The old bytes must survive the refused save, and the listing must show that no temporary or
    // partial file was left beside it.
    EXPECT_EQ(fileBytes(file), oldBytes);
    EXPECT_EQ(QDir(sub).entryList(QDir::Files), QStringList{"QuilletPref"}) << "no half-written file left";
}

// A save on a full disk: the preferences at quit and "Save stamp data"
// alike. The disk fills before the first byte, halfway, or at the last byte.
struct FullDiskSave
{
    const char *name;
    bool withGeometry; // the preferences form
    int room;          // bytes left: -1 half the file, -2 all but its last byte
};

void PrintTo(const FullDiskSave &c, std::ostream *os)
{
    *os << c.name;
}

class StampDataFullDisk : public StampDataFile, public ::testing::WithParamInterface<FullDiskSave>
{
};

TEST_P(StampDataFullDisk, TheSaveFailsWithTheReasonAndTheOldFileStaysWhole)
{
    const FullDiskSave &c = GetParam();
    const QString file = path(QStringLiteral("QuilletPref"));
    const StampData old = sampleRecord(QString());
    ASSERT_EQ(quillet::writeStampData(file, old, c.withGeometry), QString());
    const QByteArray oldBytes = fileBytes(file);

    StampData changed = old;
    changed.dataTF[1] = QStringLiteral("a longer text than the one saved before");
    // `size` is the length of the new file. Example: 1000 bytes gives 500 bytes of room for -1 and
    // 999 for -2, so the disk fills halfway or at the last byte.
    const qint64 size = quillet::stampDataBytes(changed, c.withGeometry).size();
    const qint64 room = c.room == -1 ? size / 2 : c.room == -2 ? size - 1 : c.room;
    // The write runs with `room` bytes allowed and must fail with EFBIG. A status other than 0
    // means the run did not end normally, and childEnd describes how it ended.
    const int status = quillet::test::runWithFileSizeLimit(std::uint64_t(room), [&] {
        EXPECT_EQ(quillet::writeStampData(file, changed, c.withGeometry),
                  "Error : 27 " + QString::fromLocal8Bit(std::strerror(EFBIG)));
    });
    EXPECT_EQ(status, 0) << quillet::test::childEnd(status);
    // After the failure the old file must hold its old bytes, and the folder must hold nothing but
    // that file.
    EXPECT_EQ(fileBytes(file), oldBytes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"QuilletPref"});
}

INSTANTIATE_TEST_SUITE_P(
    Saves, StampDataFullDisk,
    ::testing::Values(FullDiskSave{"PreferencesNoRoom", true, 0},
                      FullDiskSave{"PreferencesHalf", true, -1},
                      FullDiskSave{"PreferencesAllButTheLastByte", true, -2},
                      FullDiskSave{"StampDataNoRoom", false, 0},
                      FullDiskSave{"StampDataHalf", false, -1}),
    [](const ::testing::TestParamInfo<FullDiskSave> &info) { return std::string(info.param.name); });

// A file the user names, or the preferences, kept as a link (a dotfile
// managed elsewhere): the save writes the link's final target, atomically
// beside it, and the link stays a link. Relative, absolute, chained and
// dangling links alike.
struct LinkedSave
{
    const char *name;
    // The links from the saved name on, each pointing at the next; the last
    // points at the target "real/QuilletPref". "abs:" makes a link absolute.
    std::vector<const char *> chain;
    bool targetExists;
};

void PrintTo(const LinkedSave &c, std::ostream *os)
{
    *os << c.name;
}

class StampDataLinkedSave : public StampDataFile, public ::testing::WithParamInterface<LinkedSave>
{
};

TEST_P(StampDataLinkedSave, TheTargetGetsTheNewContentAndTheLinkStays)
{
    const LinkedSave &c = GetParam();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("real")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("links/deeper")));
    const QString target = path(QStringLiteral("real/QuilletPref"));
    if (c.targetExists)
        writeBytes(target, "the older settings\n");

    // Made from the last link back to the first, each to the next.
    QString next = target;
    QStringList links;
    QStringList pointsAt;
    // The links are made from the last to the first, so each new link can point at `next`, the
    // link or target made before it.
    for (auto it = c.chain.rbegin(); it != c.chain.rend(); ++it) {
        QString name = QString::fromLatin1(*it);
        const bool absolute = name.startsWith(QLatin1String("abs:"));
        if (absolute)
            name = name.mid(4);
        const QString link = path(name);
        // A relative link stores its target relative to its own folder, for example
        // "../../real/QuilletPref" for links/deeper/two.
        const QString text = absolute ? next : QFileInfo(link).dir().relativeFilePath(next);
        ASSERT_TRUE(QFile::link(text, link)) << name.toStdString();
        links.prepend(link);
        // symLinkTarget is recorded before the save, so after it each link can be checked to point
        // where it did.
        pointsAt.prepend(QFileInfo(link).symLinkTarget());
        next = link;
    }

    const StampData saved = sampleRecord(QString());
    // The save goes through the first link. The target must get the exact bytes stampDataBytes
    // gives and must be a regular file, not a link.
    EXPECT_EQ(quillet::writeStampData(links.front(), saved, true), QString());
    EXPECT_EQ(fileBytes(target), quillet::stampDataBytes(saved, true));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    for (qsizetype i = 0; i < links.size(); ++i) {
        EXPECT_TRUE(QFileInfo(links[i]).isSymLink()) << links[i].toStdString();
        EXPECT_EQ(QFileInfo(links[i]).symLinkTarget(), pointsAt[i]);
    }
    // Nothing else in either folder: the new file was renamed over the target.
    EXPECT_EQ(QDir(path(QStringLiteral("real"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                             | QDir::Hidden),
              QStringList{"QuilletPref"});

    // And read back through the link.
    StampData read;
    EXPECT_EQ(quillet::readStampData(links.front(), true, read, writeTest.fn()), QString());
    EXPECT_EQ(read.dataTF, saved.dataTF);
}

// ChainOfThree saves through "QuilletPref", a relative link to links/one, which is an absolute
// link to links/deeper/two, which points relatively at real/QuilletPref. The dangling cases have
// no target file before the save.
INSTANTIATE_TEST_SUITE_P(
    Links, StampDataLinkedSave,
    ::testing::Values(LinkedSave{"Relative", {"QuilletPref"}, true},
                      LinkedSave{"Absolute", {"abs:QuilletPref"}, true},
                      LinkedSave{"ChainOfThree", {"QuilletPref", "abs:links/one", "links/deeper/two"}, true},
                      LinkedSave{"DanglingMakesTheTarget", {"QuilletPref"}, false},
                      LinkedSave{"DanglingChain", {"abs:QuilletPref", "links/one"}, false}),
    [](const ::testing::TestParamInfo<LinkedSave> &info) { return std::string(info.param.name); });

// Only a regular file, or a missing one, is written at a link's target: a
// link that ends at a FIFO, a socket or a device leaves that node as it is
// (as root, a settings file linked to /dev/null would otherwise replace
// /dev/null), and the save says why.
namespace {

struct SpecialTarget
{
    const char *name;
    enum Kind { Fifo, Socket, Device } kind;
};

void PrintTo(const SpecialTarget &c, std::ostream *os)
{
    *os << c.name;
}

class StampDataSpecialTarget : public StampDataFile, public ::testing::WithParamInterface<SpecialTarget>
{
};

} // namespace

TEST_P(StampDataSpecialTarget, IsLeftAloneAndTheSaveFails)
{
    const SpecialTarget &c = GetParam();
    const QString target = path(QStringLiteral("node"));
    // The POSIX calls below need the path in the file-system encoding, not as a QString.
    const QByteArray native = QFile::encodeName(target);
    int sock = -1;
    switch (c.kind) {
    case SpecialTarget::Fifo:
        ASSERT_EQ(::mkfifo(native.constData(), 0666), 0);
        break;
    case SpecialTarget::Socket: {
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must also fit the terminating NUL, which the zeroed address{} supplies.
        ASSERT_LT(std::size_t(native.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
        // Binding creates the socket node at `target`. The descriptor is closed at the end of the
        // test.
        ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        break;
    }
    case SpecialTarget::Device:
        // The null device's numbers, made here: harmless if it were replaced.
        if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "a device node cannot be made here: " << std::strerror(errno);
        break;
    }
    struct stat before;
    // lstat records the node itself, so its inode and type can be compared after the save.
    ASSERT_EQ(::lstat(native.constData(), &before), 0);
    const QString link = path(QStringLiteral("QuilletPref"));
    ASSERT_TRUE(QFile::link(target, link));

    // The link ends at a FIFO, socket or device, so the save must fail with EINVAL and a message
    // saying the target is not a regular file.
    const QString error = quillet::writeStampData(link, sampleRecord(QString()), true);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error : %1 ").arg(EINVAL))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("not that of a regular file"))) << error.toStdString();
    struct stat after;
    ASSERT_EQ(::lstat(native.constData(), &after), 0);
    // The same inode and file type show that the node was not replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // QDir::System lists FIFOs, sockets and device nodes, so the two entries are exactly the node
    // and the link.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                         | QDir::System).size(),
              2)
        << "no temporary file is left";
    if (sock >= 0)
        ::close(sock);
}

INSTANTIATE_TEST_SUITE_P(Targets, StampDataSpecialTarget,
                         ::testing::Values(SpecialTarget{"Fifo", SpecialTarget::Fifo},
                                           SpecialTarget{"Socket", SpecialTarget::Socket},
                                           SpecialTarget{"CharacterDevice", SpecialTarget::Device}),
                         [](const ::testing::TestParamInfo<SpecialTarget> &info) {
                             return std::string(info.param.name);
                         });

// What cannot be saved through a link says why in the system's words, and
// changes nothing: a loop of links, a target its owner made read-only.
TEST_F(StampDataFile, ALinkThatCannotBeSavedThroughSaysWhy)
{
    {
        // `a` and `b` point at each other, so following the link never ends, and the system
        // reports ELOOP.
        const QString a = path(QStringLiteral("a"));
        const QString b = path(QStringLiteral("b"));
        ASSERT_TRUE(QFile::link(b, a));
        ASSERT_TRUE(QFile::link(a, b));
        EXPECT_EQ(quillet::writeStampData(a, sampleRecord(QString()), true),
                  QStringLiteral("Error : %1 ").arg(ELOOP) + QString::fromLocal8Bit(std::strerror(ELOOP)));
        // Both links must be unchanged, each still pointing at the other.
        EXPECT_EQ(QFileInfo(a).symLinkTarget(), b);
        EXPECT_EQ(QFileInfo(b).symLinkTarget(), a);
    }
    {
        const QString target = path(QStringLiteral("locked"));
        writeBytes(target, "kept as it is\n");
        // With read permission only, the save through the link is refused with EACCES, and the
        // locked file keeps its bytes.
        ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup));
        const QString link = path(QStringLiteral("QuilletPref"));
        ASSERT_TRUE(QFile::link(target, link));
        EXPECT_EQ(quillet::writeStampData(link, sampleRecord(QString()), true),
                  QStringLiteral("Error : %1 ").arg(EACCES) + QString::fromLocal8Bit(std::strerror(EACCES)));
        EXPECT_EQ(fileBytes(target), "kept as it is\n");
        EXPECT_TRUE(QFileInfo(link).isSymLink());
    }
    // Four entries: the two looping links, the locked file and its link, with no temporary file
    // left beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                         | QDir::System).size(),
              4);
}

} // namespace
