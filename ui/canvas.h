#pragma once

#include <QWidget>

#include <functional>

class QPainter;

// A plain drawing surface whose paint and mouse events go to handlers of the
// window that owns it. A press handler that answers true claims the press,
// so the release that ends it is reported too.
class Canvas : public QWidget
{
    Q_OBJECT

public:
    using PaintHandler = std::function<void(Canvas &, QPainter &)>;
    using MouseDownHandler = std::function<bool(Canvas &, int x, int y)>;
    using MouseUpHandler = std::function<void(Canvas &, int x, int y)>;

    explicit Canvas(QWidget *parent = nullptr);

    void onPaint(PaintHandler handler) { m_paint = std::move(handler); }
    void onMouseDown(MouseDownHandler handler) { m_down = std::move(handler); }
    void onMouseUp(MouseUpHandler handler) { m_up = std::move(handler); }

    // Redraws at once, background erased first. Off screen (hidden or
    // minimised) the paint handler still runs, on an image.
    void refresh();
    // True while refresh() runs the paint handler off screen: nobody sees
    // that image, so a handler may leave out what only costs pixels.
    bool paintingOffScreen() const { return m_offScreen; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    PaintHandler m_paint;
    MouseDownHandler m_down;
    MouseUpHandler m_up;
    bool m_claimed = false;
    bool m_offScreen = false;
};
