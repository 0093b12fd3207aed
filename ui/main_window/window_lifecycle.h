#pragma once

#include "storage/preferences_location.h"

#include <QString>

#include <functional>

namespace quillet {

class Platform;
struct StampSettings;

// The parts of the main window that its opening drives, in the order they
// run. Each may be left empty in a test.
struct WindowOpeningSteps
{
    // Creates the hidden list window of stamped pieces; runs before the
    // preferences are read, since they may place and show it.
    std::function<void()> createListWindow;
    // Reads the preferences file with the window geometry.
    std::function<void(const QString &preferencesFile)> loadPreferences;
    std::function<void()> updateUI;
    std::function<void()> acceptPdfDrops;
    std::function<void()> fillFontMenu;
    // Runs only when fl_display_stampedPDF is set: the box is never unchecked.
    std::function<void()> checkDisplayStampedPdf;
    // Sends the version request; its reply comes later as an event.
    std::function<void()> sendVersionRequest;
};

// The main window's opening: the default name pattern, the list window, the
// desktop as destination (none when that folder does not exist) and the
// preferences (or the first-use message), then
// the refresh, drops, fonts, the open-afterwards box and the version request.
// Holding Alt at the first key test starts with the defaults, no destination
// and no message; Alt going down only by the second test shows the first-use
// message instead of reading. No failure of its own: a preferences file that
// cannot be read is reported by loadPreferences.
void openMainWindow(Platform &platform, StampSettings &settings,
                    const PreferencesLocation &location, const WindowOpeningSteps &steps);

// The main window's closing: writes the preferences into "Quillet2" (created
// when missing) through savePreferences, or shows "Unable to save
// preferences!" when no file can be had there; then quits, on both paths.
void closeMainWindow(Platform &platform, const PreferencesLocation &location,
                     const std::function<void(const QString &preferencesFile)> &savePreferences,
                     const std::function<void()> &quit);

} // namespace quillet
