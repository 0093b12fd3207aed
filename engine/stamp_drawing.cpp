#include "engine/stamp_drawing.h"

#include "engine/convert_text.h"
#include "engine/geometry.h"
#include "pdf/dynapdf.h"

#include <QList>

#include <cmath>

namespace quillet {

namespace {

// Code page value handed with every font; the layer works in Unicode anyway.
constexpr int kCodePage = 2;

bool allFinite(double a, double b, double c)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// The layer gets no NaN or infinity: a text at such a place is left out.
void writeText(DynaPDFMBS &pdf, const QString &text, double angle, double x, double y)
{
    if (allFinite(angle, x, y))
        pdf.WriteAngleText(text, angle, x, y, 0.0, 0.0);
}

void drawCircle(DynaPDFMBS &pdf, double x, double y, double radius, int mode)
{
    if (allFinite(x, y, radius))
        pdf.DrawCircle(x, y, radius, mode);
}

class Stamp
{
public:
    Stamp(DynaPDFMBS &pdf, const StampFields &fields)
        : pdf(pdf), s(fields.settings), fields(fields)
    {
    }

    void setFont(int index)
    {
        pdf.SetFont(s.font_pdf, s.font_style, fields.sizes[std::size_t(index)], true, kCodePage);
    }

    // A page that is shown turned is set to the same orientation again, so
    // that the sizes and coordinates below are those of the page as shown.
    void pageFrame()
    {
        const int orientation = pdf.GetOrientation();
        if (orientation != 0)
            pdf.SetOrientationEx(orientation);
        PH = pdf.GetPageHeight();
        PW = pdf.GetPageWidth();
    }

    // The y of the stamp's highest point; summed in whole numbers.
    double topAnchor(int h) const
    {
        if (s.pos_V == 0)
            return PH - double(s.delta_Y + 25);
        return double(std::int64_t(h) + 25 + s.delta_Y);
    }

    // The stamp's vertical axis for a stamp of the given width.
    double axisX(double width) const
    {
        switch (s.pos_H) {
        case -2: return width / 2 + 25;
        case -1: return (PW / 2 + width / 2 + 25) / 2;
        case 1: return (PW + PW / 2 - 25 - width / 2) / 2;
        case 2: return PW - 25 - width / 2;
        default: return PW / 2;
        }
    }

