#pragma once

#include <QWidget>

// A triangle that points right when closed and down when open. A click turns
// it; any change of its value, from the user or from code, raises action(),
// and setting the value it already has raises nothing.
class DisclosureTriangle : public QWidget
{
    Q_OBJECT

public:
    explicit DisclosureTriangle(QWidget *parent = nullptr);

    bool value() const { return m_open; }
    void setValue(bool open);

    QSize sizeHint() const override { return QSize(18, 18); }

signals:
    void action();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_open = true;
    bool m_pressed = false;
};
