/*
 * Runs the main window's opening and closing as fixed sequences of steps supplied by the caller,
 * so this file decides the order and which steps run, while the window decides what each step
 * does. Any step may be empty and is then skipped. openMainWindow sets the default naming, creates
 * the list window, chooses the destination, loads the preferences or shows the first-use message,
 * then runs the remaining steps. closeMainWindow saves the preferences or warns, and quits in
 * either case.
 */
#include "ui/main_window/window_lifecycle.h"

#include "core/stamp_settings.h"
#include "core/translation.h"
#include "platform/platform.h"

#include <QFileInfo>

namespace quillet {

namespace {

// Calling an empty std::function throws std::bad_function_call, so this check is what lets a test
// leave steps out.
void run(const std::function<void()> &step)
{
    if (step)
        step();
}

} // namespace

void openMainWindow(Platform &platform, StampSettings &settings,
                    const PreferencesLocation &location, const WindowOpeningSteps &steps)
{
    // These defaults are set before loadPreferences runs, so stored settings replace them when a
    // preferences file is read; with Alt held they stay. The template is the prefix, then " #x",
    // then the separator, then "#f".
    settings.name_prefix = Translation::dc_Piece_spc();
    settings.sep_name = QStringLiteral(" - ");
    settings.name_template = settings.name_prefix + QStringLiteral(" #x") + settings.sep_name
                             + QStringLiteral("#f");

    run(steps.createListWindow);

    if (platform.altKeyDown()) {
        // Alt at start: a run with the defaults and no destination.
        settings.dest_folder.clear();
    } else {
        // A desktop that is not there (common where the system makes none)
        // is no destination: the first stamp then asks for a folder.
        const QString desktop = location.desktopFolder();
        if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
            settings.dest_folder = desktop;
        else
            settings.dest_folder.clear();
        const QString file = location.existingPreferencesFile();
        if (!file.isEmpty() && !platform.altKeyDown()) {
            if (steps.loadPreferences)
                steps.loadPreferences(file);
        } else {
            platform.messageBox(Translation::dc_alert_firstUse());
        }
    }

    run(steps.updateUI);
    run(steps.acceptPdfDrops);
    run(steps.fillFontMenu);
    if (settings.fl_display_stampedPDF)
        run(steps.checkDisplayStampedPdf);
    run(steps.sendVersionRequest);
}

void closeMainWindow(Platform &platform, const PreferencesLocation &location,
                     const std::function<void(const QString &preferencesFile)> &savePreferences,
                     const std::function<void()> &quit)
{
    const QString file = location.preparePreferencesFileForWriting();
    if (!file.isEmpty()) {
        if (savePreferences)
            savePreferences(file);
    } else {
        platform.messageBox(Translation::dc_prefs_unable());
    }
    // Runs last, so the preferences are written before the quit is requested.
    run(quit);
}

} // namespace quillet