    DynaPDFMBS &pdf;
    const StampSettings &s;
    const StampFields &fields;
    double PW = 0.0;
    double PH = 0.0;
};

struct NumberMetrics
{
    double d = 0.0;  // descent, as the layer reports it
    double th = 0.0; // text height
    double tw = 0.0; // text width
    double r = 0.0;  // radius of the number's circle
};

NumberMetrics measureNumber(DynaPDFMBS &pdf, const QString &number)
{
    NumberMetrics m;
    m.d = pdf.GetDescent();
    m.th = pdf.GetTextHeight(0, number);
    m.tw = pdf.GetTextWidth(number);
    // A wide number gets a circle that holds it with 5 points on each side.
    m.r = m.th;
    if (m.tw + 10 > 2 * m.th)
        m.r = m.tw / 2 + 5;
    return m;
}

} // namespace

void do_tampon1(DynaPDFMBS &pdf, const StampFields &fields, int h, const QString &number,
                Colour colour, int lastPage, int pageCount, int page)
{
    Stamp st(pdf, fields);
    const StampSettings &s = fields.settings;
    const QString countText = QString::number(pageCount);
    const QString lastText = QString::number(lastPage);
    const QString pageText = QString::number(page);
    const Colour white = DynaPDFMBS::RGB(255, 255, 255);

    st.pageFrame();
    const double Ytop = st.topAnchor(h);
    double Y = Ytop;

    // Width from the line the preview found widest, with "#i" as the last
    // page, so the frame keeps one width on every page of the document.
    // An index the preview cannot produce falls back to the number field.
    const int idx = (fields.idx_line_max >= 0 && fields.idx_line_max <= 6)
                        ? int(fields.idx_line_max)
                        : 0;
    st.setFont(idx);
    double W = pdf.GetTextWidth(ConvertText(fields.texts[std::size_t(idx)], lastText, countText));
    if (s.fl_frame)
        W = W + 20;
    const double cx = st.axisX(W);

    // Measuring pass: the block height B and the bottom of the lines.
    const bool hasNumber = !fields.texts[0].isEmpty();
    double B = 0;
    if (hasNumber) {
        st.setFont(0);
        const NumberMetrics m = measureNumber(pdf, number);
        Y = Y - m.r;
        Y = Y - (m.r + m.d + 2);
        B = 2 * m.r + B + m.d + 2;
    }
    B = B + 10;
    for (int n = 1; n <= 6; ++n) {
        if (ConvertText(fields.texts[std::size_t(n)], pageText, countText).isEmpty())
            continue;
        Y = Y - (fields.sizes[std::size_t(n)] + 2);
        B = B + fields.sizes[std::size_t(n)] + 2;
    }
    double cy = (Ytop + Y) / 2;

    Y = st.topAnchor(h);
    const double alpha = s.stamp_angle / 180 * stamp_pi::pi;

    if (s.fl_frame) {
        pdf.SetFillColor(white);
        pdf.SetStrokeColor(colour);
        cy = hasNumber ? cy + 2 : cy - 2;
        pdf.SaveGraphicState();
        pdf.RotateCoords(-s.stamp_angle, cx, cy);
        if (!s.fl_cadre_tr)
            pdf.Rectangle(-W / 2, -B / 2, W, B, DynaPDFMBS::FillOnly);
        pdf.Rectangle(-W / 2, -B / 2, W, B, DynaPDFMBS::OutlineOnly);
        pdf.RestoreGraphicState();
        cy = hasNumber ? cy - 2 : cy + 2;
    }

    if (hasNumber) {
        st.setFont(0);
        const NumberMetrics m = measureNumber(pdf, number);
        Y = Y - m.r;
        pdf.SetFillColor(white);
        pdf.SetStrokeColor(colour);
        RotatedPoint p = Rotate_Point(cx, cy, cx, Y, -alpha);
        drawCircle(pdf, p.x, p.y, m.r, s.fl_petit_rond ? DynaPDFMBS::OutlineOnly : DynaPDFMBS::FillAndOutline);
        pdf.SetFillColor(colour);
        const double tw = std::trunc(pdf.GetTextWidth(number));
        // The number's baseline is (th - d) / 2 below the centre, which
        // centres it as the preview does; taking r there would drop a wide
        // number towards the bottom of its grown circle. The block still
        // moves down by 2 r + 2 in all, so nothing below it moves.
        const double toBaseline = (m.th - m.d) / 2;
        Y = Y - toBaseline;
        p = Rotate_Point(cx, cy, cx - tw / 2, Y, -alpha);
        writeText(pdf, number, -s.stamp_angle, p.x, p.y);
        Y = Y - (m.r - toBaseline + 2);
    }

    // After the frame and the circle, which keep the width in force before.
    pdf.SetLineWidth(1.0);

    for (int n = 1; n <= 6; ++n) {
        const QString line = ConvertText(fields.texts[std::size_t(n)], pageText, countText);
        if (line.isEmpty())
            continue;
        Y = Y - (fields.sizes[std::size_t(n)] + 2);
        pdf.SetFillColor(white);
        st.setFont(n);
        const double w = std::trunc(pdf.GetTextWidth(line));
        const RotatedPoint p = Rotate_Point(cx, cy, cx - w / 2, Y, -alpha);
        // White first, then the colour, at the same place.
        writeText(pdf, line, -s.stamp_angle, p.x, p.y);
        pdf.SetFillColor(colour);
        writeText(pdf, line, -s.stamp_angle, p.x, p.y);
    }
}

namespace {

// One arc of the seal, set character by character. top: line 1, clockwise
// over the top, tops of the characters outwards; otherwise line 2,
// counter-clockwise under the bottom, tops towards the centre.
void drawArc(Stamp &st, DynaPDFMatrixMBS &matrix, const QString &text, int sizeIndex, bool top,
             double cx, double cy, double D, double alpha)
{
    DynaPDFMBS &pdf = st.pdf;
    st.setFont(sizeIndex);
    const double w = std::trunc(pdf.GetTextWidth(text));
    double R = 0.0;
    if (top) {
        const double height = pdf.GetTextHeight(0, text);
        const double descent = pdf.GetDescent();
        R = (D / 2 - 4) - height + descent;
    } else {
        const double descent = pdf.GetDescent();
        R = (D / 2 - 3) - descent;
    }
    // A line-1 size much larger than the middle block leaves no circle to
    // set the text on; dividing by such a radius would throw characters
    // across the page, so this arc is left out.
    if (!(R > 0) || !std::isfinite(R))
        return;

    double theta = top ? (stamp_pi::pi / (stamp_pi::two_pi * R)) * w - stamp_pi::half_pi - alpha
                       : stamp_pi::half_pi - (stamp_pi::pi / (stamp_pi::two_pi * R)) * w - alpha;

    for (const char32_t ch : text.toUcs4()) {
        const QString c = QString::fromUcs4(&ch, 1);
        const double wc = pdf.GetTextWidth(c);
        matrix.a = std::cos(theta);
        matrix.b = std::sin(theta);
        matrix.c = -std::sin(theta);
        matrix.d = std::cos(theta);
        matrix.x = cx;
        matrix.y = cy;
        double px = -R;
        double py = 0;
        matrix.Transform(px, py);
        const double A = top ? (theta - 0.5 * wc / R) * 180 / stamp_pi::pi + 90
                             : (0.5 * wc / R + theta) * 180 / stamp_pi::pi - 90;
        writeText(pdf, c, A, px, py);
        theta = top ? theta - wc / R : theta + wc / R;
    }
}

} // namespace

void do_tampon2(DynaPDFMBS &pdf, const StampFields &fields, int h, const QString &number,
                Colour colour, int lastPage, int pageCount, int page)
{
    Stamp st(pdf, fields);
    const StampSettings &s = fields.settings;
    const auto &size = fields.sizes;
    const QString countText = QString::number(pageCount);
    const QString lastText = QString::number(lastPage);
    const QString pageText = QString::number(page);
    const QString space = QStringLiteral(" ");

    st.pageFrame();
    const double y0 = st.topAnchor(h);

    // Measuring pass; "#i" is the last page so that the seal keeps its size
    // from page to page.
    double S = size[1];
    if (size[2] > S)
        S = size[2];
    st.setFont(0);
    const QString numberText = number.isEmpty() ? space : number;
    const double H0 = pdf.GetTextHeight(0, numberText);
    const double W0 = pdf.GetTextWidth(numberText);
    QString line3 = ConvertText(fields.texts[3], lastText, countText);
    if (line3.isEmpty())
        line3 = space;
    st.setFont(3);
    const double H3 = pdf.GetTextHeight(0, line3);
    const double W3 = pdf.GetTextWidth(line3);
    const QString line4 = ConvertText(fields.texts[4], lastText, countText);
    double H4 = 0;
    double W4 = 0;
    if (line4.length() > 0) {
        st.setFont(4);
        H4 = pdf.GetTextHeight(0, line4);
        W4 = pdf.GetTextWidth(line4);
    }
    double Wmax = W0;
    if (W3 > Wmax)
        Wmax = W3;
    if (W4 > Wmax)
        Wmax = W4;
    const double Hs = H0 + H3 + H4;

    // The inner circle holds the wider of the block's width + 20 and twice
    // its height; the ring around it is S + 6 wide.
    const double D = (Wmax + 20 > 2 * Hs) ? (Wmax + 20) + (6 + S) * 2 : (Hs + S + 6) * 2;
    const double cx = st.axisX(D);
    const double cy = y0 - D / 2;

    pdf.SetFillColor(DynaPDFMBS::RGB(255, 255, 255));
    pdf.SetStrokeColor(colour);
    drawCircle(pdf, cx, cy, D / 2, s.fl_gd_rond ? DynaPDFMBS::OutlineOnly : DynaPDFMBS::FillAndOutline);
    drawCircle(pdf, cx, cy, D / 2 - S - 6, s.fl_petit_rond ? DynaPDFMBS::OutlineOnly : DynaPDFMBS::FillAndOutline);
    pdf.SetFillColor(colour);
    pdf.SetLineWidth(1.0);
    DynaPDFMatrixMBS matrix;

    const double alpha = s.stamp_angle / 180 * stamp_pi::pi;
    const double textAngle = -s.stamp_angle;

    // Middle block, top to bottom: line 3, the number, line 4.
    QString t = ConvertText(fields.texts[3], pageText, countText);
    if (t.isEmpty())
        t = space;
    st.setFont(3);
    double y = (Hs / 2 + cy - H3) + pdf.GetDescent();
    if (H4 > 0)
        y = y + H0 / 3;
    double w = std::trunc(pdf.GetTextWidth(t));
    RotatedPoint p = Rotate_Point(cx, cy, cx - w / 2, y, -alpha);
    writeText(pdf, t, textAngle, p.x, p.y);
    y = y - pdf.GetDescent() - 2;
    if (t == space)
        y = cy + H3 + H4 / 2;

    // The number and line 4 each go one text height (less the descent) and
    // 3 points further down, centred on the axis, in the font just set.
    const auto writeCentredBelow = [&](const QString &text) {
        const double descent = pdf.GetDescent();
        const double height = pdf.GetTextHeight(0, text);
        y = y + descent - height - 3;
        w = std::trunc(pdf.GetTextWidth(text));
        p = Rotate_Point(cx, cy, cx - w / 2, y, -alpha);
        writeText(pdf, text, textAngle, p.x, p.y);
    };

    st.setFont(0);
    writeCentredBelow(number);
    y = y - (pdf.GetDescent() + 2);

    if (H4 > 0) {
        t = ConvertText(fields.texts[4], pageText, countText);
        if (t.length() > 0) {
            st.setFont(4);
            writeCentredBelow(t);
        }
    }

    drawArc(st, matrix, ConvertText(fields.texts[1], pageText, countText), 1, true, cx, cy, D,
            alpha);
    drawArc(st, matrix, ConvertText(fields.texts[2], pageText, countText), 2, false, cx, cy, D,
            alpha);
}

} // namespace quillet
