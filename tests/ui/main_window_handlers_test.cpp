/*
 * Drives the main window's handlers through its widgets and checks the settings they write.
 * Covered are the page-choice checkboxes, the analysis of the document number, the stamp-kind
 * canvases, folding the settings panel and the layout that follows, the colour and position
 * segments, the distance and angle fields, the font menu, and the remaining boxes and buttons. The
 * font tests rely on the fixture's font matcher, which adds " PDF" to a family and refuses the
 * names put in refusedFonts. Dialogs and messages go through the scripted platform.
 */
#include "main_window_test_fixture.h"
#include "support/case_name.h"

#include "pdf/font_matching.h"
#include "pdf/font_metrics.h"
#include "ui/bevel_button.h"
#include "ui/canvas.h"
#include "ui/color_picker.h"
#include "ui/disclosure_triangle.h"
#include "ui/segmented_control.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QGroupBox>
#include <QLabel>
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <QToolButton>

using namespace quillet;

namespace {

// Segment i is taken as the i-th QToolButton child. The ASSERT returns only from this helper, so
// the calling test goes on and fails on its own checks.
void clickSegment(SegmentedControl *control, int index)
{
    auto buttons = control->findChildren<QToolButton *>();
    ASSERT_LT(index, buttons.size());
    QTest::mouseClick(buttons[index], Qt::LeftButton);
}

} // namespace

// ---- page-choice interlock ----------------------------------------------

struct InterlockCase
{
    // Used as the case's printed name and its test name.
    const char *what;
    // These three set the state before the click.
    bool allBefore;
    bool listBefore;
    QString listTextBefore;
    // action: 'A' all pages toggled, 'L' list toggled
    char action;
    // These five are the state expected after the click.
    bool fl_all_pages;
    bool incrementEnabled;
    bool listChecked;
    QString listText;
    bool listEnabled;
};

// Lets gtest print the case by its label instead of its bytes.
void PrintTo(const InterlockCase &c, std::ostream *os)
{
    *os << '"' << c.what << '"';
}

class PageInterlock : public MainWindowTest, public ::testing::WithParamInterface<InterlockCase>
{
};

TEST_P(PageInterlock, KeepsThePageChoicesConsistent)
{
    const InterlockCase &c = GetParam();
    window->CB_all_pages->setChecked(c.allBefore);
    window->CB_que_pages->setChecked(c.listBefore);
    window->TextField1->setText(c.listTextBefore);
    // A single real mouse click, as a user makes it, after the starting state was set in code.
    if (c.action == 'A')
        QTest::mouseClick(window->CB_all_pages, Qt::LeftButton);
    else
        QTest::mouseClick(window->CB_que_pages, Qt::LeftButton);
    EXPECT_EQ(settings().fl_all_pages, c.fl_all_pages);
    EXPECT_EQ(window->CB_all_pages->isChecked(), c.fl_all_pages);
    EXPECT_EQ(window->CB_increment->isEnabled(), c.incrementEnabled);
    EXPECT_EQ(window->CB_que_pages->isChecked(), c.listChecked);
    EXPECT_EQ(window->TextField1->text(), c.listText);
    EXPECT_EQ(window->TextField1->isEnabled(), c.listEnabled);
}

// Worked example, "all on, list on": with the list checked and holding "2-5", clicking "all pages"
// sets fl_all_pages, enables the increment box, unchecks the list, and empties and disables its
// text. Whenever the list is switched off or ends up unchecked, its text becomes "1". Turning the
// list on keeps a text that is not empty ("3>7") and fills an empty one with "1".
INSTANTIATE_TEST_SUITE_P(
    Table, PageInterlock,
    ::testing::Values(
        InterlockCase{"all on, list off", false, false, "1", 'A', true, true, false, "", false},
        InterlockCase{"all on, list on", false, true, "2-5", 'A', true, true, false, "", false},
        InterlockCase{"all off, list off", true, false, "", 'A', false, false, false, "1", false},
        InterlockCase{"list on, all off, empty", false, false, "", 'L', false, false, true, "1", true},
        InterlockCase{"list on, all off, kept", false, false, "3>7", 'L', false, false, true, "3>7",
                      true},
        InterlockCase{"list on, all on", true, false, "", 'L', false, false, true, "1", true},
        InterlockCase{"list off, all off", false, true, "4-6", 'L', false, false, false, "1",
                      false}),
    [](const auto &info) { return quillet::test::caseName(info.param.what); });

