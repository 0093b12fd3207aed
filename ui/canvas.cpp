#include "ui/canvas.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

Canvas::Canvas(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void Canvas::refresh()
{
    if (isVisible() && !window()->isMinimized()) {
        repaint();
        return;
    }
    // Qt paints nothing that is not on screen, but the paint handler may
    // measure what it draws (the preview leaves the stamp's height for the
    // stamping run): run it on an image so the measures stay current.
    if (m_paint && width() > 0 && height() > 0) {
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        m_offScreen = true;
        m_paint(*this, painter);
        m_offScreen = false;
    }
}

void Canvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_paint)
        m_paint(*this, painter);
}

void Canvas::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    m_claimed = m_down ? m_down(*this, p.x(), p.y()) : false;
    event->accept();
}

void Canvas::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the pressed widget even off its area; the
    // handler decides what a release outside means.
    if (m_claimed && m_up) {
        const QPoint p = event->position().toPoint();
        m_up(*this, p.x(), p.y());
    }
    m_claimed = false;
    event->accept();
}
