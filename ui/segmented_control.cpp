/*
 * Builds a row of checkable tool buttons in an exclusive QButtonGroup and places them side by side
 * at their stored widths. Each button's group id is its index in m_buttons and m_widths, which
 * addSegment keeps parallel. The selection lives in the group. segmentChosen is raised for clicks
 * by the group's idClicked and for arrow keys by choose. Resizing places the buttons again at full
 * height.
 */
#include "ui/segmented_control.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QToolButton>

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    // In an exclusive group, checking one button unchecks the one that was checked before, so at
    // most one segment is ever selected.
    m_group->setExclusive(true);
    // Before any segment exists, the control is 0 wide and 24 high; each addSegment widens it.
    resize(0, 24);
    // One joined bar with the chosen segment filled, as segmented controls
    // look elsewhere; plain tool buttons show the checked state too faintly.
    setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #8c8c8c; border-radius: 0px; background: #fbfbfb;"
        " padding: 0px; }"
        "QToolButton:checked { background: #5b8fd6; color: white; border-color: #4a78b8; }"
        "QToolButton:pressed { background: #c9c9c9; }"));
    // The control takes Tab focus while its buttons take none, so the arrow keys reach
    // keyPressEvent here rather than a button.
    setFocusPolicy(Qt::TabFocus);
    // idClicked comes from the user only: setChecked from code never raises it.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::segmentChosen);
}

void SegmentedControl::addSegment(const QString &title, int width, bool selected)
{
    auto *button = new QToolButton(this);
    button->setText(title);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Read before push_back, so the id equals the button's position in both vectors.
    const int index = int(m_buttons.size());
    m_group->addButton(button, index);
    m_buttons.push_back(button);
    m_widths.push_back(width);
    if (selected)
        button->setChecked(true);
    resize(sizeHint().width(), height());
    placeSegments();
}

void SegmentedControl::placeSegments()
{
    int x = 0;
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        // Widths accumulate from the left: widths 40 and 60 put the buttons at x 0 and 40, in a
        // control 100 wide.
        m_buttons[i]->setGeometry(x, 0, m_widths[i], height());
        x += m_widths[i];
    }
}

void SegmentedControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSegments();
}

QString SegmentedControl::segmentTitle(int index) const
{
    if (index < 0 || index >= segmentCount())
        return {};
    return m_buttons[std::size_t(index)]->text();
}

int SegmentedControl::segmentWidth(int index) const
{
    if (index < 0 || index >= segmentCount())
        return 0;
    return m_widths[std::size_t(index)];
}

int SegmentedControl::selectedSegment() const
{
    return m_group->checkedId();
}

void SegmentedControl::setSelectedSegment(int index)
{
    if (index < 0 || index >= segmentCount())
        return;
    m_buttons[std::size_t(index)]->setChecked(true);
}

QSize SegmentedControl::sizeHint() const
{
    int w = 0;
    for (int width : m_widths)
        w += width;
    return QSize(w, 24);
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    // With nothing selected, current is -1: Left does nothing because -1 > 0 fails, and Right
    // chooses segment 0 because 0 < segmentCount whenever a segment exists.
    const int current = selectedSegment();
    if (event->key() == Qt::Key_Left && current > 0) {
        choose(current - 1);
        return;
    }
    if (event->key() == Qt::Key_Right && current + 1 < segmentCount()) {
        choose(current + 1);
        return;
    }
    // Keys not handled above go to the base class, so Tab and the others keep their usual
    // handling.
    QWidget::keyPressEvent(event);
}

// The signal is emitted here because setSelectedSegment uses setChecked, which never raises
// idClicked; without it, arrow-key choices would go unreported.
void SegmentedControl::choose(int index)
{
    setSelectedSegment(index);
    emit segmentChosen(index);
}