// With all pages off, the increment box is disabled, but its check and fl_increment stay set.
TEST_F(MainWindowTest, IncrementKeepsItsValueWhileDisabled)
{
    window->CB_all_pages->setChecked(true);
    window->CB_increment->setChecked(true);
    EXPECT_TRUE(settings().fl_increment);
    window->CB_all_pages->setChecked(false);
    EXPECT_FALSE(window->CB_increment->isEnabled());
    EXPECT_TRUE(window->CB_increment->isChecked());
    EXPECT_TRUE(settings().fl_increment);
}

// ---- two-member document number ---------------------------------------

struct NumberCase
{
    // Text typed into the number field.
    const char *text;
    // Whether the analysis finds two members.
    bool twoMembers;
    // The separator expected, which is the last "." or "-" in the text.
    const char *separator;
};

void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << '"' << c.text << "\" (" << (c.twoMembers ? "two members" : "one member") << ", separator \""
        << c.separator << "\")";
}

class TwoMemberNumber : public MainWindowTest, public ::testing::WithParamInterface<NumberCase>
{
};

TEST_P(TwoMemberNumber, FindsTheLastSeparator)
{
    const NumberCase &c = GetParam();
    // "x" has no separator, so the previous case's analysis is replaced as well.
    window->DataTF(0)->setText(QStringLiteral("x")); // a change, whatever the case's text
    window->DataTF(0)->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(programValues().fl_sub_number, c.twoMembers);
    EXPECT_EQ(programValues().sep_sub_number, QString::fromLatin1(c.separator));
    // Label15 mirrors the number field's text.
    EXPECT_EQ(window->Label15->text(), QString::fromLatin1(c.text));
}

// Worked examples: "1.2-3" splits at its last separator "-", and "1-2.3" at ".". A leading
// separator as in "-5" still counts as two members. "12" and "" have none.
INSTANTIATE_TEST_SUITE_P(Table, TwoMemberNumber,
                         ::testing::Values(NumberCase{"2.3", true, "."}, NumberCase{"A-a", true, "-"},
                                           NumberCase{"1.2-3", true, "-"},
                                           NumberCase{"1-2.3", true, "."},
                                           NumberCase{"-5", true, "-"}, NumberCase{"12", false, ""},
                                           NumberCase{"", false, ""}),
                         [](const auto &info) {
                             // The member suffix is added to the name built from the case's text.
                             return quillet::test::literalCaseName(info.param.text)
                                    + (info.param.twoMembers ? "_two_members" : "_one_member");
                         });

TEST_F(MainWindowTest, StampLinesAndSizesLeaveTheNumberAnalysisAlone)
{
    window->DataTF(0)->setText(QStringLiteral("4-5"));
    window->DataTF(2)->setText(QStringLiteral("a.b"));
    window->SizeTF(0)->setText(QStringLiteral("1.5"));
    EXPECT_TRUE(programValues().fl_sub_number);
    EXPECT_EQ(programValues().sep_sub_number, QStringLiteral("-"));
}

// ---- kind switch --------------------------------------------------------

