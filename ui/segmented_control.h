#pragma once

#include <QWidget>

#include <vector>

class QButtonGroup;
class QToolButton;

// A row of fixed-width segments of which exactly one is selected. The user's
// choice of a segment raises segmentChosen; selecting one from code is
// silent, so that refreshing the controls from the settings never acts as a
// user's choice.
class SegmentedControl : public QWidget
{
    Q_OBJECT

public:
    explicit SegmentedControl(QWidget *parent = nullptr);

    // Appends a segment; the control grows to the sum of its segment widths.
    void addSegment(const QString &title, int width, bool selected = false);

    int segmentCount() const { return int(m_buttons.size()); }
    QString segmentTitle(int index) const;
    int segmentWidth(int index) const;

    // -1 when none is selected.
    int selectedSegment() const;
    // Selects one segment without raising segmentChosen; an index out of
    // range is ignored.
    void setSelectedSegment(int index);

    QSize sizeHint() const override;

signals:
    void segmentChosen(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void choose(int index);
    void placeSegments();

    QButtonGroup *m_group;
    std::vector<QToolButton *> m_buttons;
    std::vector<int> m_widths;
};
