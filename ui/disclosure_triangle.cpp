/*
 * Draws a filled triangle and flips its open state when a left click is released over it. setValue
 * is the only path for changes, so it alone repaints and raises action(). A press only darkens the
 * fill until the release.
 */
#include "ui/disclosure_triangle.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

DisclosureTriangle::DisclosureTriangle(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void DisclosureTriangle::setValue(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    update();
    emit action();
}

void DisclosureTriangle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the 18 by 18 size hint, the 4-pixel inset leaves the square from (4,4) to (14,14).
    // Open, the base runs along y 6 and the tip reaches (9,13); closed, the base stands at x 6 and
    // the tip is at (13,9).
    const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPainterPath path;
    if (m_open) {
        path.moveTo(r.left(), r.top() + r.height() * 0.2);
        path.lineTo(r.right(), r.top() + r.height() * 0.2);
        path.lineTo(r.center().x(), r.bottom() - r.height() * 0.1);
    } else {
        path.moveTo(r.left() + r.width() * 0.2, r.top());
        path.lineTo(r.right() - r.width() * 0.1, r.center().y());
        path.lineTo(r.left() + r.width() * 0.2, r.bottom());
    }
    path.closeSubpath();
    painter.fillPath(path, m_pressed ? QColor(40, 40, 40) : QColor(90, 90, 90));
}

void DisclosureTriangle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    update();
}

void DisclosureTriangle::mouseReleaseEvent(QMouseEvent *event)
{
    // A release that has no matching left press of its own goes to the base class and changes
    // nothing.
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    update();
    // A release dragged off the triangle turns nothing, as with a button.
    if (rect().contains(event->position().toPoint()))
        setValue(!m_open);
}
