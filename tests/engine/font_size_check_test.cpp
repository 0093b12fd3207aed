/*
 * Checks the font-size rule: zeroFontSizeIndex returns the first size slot that is in use but
 * unusable, or -1. taille_nulle shows the message and hands that index to a focus callback. Slot
 * 0, the number's size, is checked before the six line slots. A line slot counts only when its
 * data text is non-empty. Sizes are read in a given locale. The SizeFields fixture builds a real
 * window of seven line edits so focus and selection can be checked after the callback runs.
 */
#include "engine/font_size_check.h"

#include "support/scripted_platform.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace quillet;
using quillet::test::ScriptedPlatform;

namespace {

// A fixed English locale makes "0.5" read the same on any machine.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Fills the slots in order. Any slot beyond the given texts keeps its default value.
StampFieldTexts sizes(std::initializer_list<const char *> texts)
{
    StampFieldTexts result;
    int i = 0;
    for (const char *t : texts)
        result[i++] = QString::fromUtf8(t);
    return result;
}

struct SizeCase
{
    const char *what;
    std::int64_t kind;
    StampFieldTexts data;
    StampFieldTexts size;
    // The index expected from zeroFontSizeIndex, or -1 when every size in use is acceptable.
    int refused; // -1: accepted
};

TEST(ZeroFontSize, FindsTheFirstSizeInUseThatReadsZero)
{
    const StampFieldTexts allLines = sizes({"12", "a", "b", "c", "d", "e", "f"});
    const StampFieldTexts goodSizes = sizes({"12", "10", "10", "10", "10", "10", "10"});
    // From the table: slot 0 is refused even when the number text is empty. A size that is empty,
    // not a number, zero or negative is refused. Kinds 2 and 3 ignore line slots 5 and 6. A line
    // text of one space still counts as in use.
    const SizeCase cases[] = {
        {"all sizes set", 1, allLines, goodSizes, -1},
        {"kind 1, line 3 text, empty size", 1, allLines, sizes({"12", "10", "10", "", "10", "10", "10"}), 3},
        {"kind 1, line 3 empty, size 0", 1, sizes({"12", "a", "b", "", "d", "e", "f"}),
         sizes({"12", "10", "10", "0", "10", "10", "10"}), -1},
        {"kind 2, line 5 text, size 0", 2, allLines, sizes({"12", "10", "10", "10", "10", "0", "0"}), -1},
        {"kind 2, line 4 text, size 0", 2, allLines, sizes({"12", "10", "10", "10", "0", "10", "10"}), 4},
        {"kind 1, line 6 text, size 0", 1, allLines, sizes({"12", "10", "10", "10", "10", "10", "0"}), 6},
        {"number size 0, empty number", 1, sizes({"", "", "", "", "", "", ""}),
         sizes({"0", "", "", "", "", "", ""}), 0},
        {"number size empty", 1, allLines, sizes({"", "10", "10", "10", "10", "10", "10"}), 0},
        {"number size not a number", 1, allLines, sizes({"big", "10", "10", "10", "10", "10", "10"}), 0},
        {"number first, then the lines", 1, allLines, sizes({"0", "0", "0", "0", "0", "0", "0"}), 0},
        {"the first line ends the check", 1, allLines, sizes({"9", "10", "0", "0", "10", "10", "10"}), 2},
        {"0.0 is zero", 1, allLines, sizes({"12", "0.0", "10", "10", "10", "10", "10"}), 1},
        {"0.5 is not", 1, allLines, sizes({"12", "0.5", "10", "10", "10", "10", "10"}), -1},
        {"a negative size cannot be drawn", 1, allLines, sizes({"12", "10", "-10", "10", "10", "10", "10"}), 2},
        {"kind 3 reads like kind 2", 3, allLines, sizes({"12", "10", "10", "10", "10", "0", "0"}), -1},
        {"a blank line counts as text", 1, sizes({"12", " ", "", "", "", "", ""}),
         sizes({"12", "0", "", "", "", "", ""}), 1},
    };
    for (const SizeCase &c : cases)
        EXPECT_EQ(zeroFontSizeIndex(c.data, c.size, c.kind, kEnglish), c.refused) << c.what;
}

// French writes the decimal mark as a comma, so "0,5" is accepted and "0,0" is refused as zero.
TEST(ZeroFontSize, ReadsSizesInTheUsersFormat)
{
    const StampFieldTexts data = sizes({"1", "a", "", "", "", "", ""});
    const QLocale french(QLocale::French, QLocale::France);
    EXPECT_EQ(zeroFontSizeIndex(data, sizes({"12", "0,5", "", "", "", "", ""}), 1, french), -1);
    EXPECT_EQ(zeroFontSizeIndex(data, sizes({"12", "0,0", "", "", "", "", ""}), 1, french), 1);
}

// The size fields of a window, and the focus recipe the main window uses.
class SizeFields : public ::testing::Test
{
protected:
    // The window must be active before the tests start, or setFocus would not move the
    // application's focus widget.
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        for (auto &field : fields) {
            field = new QLineEdit(window.get());
            field->setText("10");
            layout->addWidget(field);
        }
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    StampFieldTexts texts() const
    {
        StampFieldTexts result;
        for (int i = 0; i < 7; ++i)
            result[i] = fields[i]->text();
        return result;
    }

    // Selects from the start of the field for kSizeSelectionLength characters after focusing it.
    void focus(int index)
    {
        fields[index]->setFocus();
        fields[index]->setSelection(0, kSizeSelectionLength);
    }

    std::unique_ptr<QWidget> window;
    // The window is the parent of each edit, so it deletes them. The raw pointers are valid only
    // while the window lives.
    std::array<QLineEdit *, 7> fields{};
    ScriptedPlatform platform;
};

TEST_F(SizeFields, AZeroSizeIsReportedAndItsFieldSelected)
{
    // " 0 " must still read as zero despite the spaces. Field 6's empty size is ignored because
    // its data text is also empty.
    fields[3]->setText(" 0 ");
    fields[6]->setText("");
    const StampFieldTexts data = sizes({"12", "a", "b", "c", "", "", "f"});
    // Focus starts on field 1 so the test can show the callback moves it to field 3.
    fields[1]->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), fields[1]);
    platform.expectMessage("Font size cannot be null!");
    int focused = -1;
    EXPECT_TRUE(taille_nulle(data, texts(), 1,
                             [&](int i) {
                                 focused = i;
                                 focus(i);
                             },
                             platform, kEnglish));
    EXPECT_EQ(focused, 3);
    EXPECT_EQ(fields[3]->selectedText(), " 0 ");
    EXPECT_EQ(fields[3]->selectionStart(), 0);
    EXPECT_EQ(QApplication::focusWidget(), fields[3]);
    EXPECT_EQ(platform.beeps, 0);
}

// Every field holds "10", so there is no message, no callback and no beep, and the call returns
// false.
TEST_F(SizeFields, NothingHappensWhenEverySizeIsSet)
{
    const StampFieldTexts data = sizes({"12", "a", "b", "c", "d", "e", "f"});
    bool called = false;
    EXPECT_FALSE(taille_nulle(data, texts(), 1, [&](int) { called = true; }, platform, kEnglish));
    EXPECT_FALSE(called);
    EXPECT_TRUE(platform.shownTexts.isEmpty());
    EXPECT_EQ(platform.beeps, 0);
}

} // namespace
