/*
 * Tests four small controls through their signals, counted with QSignalSpy after calls from code
 * and simulated clicks. SegmentedControl reports only user choices, not selection set from code;
 * DisclosureTriangle raises action only on a change of value; ColorPicker emits the colour its
 * injected chooser returns and nothing when that returns empty; BevelButton emits clicked like any
 * QToolButton.
 */
#include "ui/bevel_button.h"
#include "ui/color_picker.h"
#include "ui/disclosure_triangle.h"
#include "ui/segmented_control.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(SegmentedControlTest, UserChoiceSignalsAndCodeSelectionIsSilent)
{
    SegmentedControl control;
    control.addSegment(QStringLiteral("A"), 59, true);
    control.addSegment(QStringLiteral("B"), 59);
    control.addSegment(QStringLiteral("C"), 40);
    // The widths add up: 59 + 59 + 40 = 158.
    EXPECT_EQ(control.width(), 158);
    EXPECT_EQ(control.selectedSegment(), 0);
    QSignalSpy spy(&control, &SegmentedControl::segmentChosen);

    control.setSelectedSegment(2);
    EXPECT_EQ(control.selectedSegment(), 2);
    EXPECT_EQ(spy.count(), 0);
    // Index 9 lies past the three segments.
    control.setSelectedSegment(9); // out of range: ignored
    EXPECT_EQ(control.selectedSegment(), 2);

    const auto buttons = control.findChildren<QToolButton *>();
    ASSERT_EQ(buttons.size(), 3);
    // The second segment starts where the 59-pixel first one ends, at x 59, and is 24 pixels high.
    EXPECT_EQ(buttons[1]->geometry(), QRect(59, 0, 59, 24));
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the chosen segment's index.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(control.selectedSegment(), 1);
    // Choosing the selected segment again still reports the choice.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(control.selectedSegment(), 1);
}

TEST(DisclosureTriangleTest, RaisesActionOnEveryChangeOnly)
{
    DisclosureTriangle triangle;
    triangle.resize(18, 18);
    QSignalSpy spy(&triangle, &DisclosureTriangle::action);
    EXPECT_TRUE(triangle.value());
    triangle.setValue(true);
    EXPECT_EQ(spy.count(), 0);
    triangle.setValue(false);
    EXPECT_EQ(spy.count(), 1);
    // A click at the centre of the 18-pixel square turns false back to true, a change, so action
    // fires a second time.
    QTest::mouseClick(&triangle, Qt::LeftButton, {}, QPoint(9, 9));
    EXPECT_TRUE(triangle.value());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(triangle.focusPolicy(), Qt::NoFocus);
}

TEST(ColorPickerTest, ReportsAnAcceptedColourBeforeReturningAndNothingOnCancel)
{
    // The constructor's flag is the alpha value the chooser receives, as alphaSeen shows below.
    ColorPicker picker(true);
    std::optional<QColor> answer = QColor(1, 2, 3);
    bool alphaSeen = false;
    // The chooser returns answer; an empty optional is taken as a cancelled choice in the second
    // half.
    picker.setChooser([&](const QColor &, bool alpha, const QString &, QWidget *) {
        alphaSeen = alpha;
        return answer;
    });
    QSignalSpy spy(&picker, &ColorPicker::colorSelected);
    // The signal is already counted when show returns, so the chooser runs inside show.
    picker.show(Qt::black, QString());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QColor>(), QColor(1, 2, 3));
    EXPECT_TRUE(alphaSeen);

    picker.setAlpha(false);
    answer.reset();
    picker.show(Qt::black, QString());
    // Still one: an empty answer emits nothing.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(alphaSeen);
}

TEST(BevelButtonTest, ClickRaisesClicked)
{
    BevelButton button(QStringLiteral("?"));
    button.resize(18, 22);
    QSignalSpy spy(&button, &QToolButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(button.text(), QStringLiteral("?"));
}
