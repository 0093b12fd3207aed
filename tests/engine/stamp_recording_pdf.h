#pragma once

#include "pdf/dynapdf.h"

#include <QString>
#include <QStringList>

#include <cmath>
#include <vector>

namespace quillet::test {

// A PDF layer that draws nothing: it records what the stamp drawing asks of
// it and answers simple fixed metrics, so that layouts can be worked out by
// hand. Metrics at font size s, for a text of n characters:
//   width   widthFactor  * s * n   (0.5 by default)
//   height  ascentFactor * s       (0.7; positive, the font's ascent)
//   descent descentFactor * s      (-0.2; negative, as the real layer)
class RecordingPdf : public DynaPDFMBS
{
public:
    struct Text
    {
        QString text;
        double angle, x, y;
        Colour fill;
        double size;
    };
    struct Circle
    {
        double x, y, radius;
        int mode;
        Colour fill, stroke;
    };
    struct Rect
    {
        double x, y, width, height;
        int mode;
    };

    double pageWidth = 600;
    double pageHeight = 800;
    int orientation = 0;
    double widthFactor = 0.5;
    double ascentFactor = 0.7;
    double descentFactor = -0.2;

    QStringList ops;                 // every call, by name, in order
    std::vector<double> fontSizes;   // each SetFont size, in order
    std::vector<Text> texts;
    std::vector<Circle> circles;
    std::vector<Rect> rects;
    std::vector<double> rotateCoords; // angle, x, y of each RotateCoords
    std::vector<double> numbers;      // every number handed in, to check finiteness
    int orientationSet = -1;

    int GetOrientation() override { ops << "GetOrientation"; return orientation; }
    bool SetOrientationEx(int value) override
    {
        ops << "SetOrientationEx";
        orientationSet = value;
        return true;
    }
    double GetPageWidth() override { ops << "GetPageWidth"; return pageWidth; }
    double GetPageHeight() override { ops << "GetPageHeight"; return pageHeight; }

    int SetFont(const QString &name, std::int64_t style, double size, bool embed,
                int codePage) override
    {
        ops << "SetFont";
        fontName = name;
        fontStyle = style;
        fontEmbed = embed;
        fontCodePage = codePage;
        fontSize = size;
        fontSizes.push_back(size);
        numbers.push_back(size);
        return 1;
    }
    double GetTextWidth(const QString &text) override
    {
        ops << "GetTextWidth";
        return widthFactor * fontSize * double(text.toUcs4().size());
    }
    double GetTextHeight(int align, const QString &) override
    {
        ops << "GetTextHeight";
        heightAlign = align;
        return ascentFactor * fontSize;
    }
    double GetDescent() override
    {
        ops << "GetDescent";
        return descentFactor * fontSize;
    }
    bool WriteAngleText(const QString &text, double angle, double x, double y, double radius,
                        double yOrigin) override
    {
        ops << "WriteAngleText";
        texts.push_back({text, angle, x, y, fill, fontSize});
        lastRadius = radius;
        lastYOrigin = yOrigin;
        numbers.insert(numbers.end(), {angle, x, y, radius, yOrigin});
        return true;
    }
    bool SetFillColor(Colour colour) override
    {
        ops << "SetFillColor";
        fill = colour;
        return true;
    }
    bool SetStrokeColor(Colour colour) override
    {
        ops << "SetStrokeColor";
        stroke = colour;
        return true;
    }
    bool SetLineWidth(double width) override
    {
        ops << "SetLineWidth";
        lineWidth = width;
        return true;
    }
    bool SaveGraphicState() override { ops << "SaveGraphicState"; return true; }
    bool RestoreGraphicState() override { ops << "RestoreGraphicState"; return true; }
    bool RotateCoords(double angle, double originX, double originY) override
    {
        ops << "RotateCoords";
        rotateCoords.insert(rotateCoords.end(), {angle, originX, originY});
        numbers.insert(numbers.end(), {angle, originX, originY});
        return true;
    }
    bool Rectangle(double x, double y, double width, double height, int mode) override
    {
        ops << "Rectangle";
        rects.push_back({x, y, width, height, mode});
        numbers.insert(numbers.end(), {x, y, width, height});
        return true;
    }
    bool DrawCircle(double x, double y, double radius, int mode) override
    {
        ops << "DrawCircle";
        circles.push_back({x, y, radius, mode, fill, stroke});
        numbers.insert(numbers.end(), {x, y, radius});
        return true;
    }

    // The texts written in one colour, in order.
    std::vector<Text> textsIn(Colour colour) const
    {
        std::vector<Text> out;
        for (const Text &t : texts)
            if (t.fill == colour)
                out.push_back(t);
        return out;
    }
    bool allNumbersFinite() const
    {
        for (double v : numbers)
            if (!std::isfinite(v))
                return false;
        return true;
    }

    QString fontName;
    std::int64_t fontStyle = -1;
    bool fontEmbed = false;
    int fontCodePage = -1;
    double fontSize = 0;
    int heightAlign = -1;
    double lastRadius = -1, lastYOrigin = -1;
    double lineWidth = -1;
    Colour fill = 0xABCDEF;
    Colour stroke = 0xABCDEF;
};

} // namespace quillet::test
