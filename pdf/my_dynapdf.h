#pragma once

#include "pdf/dynapdf.h"

namespace quillet {

class Platform;

// The program's PDF document: answers the library's error, missing-font and
// colour-profile callbacks. One object per output file; the platform must
// outlive it.
class MyDynaPDFMBS : public DynaPDFMBS
{
public:
    explicit MyDynaPDFMBS(Platform &platform);
    ~MyDynaPDFMBS() override;

    // Once true (the "Ignore warnings" button), this document's warnings are
    // answered without a dialog. Nothing sets it back.
    bool IgnoreWarnings = false;

    // Public so that the rules can be exercised directly.
    // Logs "code: message", then asks the user: 0 go on, -1 stop.
    int Event_Error(int code, const QString &message, int type) override;
    // Every missing font becomes "Arial"; a weight under 500 becomes 400
    // (style bits kept). Answers ReplaceFont's result.
    int Event_OnFontNotFound(int font, const QString &name, std::int64_t style, int unused1,
                             bool unused2) override;
    // The shipped ICC profile for the type (0 gray, 1 RGB, 2 CMYK, 3 Lab);
    // -1 for other types or a missing file, else ReplaceICCProfile's result.
    int Event_OnReplaceICCProfile(int type, int colorSpace) override;

    // The profile file name for a type; empty for types outside 0..3.
    static QString ProfileFileName(int type);

private:
    Platform &m_platform;
};

} // namespace quillet
