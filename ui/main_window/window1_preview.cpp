// The stamp preview and the stamp-kind selector. Each preview paint lays the
// stamp out from the settings and the stamp fields, draws it over a sample
// text, and leaves the stamp's measurements (h_tampon, idx_line_max) for the
// stamping run. What it shapes, and the layout of an unchanged stamp, are
// kept for the next paint, so a keystroke costs the line it changes.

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

#include <cmath>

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
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::TextAntialiasing);
    g.fillRect(QRectF(0, 0, W, H), Qt::white);

    const PreviewFontMetrics metrics(previewFontName(), &m_previewTextCache);
    const QRectF visible(0.0, 0.0, W, H);
    const double deltaY = double(s.delta_Y);

    // The sample text lies in the stamp's band, to show what the
    // transparency options let through.
    const double sampleY = s.pos_V == 0 ? deltaY + 60.0 : H - 60.0 - deltaY;
    drawCentredText(g, metrics, Translation::dc_text_under_stamp(), 18.0, 360.0, sampleY, 0.0,
                    Qt::black, visible);

    // The instructions or the last run's result, on the side away from the
    // stamp.
    {
        static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
        const QStringList lines = Label10->text().split(lineEnd);
        QFont font = canvas.font();
        font.setPixelSize(12);
        g.setFont(font);
        g.setPen(Qt::black);
        const QFontMetricsF fm(font, g.device());
        for (qsizetype k = 0; k < lines.size(); ++k) {
            const double baseline =
                s.pos_V == 0 ? H - 116.0 + 16.0 * double(k) : 35.0 + 16.0 * double(k);
            const double w = fm.horizontalAdvance(lines[k]);
            g.drawText(QPointF(W / 2.0 - w / 2.0, baseline), lines[k]);
        }
    }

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
    // its layout: a seal's ring places every one of its characters.
    const QString font = previewFontName();
    const bool changed = !m_keptLayout || m_keptLayout->kind1 != kind1 || m_keptLayout->font != font
                         || m_keptLayout->options != options || m_keptLayout->texts != texts;
    if (changed) {
        m_keptLayout = KeptLayout{kind1, font, texts, options,
                                  kind1 ? layoutKind1(texts, options, metrics)
                                        : layoutKind2(texts, options, metrics)};
    }
    const PreviewLayout &layout = m_keptLayout->layout;
    h_tampon = layout.h_tampon;
    if (kind1)
        values.idx_line_max = layout.idx_line_max;

    const PreviewPlacement at =
        placePreview(layout, kind1, s.pos_H, s.pos_V, s.delta_Y, s.stamp_angle, W, H);
    m_lastPreviewX = at.preview_x;

    g.save();
    g.translate(at.dx, at.dy);
    g.rotate(at.phi * 180.0 / M_PI);
    const QColor colour = toQColor(s.stamp_color);
    for (const PreviewShape &shape : layout.shapes)
        drawShape(g, metrics, shape, colour, visible);
    g.restore();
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