TEST_F(MainWindowTest, KindSwitchShowsLinesFiveAndSixForKindOneOnly)
{
    openWindow();
    window->DataTF(5)->setText(QStringLiteral("five"));
    window->DataTF(6)->setText(QStringLiteral("six"));
    // A click inside Canvas3 chooses kind 2.
    QTest::mouseClick(window->Canvas3, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(settings().stamp_kind, 2);
    for (int i : {5, 6}) {
        EXPECT_TRUE(window->DataTF(i)->isHidden());
        EXPECT_TRUE(window->SizeTF(i)->isHidden());
    }
    EXPECT_FALSE(window->Label6->isHidden());
    EXPECT_FALSE(window->Label9->isHidden());
    EXPECT_EQ(window->DataTF(3)->placeholderText(), QStringLiteral("Piece n°"));
    EXPECT_EQ(window->DataTF(4)->placeholderText(), QStringLiteral("Page #i/#n"));
    EXPECT_EQ(window->CB_gd_rond->text(), QStringLiteral("transparent"));
    EXPECT_TRUE(window->CB_gd_rond->isChecked()); // fl_gd_rond starts True
    EXPECT_TRUE(window->CB_cadre_tr->isHidden());
    EXPECT_EQ(window->Label11->text(), QStringLiteral("Circles :"));

    QTest::mouseClick(window->Canvas2, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(settings().stamp_kind, 1);
    EXPECT_EQ(window->DataTF(5)->text(), QStringLiteral("five"));
    EXPECT_EQ(window->DataTF(6)->text(), QStringLiteral("six"));
    for (int i : {5, 6}) {
        EXPECT_FALSE(window->DataTF(i)->isHidden());
        EXPECT_FALSE(window->SizeTF(i)->isHidden());
    }
    EXPECT_EQ(window->DataTF(3)->placeholderText(), QStringLiteral("42 Bd du Palais"));
    EXPECT_EQ(window->DataTF(4)->placeholderText(), QStringLiteral("75000 PARIS"));
    EXPECT_EQ(window->CB_gd_rond->text(), QStringLiteral("with frame"));
    EXPECT_FALSE(window->CB_gd_rond->isChecked()); // fl_frame starts False
    // Switching kinds wrote each box into its own field only.
    EXPECT_FALSE(settings().fl_frame);
    EXPECT_TRUE(settings().fl_gd_rond);
}

TEST_F(MainWindowTest, KindReleaseOnTheEdgeOrOffTheCanvasChoosesNothing)
{
    openWindow();
    Canvas *c = window->Canvas3;
    // The points lie on the left, top, right and bottom edges. A release counts only strictly
    // inside the canvas, so the opening's kind 1 stays.
    for (QPoint p : {QPoint(0, 10), QPoint(10, 0), QPoint(c->width(), 10), QPoint(10, c->height())}) {
        window->Canvas3_MouseUp(*c, p.x(), p.y());
        EXPECT_EQ(settings().stamp_kind, 1) << p.x() << "," << p.y();
    }
}

TEST_F(MainWindowTest, AnyKindButOneIsShownAndStoredAsTwo)
{
    for (std::int64_t kind : {0, 3}) {
        settings().stamp_kind = kind;
        window->updateTF();
        EXPECT_EQ(settings().stamp_kind, 2);
        EXPECT_TRUE(window->DataTF(5)->isHidden());
    }
}

TEST_F(MainWindowTest, CircleBoxWritesTheFieldOfTheKindInForce)
{
    openWindow();
    // After opening, kind 1 is in force, so the box writes fl_frame. fl_gd_rond keeps its starting
    // true.
    window->CB_gd_rond->setChecked(true);
    EXPECT_TRUE(settings().fl_frame);
    EXPECT_TRUE(settings().fl_gd_rond);
    settings().stamp_kind = 2;
    window->updateTF(); // shows fl_gd_rond (True): no change, no handler
    // Under kind 2 the same box writes fl_gd_rond only.
    window->CB_gd_rond->setChecked(false);
    EXPECT_FALSE(settings().fl_gd_rond);
    EXPECT_TRUE(settings().fl_frame);
    window->CB_petit_rond->setChecked(true);
    EXPECT_TRUE(settings().fl_petit_rond);
}

// ---- settings panel -----------------------------------------------------

TEST_F(MainWindowTest, FoldingThePanelGivesItsHeightToThePreview)
{
    window->show();
    QApplication::processEvents();
    // Folded: the preview moves up from 420 to 282, and the content height drops from 682 to 544
    // and its minimum from 590 to 452. Each of these changes is the same 138, so the preview keeps
    // its height of 262.
    window->DisclosureTriangle1->setValue(false);
    EXPECT_TRUE(window->GroupBox2->isHidden());
    EXPECT_FALSE(window->Label22->isHidden());
    EXPECT_EQ(window->Canvas1->y(), 282);
    EXPECT_EQ(window->contentHeight(), 544);
    EXPECT_EQ(window->contentMinimumHeight(), 452);
    // 282 + 262 = 544: the preview reaches the bottom of the content.
    EXPECT_EQ(window->Canvas1->y() + window->Canvas1->height(), 544);
    EXPECT_EQ(window->width(), 800);

    window->DisclosureTriangle1->setValue(true);
    EXPECT_FALSE(window->GroupBox2->isHidden());
    EXPECT_TRUE(window->Label22->isHidden());
    EXPECT_EQ(window->Canvas1->y(), 420);
    EXPECT_EQ(window->contentHeight(), 682);
    EXPECT_EQ(window->contentMinimumHeight(), 590);
    EXPECT_EQ(window->Canvas1->height(), 262);
    // Hidden children keep their own visibility through the fold.
    EXPECT_TRUE(window->CheckBoxPDFA->isHidden());
    EXPECT_TRUE(window->CB_cadre_tr->isHidden());
}

TEST_F(MainWindowTest, ClickingTheTriangleFoldsThePanel)
{
    window->show();
    // The panel starts unfolded, so one click folds it.
    QTest::mouseClick(window->DisclosureTriangle1, Qt::LeftButton);
    EXPECT_FALSE(window->DisclosureTriangle1->value());
    EXPECT_EQ(window->contentHeight(), 544);
}

TEST_F(MainWindowTest, ThePreviewFollowsTheWindowHeight)
{
    window->show();
    // The extra height goes to the preview: from y 420 down to 900 gives a height of 480.
    window->setContentHeight(900);
    QApplication::processEvents();
    EXPECT_EQ(window->Canvas1->y(), 420);
    EXPECT_EQ(window->Canvas1->height(), 480);
    EXPECT_EQ(window->Canvas1->width(), 760);
}

// ---- colour and position segments -------------------------------------

TEST_F(MainWindowTest, ColourSegmentsWriteThePresets)
{
    struct Case
    {
        int segment;
        Colour colour;
    };
    // Segment 0 (black) comes last, so the write to the default colour is seen as a change from
    // blue.
    const Case cases[] = {{1, makeColour(255, 0, 0)}, {2, makeColour(0, 255, 0)},
                          {3, makeColour(0, 0, 255)}, {4, makeColour(122, 122, 122)},
                          {0, makeColour(0, 0, 0)}};
    for (const Case &c : cases) {
        clickSegment(window->SegmentedControl1, c.segment);
        EXPECT_EQ(settings().color_index, c.segment);
        EXPECT_EQ(settings().stamp_color, c.colour) << c.segment;
    }
}

TEST_F(MainWindowTest, TheLastColourSegmentAsksForAColour)
{
    settings().stamp_color = makeColour(0, 0, 255);
    settings().color_index = 3;
    QColor offered;
    bool alphaOffered = true;
    window->ColorPicker1->setChooser(
        [&](const QColor &start, bool alpha, const QString &, QWidget *) -> std::optional<QColor> {
            offered = start;
            alphaOffered = alpha;
            return QColor(10, 20, 30, 40);
        });
    clickSegment(window->SegmentedControl1, 5);
    // The dialog starts from the colour in force and offers no alpha. The returned alpha of 40 is
    // dropped from stamp_color.
    EXPECT_EQ(offered, QColor(0, 0, 255));
    EXPECT_FALSE(alphaOffered);
    EXPECT_EQ(settings().color_index, 5);
    EXPECT_EQ(settings().stamp_color, makeColour(10, 20, 30));

    // A cancel leaves both as they were.
    window->ColorPicker1->setChooser(
        [](const QColor &, bool, const QString &, QWidget *) -> std::optional<QColor> {
            return std::nullopt;
        });
    // Segment 2 first, so that the cancel has a known green preset to leave alone. The control
    // still shows segment 5 as selected.
    clickSegment(window->SegmentedControl1, 2);
    clickSegment(window->SegmentedControl1, 5);
    EXPECT_EQ(settings().color_index, 2);
    EXPECT_EQ(settings().stamp_color, makeColour(0, 255, 0));
    EXPECT_EQ(window->SegmentedControl1->selectedSegment(), 5);
}

TEST_F(MainWindowTest, PositionSegmentsWriteThePosition)
{
    for (int segment = 0; segment < 5; ++segment) {
        clickSegment(window->SegmentedControl2, segment);
        // Segments 0 to 4 map to pos_H values -2 to 2.
        EXPECT_EQ(settings().pos_H, segment - 2);
    }
    clickSegment(window->SegmentedControl3, 1);
    EXPECT_EQ(settings().pos_V, 1);
    clickSegment(window->SegmentedControl3, 0);
    EXPECT_EQ(settings().pos_V, 0);
}

TEST_F(MainWindowTest, RefreshClampsIndexesAndSelectsSilently)
{
    openWindow();
    // A stored custom colour must not open the colour dialog on refresh.
    window->ColorPicker1->setChooser([](const QColor &, bool, const QString &, QWidget *)
                                         -> std::optional<QColor> {
        ADD_FAILURE() << "colour dialog opened by a refresh";
        return std::nullopt;
    });
    // Values stored before the refresh, the values expected after it, and the segment each control
    // should then show.
    struct Case
    {
        std::int64_t color, posH, posV;
        std::int64_t colorAfter, posHAfter, posVAfter;
        int seg1, seg2, seg3;
    };
    // Out-of-range values (colour 7 or -1, pos_H -3 or 3, pos_V 2 or -1) are reset to 0, which
    // selects segments 0, 2 and 0. In-range values are kept, and segment = pos_H + 2.
    const Case cases[] = {
        {7, -3, 2, 0, 0, 0, 0, 2, 0},
        {-1, 3, -1, 0, 0, 0, 0, 2, 0},
        {5, -2, 1, 5, -2, 1, 5, 0, 1},
        {4, 2, 0, 4, 2, 0, 4, 4, 0},
    };
    for (const Case &c : cases) {
        // A marker colour that no preset equals, so a rewrite by the refresh would show.
        settings().stamp_color = makeColour(1, 2, 3);
        settings().color_index = c.color;
        settings().pos_H = c.posH;
        settings().pos_V = c.posV;
        window->updateUI();
        EXPECT_EQ(settings().color_index, c.colorAfter);
        EXPECT_EQ(settings().pos_H, c.posHAfter);
        EXPECT_EQ(settings().pos_V, c.posVAfter);
        EXPECT_EQ(window->SegmentedControl1->selectedSegment(), c.seg1);
        EXPECT_EQ(window->SegmentedControl2->selectedSegment(), c.seg2);
        EXPECT_EQ(window->SegmentedControl3->selectedSegment(), c.seg3);
        EXPECT_EQ(settings().stamp_color, makeColour(1, 2, 3)); // never touched
    }
}

TEST_F(MainWindowTest, NoDestinationReadsSelectAFolder)
{
    settings().dest_folder.clear();
    window->updateUI();
    EXPECT_EQ(window->Dest_Label->text(), QStringLiteral("Select a folder"));
    settings().dest_folder = QStringLiteral("/tmp/some/Pieces");
    window->updateUI();
    // Only the folder's last path component is shown.
    EXPECT_EQ(window->Dest_Label->text(), QStringLiteral("Pieces"));
}

// ---- distance and angle ---------------------------------------------------

TEST_F(MainWindowTest, DistanceFieldInPointsOrCentimetres)
{
    struct Case
    {
        const char *text;
        int unit;
        std::int64_t delta;
    };
    // Unit 1 is centimetres, unit 0 points. The number is cut to a whole number toward zero before
    // conversion: "1.5" cm is read as 1 cm, giving 28, and "2" cm is 2 × 72 / 2.54 = 56.69, giving
    // 56. Values are bounded to ±100000, and text that is not a number, "" or "inf" gives 0.
    const Case cases[] = {{"2", 1, 56},      {"127", 1, 3600}, {"-2", 1, -56},  {"", 1, 0},
                          {"1.5", 1, 28},    {"10.9", 0, 10},  {"-3.7", 0, -3}, {"abc", 0, 0},
                          {"1e300", 0, 100000}, {"-1e300", 1, -100000}, {"inf", 0, 0}};
    for (const Case &c : cases) {
        window->PopupMenu1->setCurrentIndex(c.unit);
        window->TextField3->setText(QString::fromLatin1(c.text));
        // Read explicitly after both the unit and the text are set.
        window->updateDelta_Y();
        EXPECT_EQ(settings().delta_Y, c.delta) << c.text << " unit " << c.unit;
    }
    // Changing the unit alone re-reads the text in the new unit.
    window->PopupMenu1->setCurrentIndex(0);
    window->TextField3->setText(QStringLiteral("10"));
    EXPECT_EQ(settings().delta_Y, 10);
    window->PopupMenu1->setCurrentIndex(1);
    // "10" re-read in cm: 10 × 72 / 2.54 = 283.46, giving 283.
    EXPECT_EQ(settings().delta_Y, 283);
}

// A refresh never reads points back as centimetres.
TEST_F(MainWindowTest, RefreshKeepsTheDistanceInTheUnitShown)
{
    openWindow();
    window->PopupMenu1->setCurrentIndex(1);
    window->TextField3->setText(QStringLiteral("2"));
    EXPECT_EQ(settings().delta_Y, 56);
    // Choosing a stamp kind refreshes the field.
    QTest::mouseClick(window->Canvas3, Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_EQ(settings().delta_Y, 56);
    EXPECT_EQ(window->TextField3->text(), QStringLiteral("2"));
    EXPECT_EQ(window->PopupMenu1->currentIndex(), 1);

    // A loaded distance that "cm" cannot show is shown in points.
    settings().delta_Y = 100;
    window->updateTF();
    EXPECT_EQ(settings().delta_Y, 100);
    EXPECT_EQ(window->PopupMenu1->currentIndex(), 0);
    EXPECT_EQ(window->TextField3->text(), QStringLiteral("100"));
}

TEST_F(MainWindowTest, AngleFieldReadsBackTheSameAngle)
{
    for (double angle : {0.0, 30.0, -12.5, 0.1, 1234567.25}) {
        settings().stamp_angle = angle;
        window->updateTF();
        // The trailing space changes the text, so it is parsed again. A value like 1234567.25
        // proves the shown text keeps every digit.
        window->TextField4->setText(window->TextField4->text() + QStringLiteral(" "));
        EXPECT_DOUBLE_EQ(settings().stamp_angle, angle);
    }
    window->TextField4->setText(QStringLiteral("abc"));
    EXPECT_EQ(settings().stamp_angle, 0.0);
    // The field keeps what was typed; only the setting falls to 0.
    EXPECT_EQ(window->TextField4->text(), QStringLiteral("abc"));
    // Read as far as it is a number: never infinite.
    window->TextField4->setText(QStringLiteral("1e999"));
    EXPECT_TRUE(std::isfinite(settings().stamp_angle));
}

// ---- font menu --------------------------------------------------------

TEST_F(MainWindowTest, FontMenuWorksOutThePdfFont)
{
    const QStringList families = quillet::SystemFontFamilies();
    ASSERT_GE(families.size(), 2);
    // Opening selects the row by name. In this fixture the PDF font is the family plus " PDF",
    // with style 400.
    settings().font_name = families[1];
    openWindow();
    EXPECT_EQ(window->PopupMenuFont->currentIndex(), 1);
    EXPECT_EQ(settings().font_pdf, families[1] + QStringLiteral(" PDF"));
    EXPECT_EQ(settings().font_style, 400);

    window->PopupMenuFont->setCurrentIndex(0);
    EXPECT_EQ(settings().font_name, families[0]);
    EXPECT_EQ(settings().font_pdf, families[0] + QStringLiteral(" PDF"));
}

TEST_F(MainWindowTest, RefusedFontFallsBackToTheFormerFont)
{
    const QStringList families = quillet::SystemFontFamilies();
    ASSERT_GE(families.size(), 2);
    settings().font_name = families[0];
    openWindow();
    // The fixture's matcher now refuses this family. Choosing it shows the message and returns the
    // menu to row 0.
    refusedFonts << families[1];
    platform.expectMessage(QStringLiteral("This font can not be used."));
    window->PopupMenuFont->setCurrentIndex(1);
    EXPECT_EQ(window->PopupMenuFont->currentIndex(), 0);
    EXPECT_EQ(settings().font_name, families[0]);
    EXPECT_EQ(settings().font_pdf, families[0] + QStringLiteral(" PDF"));
}

// A font_name without a row (a font this system lacks): the menu shows the
// family the stamp is printed in, never an empty box nor a refused row, and
// font_name stays until a row is chosen.
TEST_F(MainWindowTest, RefusedFontWithFormerFontNotListedShowsTheStampFont)
{
    const QStringList families = quillet::SystemFontFamilies();
    ASSERT_GE(families.size(), 2);
    settings().font_name = QStringLiteral("No Such Font Anywhere");
    openWindow();
    // The family that the stamp's PDF font belongs to is what the menu shows.
    const QString stampFamily = quillet::FamilyOfFont(settings().font_pdf, settings().font_style);
    ASSERT_FALSE(stampFamily.isEmpty());
    EXPECT_EQ(window->PopupMenuFont->currentText(), stampFamily);
    EXPECT_EQ(settings().font_name, QStringLiteral("No Such Font Anywhere"));

    // Picks a row that is not the shown family, so that the refusal concerns another row.
    const int other = families[0] == stampFamily ? 1 : 0;
    refusedFonts << families[other];
    platform.expectMessage(QStringLiteral("This font can not be used."));
    window->PopupMenuFont->setCurrentIndex(other);
    EXPECT_EQ(window->PopupMenuFont->currentText(), stampFamily);
    EXPECT_EQ(settings().font_name, QStringLiteral("No Such Font Anywhere"));
    // The refusal leaves the stored name and its PDF font in force.
    EXPECT_EQ(settings().font_pdf, QStringLiteral("No Such Font Anywhere PDF"));
}

// A font brought by a stamp-data file gets its PDF font at the refresh.
TEST_F(MainWindowTest, LoadedFontIsMatchedAtTheRefresh)
{
    const QStringList families = quillet::SystemFontFamilies();
    ASSERT_GE(families.size(), 3);
    settings().font_name = families[0];
    openWindow();
    // Written directly, bypassing the menu, so only the refresh can match it.
    settings().font_name = families[2]; // as a loaded file leaves it
    window->updateUI();
    EXPECT_EQ(window->PopupMenuFont->currentIndex(), 2);
    EXPECT_EQ(settings().font_pdf, families[2] + QStringLiteral(" PDF"));

    refusedFonts << QStringLiteral("Refused Font");
    settings().font_name = QStringLiteral("Refused Font");
    platform.expectMessage(QStringLiteral("This font can not be used."));
    // A refused font at a refresh falls back to the font in force before it, families[2].
    window->updateUI();
    EXPECT_EQ(settings().font_name, families[2]);
    EXPECT_EQ(settings().font_pdf, families[2] + QStringLiteral(" PDF"));
}

// ---- other settings ---------------------------------------------------

TEST_F(MainWindowTest, NamingBoxWarnsWhenSwitchedOff)
{
    openWindow();
    platform.expectMessage(QStringLiteral("Only works if the files to be numbered"));
    // Switching the box off shows the warning; switching it back on shows none.
    window->CB_add->setChecked(false);
    EXPECT_FALSE(settings().fl_add);
    window->CB_add->setChecked(true);
    EXPECT_TRUE(settings().fl_add);
}

TEST_F(MainWindowTest, TextSettingsFollowTheirFields)
{
    window->TextField2->setText(QStringLiteral("N #x"));
    EXPECT_EQ(settings().name_template, QStringLiteral("N #x"));
    window->TextField6->setText(QStringLiteral("suffix"));
    EXPECT_EQ(settings().name_suffix, QStringLiteral("suffix"));
    window->TextField7->setText(QStringLiteral("_"));
    EXPECT_EQ(settings().sep_name, QStringLiteral("_"));
    window->CB_display_stampedPDF->setChecked(true);
    EXPECT_TRUE(settings().fl_display_stampedPDF);
    window->CB_display_stampedPDF->setChecked(false);
    EXPECT_FALSE(settings().fl_display_stampedPDF);
    // Checked first, so that unchecking is a change the handler sees.
    window->CB_cadre_tr->setChecked(true);
    window->CB_cadre_tr->setChecked(false);
    EXPECT_FALSE(settings().fl_cadre_tr);
}

TEST_F(MainWindowTest, HelpButtonsOpenTheirWindows)
{
    QTest::mouseClick(window->BevelButton1, Qt::LeftButton);
    QTest::mouseClick(window->BevelButton2, Qt::LeftButton);
    QTest::mouseClick(window->BevelButton3, Qt::LeftButton);
    // helpShown records each help window asked for, in click order.
    ASSERT_EQ(helpShown.size(), 3u);
    EXPECT_EQ(helpShown[0], Window1::HelpWindow::NumberingOptions);
    EXPECT_EQ(helpShown[1], Window1::HelpWindow::PageList);
    EXPECT_EQ(helpShown[2], Window1::HelpWindow::FileNames);
}

TEST_F(MainWindowTest, DestinationButtonChoosesAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Scripts the answer of the folder dialog.
    platform.expectSelectFolder(dir.path());
    QTest::mouseClick(window->DestinationButton, Qt::LeftButton);
    EXPECT_EQ(settings().dest_folder, dir.path());
    EXPECT_EQ(window->Dest_Label->text(), QFileInfo(dir.path()).fileName());
}

// A start-up font the PDF layer cannot use is checked once, silently; later
// refreshes do not report it again while it stays the font in force.
TEST_F(MainWindowTest, UnusableStartUpFontIsNotReportedAtEachRefresh)
{
    // No message is scripted here, so a report at opening or at either refresh would be an
    // unexpected message.
    refusedFonts << QStringLiteral("Arial");
    settings().font_name = QStringLiteral("Arial");
    openWindow();
    window->updateUI();
    window->updateUI();
    EXPECT_EQ(settings().font_name, QStringLiteral("Arial"));
}

// Stored settings fold the panel while the window opens, before it shows.
TEST_F(MainWindowTest, FoldingBeforeTheWindowShows)
{
    // Folded before the first show; showing the window keeps the folded sizes, with the preview at
    // 282 and height 262.
    window->DisclosureTriangle1->setValue(false);
    EXPECT_EQ(window->contentHeight(), 544);
    EXPECT_EQ(window->contentMinimumHeight(), 452);
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->contentHeight(), 544);
    EXPECT_EQ(window->Canvas1->y(), 282);
    EXPECT_EQ(window->Canvas1->height(), 262);
}
