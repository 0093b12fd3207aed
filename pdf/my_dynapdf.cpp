/*
 * Answers the PDF library's callbacks for one document: each error or warning is logged and the
 * user chooses to go on or stop through the platform's caution box, every missing font is replaced
 * with Arial, and a requested colour profile is taken from the shipped resource files.
 */
#include "pdf/my_dynapdf.h"

#include "core/find_resource_file.h"
#include "platform/platform.h"

#include <QFileInfo>

namespace quillet {

MyDynaPDFMBS::MyDynaPDFMBS(Platform &platform) : m_platform(platform) {}

MyDynaPDFMBS::~MyDynaPDFMBS() = default;

int MyDynaPDFMBS::Event_Error(int code, const QString &message, int type)
{
    const QString line = QString::number(code) + QStringLiteral(": ") + message;
    m_platform.debugLog(line);
    // Every bit of ErrorTypeWarning must be set for the event to count as a warning.
    const bool warning = (type & ErrorTypeWarning) == ErrorTypeWarning;
    if (warning && IgnoreWarnings)
        return 0;
    const QString text = warning
                             ? QStringLiteral("A warning occurred while processing your PDF code.")
                             : QStringLiteral("An error occurred while processing your PDF code.");
    // Only warnings offer a second button; errors pass an empty alternate.
    const QString alternate = warning ? QStringLiteral("Ignore warnings") : QString();
    switch (m_platform.cautionBox(text, line, QStringLiteral("Continue"), alternate)) {
    case Platform::CautionAnswer::Action:
        return 0;
    case Platform::CautionAnswer::Alternate:
        IgnoreWarnings = true;
        return 0;
    case Platform::CautionAnswer::Cancel:
        return -1;
    }
    // Any answer not listed above goes on.
    return 0;
}

int MyDynaPDFMBS::Event_OnFontNotFound(int font, const QString & /*name*/, std::int64_t style,
                                       int /*unused1*/, bool /*unused2*/)
{
    // Light weights are raised to regular, e.g. weight 300 becomes 400 while 700 stays; only the
    // low four style bits are kept.
    if (WeightFromStyle(style) < 500)
        style = (style & 15) | MakeStyle(400, false, 0);
    return ReplaceFont(font, QStringLiteral("Arial"), style, true);
}

QString MyDynaPDFMBS::ProfileFileName(int type)
{
    switch (type) {
    case 0: return QStringLiteral("Generic Gray Profile.icc");
    case 1: return QStringLiteral("sRGB.icc");
    case 2: return QStringLiteral("Generic CMYK Profile.icc");
    case 3: return QStringLiteral("Generic Lab Profile.icc");
    default: return QString();
    }
}

int MyDynaPDFMBS::Event_OnReplaceICCProfile(int type, int colorSpace)
{
    const QString name = ProfileFileName(type);
    if (name.isEmpty())
        return -1;
    const QString file = find_resource_file(name);
    // -1 tells the library no profile was supplied.
    if (file.isEmpty() || !QFileInfo::exists(file))
        return -1;
    return ReplaceICCProfile(colorSpace, file);
}

} // namespace quillet
