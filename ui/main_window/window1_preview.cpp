// The stamp preview and the stamp-kind selector. Each preview paint lays the
// stamp out from the settings and the stamp fields, draws it over a sample
// text, and leaves the stamp's measurements (h_tampon, idx_line_max) for the
// stamping run. What it shapes, and the layout of an unchanged stamp, are
// kept for the next paint, so a keystroke costs the line it changes. A
// seal's ring, a glyph turned its own way per character, is kept too: its
// unchanged lines as placed, and the picture with the ring as drawn, until
// something the ring's pixels depend on changes.

#include "ui/main_window/window1.h"

#include "core/number_format.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/convert_text.h"
#include "ui/application_state.h"
#include "ui/canvas.h"
#include "ui/main_window/preview_font_metrics.h"
#include "ui/main_window/stamp_preview_layout.h"

#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using namespace quillet;

namespace {

QColor toQColor(Colour c)
{
    return QColor(colourRed(c), colourGreen(c), colourBlue(c));
}

// Draws a text centred on x with its baseline at y, in the measured width.
// Nothing of it is drawn that cannot reach the visible area (the canvas): a
// ring of thousands of characters lies mostly beyond it.
// A width of 0 is measured here.
void drawCentredText(QPainter &g, const PreviewFontMetrics &metrics, const QString &text,
                     double size, double x, double y, double rotation, const QColor &colour,
                     const QRectF &visible, double width = 0.0)
{
    if (text.isEmpty() || PreviewFontMetrics::usableSize(size) <= 0.0)
        return;
    const double w = width > 0.0 ? width : metrics.width(text, size);
    // The painter only moves and turns: distances are kept.
    const double reach = w / 2.0 + PreviewFontMetrics::reach(size);
    if (!visible.adjusted(-reach, -reach, reach, reach).contains(g.worldTransform().map(QPointF(x, y))))
        return;
    g.save();
    g.translate(x, y);
    if (rotation != 0.0)
        g.rotate(rotation * 180.0 / M_PI);
    g.setPen(colour);
    if (!metrics.drawText(g, QPointF(-w / 2.0, 0.0), text, size, visible)) {
        g.setFont(metrics.drawingFont(size, g.device()->logicalDpiY()));
        g.drawText(QPointF(-w / 2.0, 0.0), text);
    }
    g.restore();
}

void drawShape(QPainter &g, const PreviewFontMetrics &metrics, const PreviewShape &shape,
               const QColor &colour, const QRectF &visible)
{
    if (shape.kind == PreviewShape::Kind::Text) {
        drawCentredText(g, metrics, shape.text, shape.size, shape.x, shape.y, shape.rotation,
                        colour, visible, shape.width);
        return;
    }
    g.save();
    g.translate(shape.x, shape.y);
    if (shape.rotation != 0.0)
        g.rotate(shape.rotation * 180.0 / M_PI);
    QPen pen(colour);
    pen.setWidthF(1.0);
    g.setPen(pen);
    g.setBrush(shape.filled ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
    const QRectF box(-shape.width / 2.0, -shape.height / 2.0, shape.width, shape.height);
    if (shape.kind == PreviewShape::Kind::Oval)
        g.drawEllipse(box);
    else
        g.drawRect(box);
    g.restore();
}

// What drawing the ring's characters did: how many went to the draw call,
// and about each line's circle, the box its drawn characters' glyphs lie in
// about their own places (x along the ring, y down as a character stands).
struct RingDrawing
{
    std::int64_t drawn = 0;
    std::array<QRectF, 2> boxes;
    bool bounded = true; // false: a character drawn without the PDF layer's glyphs
};

// The ring's characters (the shapes from arcBegin on), each as
// drawCentredText draws it, with the painter's transform set once per
// character rather than its whole state saved and restored. Without `draw`,
// the glyphs of those that would be drawn are laid out, not drawn.
RingDrawing drawRingCharacters(QPainter &g, const PreviewFontMetrics &metrics,
                               const PreviewLayout &layout, const QColor &colour,
                               const QRectF &visible, bool draw = true)
{
    RingDrawing out;
    const QTransform base = g.worldTransform();
    g.setPen(colour);
    std::size_t i = layout.arcBegin;
    for (std::size_t line = 0; line < 2; ++line) {
        const std::size_t end = std::min(i + layout.arcs[line].count, layout.shapes.size());
        QSet<QString> boxed;
        for (; i < end; ++i) {
            const PreviewShape &c = layout.shapes[i];
            if (c.text.isEmpty() || PreviewFontMetrics::usableSize(c.size) <= 0.0)
                continue;
            const double w = c.width > 0.0 ? c.width : metrics.width(c.text, c.size);
            const double reach = w / 2.0 + PreviewFontMetrics::reach(c.size);
            const QPointF place = base.map(QPointF(c.x, c.y));
            if (!visible.adjusted(-reach, -reach, reach, reach).contains(place))
                continue;
            if (draw) {
                QTransform t = base;
                t.translate(c.x, c.y);
                if (c.rotation != 0.0)
                    t.rotate(c.rotation * 180.0 / M_PI);
                g.setWorldTransform(t);
                ++out.drawn;
            }
            if (draw && !metrics.drawText(g, QPointF(-w / 2.0, 0.0), c.text, c.size, visible)) {
                g.setFont(metrics.drawingFont(c.size, g.device()->logicalDpiY()));
                g.drawText(QPointF(-w / 2.0, 0.0), c.text);
                out.bounded = false;
                continue;
            }
            if (!boxed.contains(c.text)) {
                boxed.insert(c.text);
                const std::optional<QRectF> ink = metrics.inkBox(c.text, c.size);
                if (ink)
                    out.boxes[line] |= ink->translated(-w / 2.0, 0.0);
                else
                    out.bounded = false;
            }
        }
    }
    g.setWorldTransform(base);
    return out;
}

// The device pixels the ring's drawn characters can have changed, on a
// canvas painted at `scale` with the stamp placed by `place`: for each
// line, the band between two circles about the ring's centre that holds its
// glyph boxes, widened by a margin for the glyphs' pixel rounding.
std::vector<KeptRingPicture::Reach> ringReach(const PreviewLayout &layout,
                                              const RingDrawing &drawing,
                                              const QTransform &place, double scale)
{
    constexpr double kMargin = 3.0; // device pixels
    std::vector<KeptRingPicture::Reach> out;
    for (std::size_t line = 0; line < 2; ++line) {
        const QRectF &box = drawing.boxes[line];
        if (box.isNull())
            continue;
        // Line 1 stands on the ring with its tops outward (y down points to
        // the centre), line 2 hangs under it with its tops inward.
        const double inward = std::max(0.0, line == 0 ? box.bottom() : -box.top());
        const double outward = std::max(0.0, line == 0 ? -box.top() : box.bottom());
        const double along = std::max(std::abs(box.left()), std::abs(box.right()));
        const double radius = layout.arcs[line].radius;
        KeptRingPicture::Reach r;
        r.centre = place.map(QPointF(0.0, layout.cy)) * scale;
        r.inner = std::max(0.0, (radius - inward) * scale - kMargin);
        r.outer = std::hypot(radius + outward, along) * scale + kMargin;
        out.push_back(r);
    }
    return out;
}

} // namespace

double Window1::previewSize(int index) const
{
    return PreviewFontMetrics::usableSize(readFontSize(SizeTF(index)->text()));
}

QString Window1::previewFontName() const
{
    const StampSettings &s = programValues().StampSettings;
    // Checked and refused: the stamp keeps the PDF font matched before.
    if (s.font_name != m_matchedFont && s.font_name == m_checkedFont)
        return s.font_pdf;
    return s.font_name;
}

void Window1::Canvas1_Paint(Canvas &canvas, QPainter &g)
{
    ProgramValues &values = programValues();
    const StampSettings &s = values.StampSettings;
    const double W = canvas.width();
    const double H = canvas.height();

    const PreviewFontMetrics metrics(previewFontName(), &m_previewTextCache);
    const QRectF visible(0.0, 0.0, W, H);
    const double deltaY = double(s.delta_Y);

    PreviewTexts texts;
    texts.number = DataTF(0)->text();
    texts.sizes[0] = previewSize(0);
    for (int i = 1; i <= 6; ++i) {
        texts.lines[std::size_t(i)] =
            ConvertText(DataTF(i)->text(), QStringLiteral("999"), QStringLiteral("999"));
        texts.sizes[std::size_t(i)] = previewSize(i);
    }
    PreviewOptions options;
    options.fl_petit_rond = s.fl_petit_rond;
    options.fl_frame = s.fl_frame;
    options.fl_cadre_tr = s.fl_cadre_tr;
    options.fl_gd_rond = s.fl_gd_rond;

    const bool kind1 = s.stamp_kind == 1;
    // Painted again unchanged (shown, resized, refreshed), the stamp keeps
    // its layout; changed, it keeps the ring lines that did not change: a
    // seal's ring places every one of its characters.
    const QString font = previewFontName();
    const bool changed = !m_keptLayout || m_keptLayout->kind1 != kind1 || m_keptLayout->font != font
                         || m_keptLayout->options != options || m_keptLayout->texts != texts;
    if (changed) {
        PreviewLayout *previous =
            m_keptLayout && !m_keptLayout->kind1 && m_keptLayout->font == font
                ? &m_keptLayout->layout
                : nullptr;
        PreviewLayout fresh = kind1 ? layoutKind1(texts, options, metrics)
                                    : layoutKind2(texts, options, metrics, previous);
        m_keptLayout = KeptLayout{kind1, font, texts, options, std::move(fresh)};
    }
    const PreviewLayout &layout = m_keptLayout->layout;
    h_tampon = layout.h_tampon;
    if (kind1)
        values.idx_line_max = layout.idx_line_max;

    const PreviewPlacement at =
        placePreview(layout, kind1, s.pos_H, s.pos_V, s.delta_Y, s.stamp_angle, W, H);
    m_lastPreviewX = at.preview_x;

    {
        const QColor colour = toQColor(s.stamp_color);
        const auto placeStamp = [&at](QPainter &p) {
            p.translate(at.dx, at.dy);
            p.rotate(at.phi * 180.0 / M_PI);
        };
        // Everything but the ring's lines, which are drawn last.
        const auto paintBase = [&](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.fillRect(QRectF(0, 0, W, H), Qt::white);
            // The sample text lies in the stamp's band, to show what the
            // transparency options let through.
            const double sampleY = s.pos_V == 0 ? deltaY + 60.0 : H - 60.0 - deltaY;
            drawCentredText(p, metrics, Translation::dc_text_under_stamp(), 18.0, 360.0, sampleY,
                            0.0, Qt::black, visible);
            // The instructions or the last run's result, on the side away
            // from the stamp.
            static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
            const QStringList lines = Label10->text().split(lineEnd);
            QFont labelFont = canvas.font();
            labelFont.setPixelSize(12);
            p.setFont(labelFont);
            p.setPen(Qt::black);
            const QFontMetricsF fm(labelFont, p.device());
            for (qsizetype k = 0; k < lines.size(); ++k) {
                const double baseline =
                    s.pos_V == 0 ? H - 116.0 + 16.0 * double(k) : 35.0 + 16.0 * double(k);
                const double w = fm.horizontalAdvance(lines[k]);
                p.drawText(QPointF(W / 2.0 - w / 2.0, baseline), lines[k]);
            }
            p.save();
            placeStamp(p);
            for (std::size_t i = 0; i < layout.arcBegin; ++i)
                drawShape(p, metrics, layout.shapes[i], colour, visible);
            p.restore();
        };
        const auto drawRing = [&](QPainter &p, bool draw = true) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.save();
            placeStamp(p);
            const RingDrawing drawing =
                drawRingCharacters(p, metrics, layout, colour, visible, draw);
            p.restore();
            m_ringCharactersDrawn += drawing.drawn;
            return drawing;
        };

        // A seal's ring is kept as drawn, on a picture of the canvas's own
        // device pixels, which is then put on the canvas as it is: only
        // where the canvas covers whole device pixels (a fractional pixel
        // ratio may not), or the picture would be resampled.
        const QTransform device = g.deviceTransform();
        const double scale = device.m11();
        const auto whole = [](double v) { return std::isfinite(v) && v == std::round(v); };
        const bool wholePixels = device.type() <= QTransform::TxScale && scale > 0.0
                                 && device.m22() == scale && whole(device.dx())
                                 && whole(device.dy()) && whole(W * scale) && whole(H * scale);
        if (canvas.paintingOffScreen()) {
            // Nobody sees it: the ring, which costs a glyph per character,
            // is left out, but what it would lay out is laid out, so that
            // the next paint on the screen finds it kept.
            paintBase(g);
            drawRing(g, false);
        } else if (layout.arcBegin < layout.shapes.size() && wholePixels) {
            QImage base(QSize(int(W * scale), int(H * scale)), QImage::Format_ARGB32_Premultiplied);
            base.setDevicePixelRatio(scale);
            {
                QPainter p(&base);
                paintBase(p);
            }
            KeptRingPicture::Key key;
            key.font = font;
            for (std::size_t i = 0; i < 2; ++i) {
                key.texts[i] = layout.arcs[i].text;
                key.sizes[i] = layout.arcs[i].size;
                key.radii[i] = layout.arcs[i].radius;
            }
            key.cy = layout.cy;
            key.dx = at.dx;
            key.dy = at.dy;
            key.phi = at.phi;
            key.colour = colour.rgba();
            key.pixels = base.size();
            key.devicePixelRatio = scale;
            using Reach = std::vector<KeptRingPicture::Reach>;
            const auto drawAndReach = [&](QPainter &p) -> std::optional<Reach> {
                const RingDrawing drawing = drawRing(p);
                if (!drawing.bounded)
                    return std::nullopt;
                QTransform place;
                place.translate(at.dx, at.dy);
                place.rotate(at.phi * 180.0 / M_PI);
                return ringReach(layout, drawing, place, scale);
            };
            g.drawImage(QPointF(0.0, 0.0),
                        m_ringPicture.picture(std::move(base), key, drawAndReach));
        } else {
            paintBase(g);
            drawRing(g);
        }
    }
    // What a new layout did not use goes; an unchanged one measured nothing.
    if (changed)
        m_previewTextCache.endPaint();
}

bool Window1::Canvas1_MouseDown(Canvas &canvas, int, int)
{
    Label10->setText(Translation::dc_instructions());
    canvas.refresh();
    return false;
}

namespace {

void paintKindPicture(Canvas &canvas, QPainter &g, const QIcon &picture, bool chosen)
{
    if (!picture.isNull()) {
        // The largest variant, scaled down smoothly, stays sharp on high
        // resolution screens.
        QSize largest = canvas.size();
        for (const QSize &size : picture.availableSizes())
            if (size.width() * size.height() > largest.width() * largest.height())
                largest = size;
        const QPixmap pixmap = picture.pixmap(largest);
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretched to the whole canvas, width and height apart.
        g.drawPixmap(QRect(0, 0, canvas.width(), canvas.height()), pixmap);
    }
    if (chosen) {
        QPen pen(QColor(122, 122, 122));
        pen.setWidth(2);
        g.setPen(pen);
        g.setBrush(Qt::NoBrush);
        // A 2-pixel pen centred on the edge: inset by 1 to stay inside.
        g.drawRect(QRectF(1, 1, canvas.width() - 2, canvas.height() - 2));
    }
}

} // namespace

void Window1::Canvas2_Paint(Canvas &canvas, QPainter &g)
{
    paintKindPicture(canvas, g, kindPicture(1), programValues().StampSettings.stamp_kind == 1);
}

void Window1::Canvas3_Paint(Canvas &canvas, QPainter &g)
{
    paintKindPicture(canvas, g, kindPicture(2), programValues().StampSettings.stamp_kind == 2);
}

bool Window1::Canvas2_MouseDown(Canvas &, int, int)
{
    // Claims the press, so the release comes back to the same canvas.
    return true;
}

void Window1::Canvas2_MouseUp(Canvas &canvas, int x, int y)
{
    if (x <= 0 || x >= canvas.width() || y <= 0 || y >= canvas.height())
        return;
    programValues().StampSettings.stamp_kind = 1;
    updateTF();
}

void Window1::Canvas3_MouseUp(Canvas &canvas, int x, int y)
{
    if (x <= 0 || x >= canvas.width() || y <= 0 || y >= canvas.height())
        return;
    programValues().StampSettings.stamp_kind = 2;
    updateTF();
}
