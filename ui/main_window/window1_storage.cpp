// The main window's side of the stamp-data files, the preferences, its
// opening and closing and the version check. The formats live in storage/,
// the order of the opening and closing in window_lifecycle; this file moves
// values between them and the window's controls.

#include "ui/main_window/window1.h"

#include "core/app_version.h"
#include "core/file_types.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/destination.h"
#include "platform/platform.h"
#include "platform/screen_fit.h"
#include "storage/http_downloader.h"
#include "storage/stamp_data.h"
#include "storage/version_check.h"
#include "ui/dialogs/window_list.h"
#include "ui/disclosure_triangle.h"
#include "ui/main_window/window_lifecycle.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <cerrno>

#include <sys/stat.h>

using namespace quillet;

namespace {

int titleBarHeight(const QWidget &window)
{
    return window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
}

// The screens' available areas, the primary screen's first.
QList<QRect> systemScreenAreas()
{
    QList<QRect> areas;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(screen->availableGeometry());
    return areas;
}

// The areas a window's inside may take: each available area less a title
// bar at its top, which the window manager puts above the window's inside.
QList<QRect> insideAreas(const QList<QRect> &screenAreas, int titleBar)
{
    QList<QRect> areas;
    for (const QRect &area : screenAreas)
        areas.append(area.adjusted(0, titleBar, 0, 0));
    return areas;
}

// Whether nothing has the name, links followed (a link to nothing included).
// Anything else, a folder, a FIFO or a link loop, goes to the reader, which
// says why it cannot be read.
bool nothingAt(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

} // namespace

void Window1::save_stamp_data(const QString &file, bool withGeometry)
{
    StampData d;
    d.settings = programValues().StampSettings;
    for (int i = 1; i <= 6; ++i)
        d.dataTF[std::size_t(i)] = DataTF(i)->text();
    for (int i = 0; i <= 6; ++i)
        d.sizeTF[std::size_t(i)] = SizeTF(i)->text();
    d.panelOpen = DisclosureTriangle1->value();
    d.x_LTS = x_LTS;
    d.y_LTS = y_LTS;
    d.h_LTS = h_LTS;
    if (withGeometry) {
        if (const Window_list *list = Window_list::shared()) {
            // A list window never shown nor placed sits at 0, 0: the next
            // start then leaves its place to the window system.
            const QRect g = list->geometry();
            d.geometry.listShown = list->isVisible();
            d.geometry.listTop = g.top();
            d.geometry.listLeft = g.left();
            d.geometry.listHeight = g.height();
            d.geometry.listWidth = g.width();
        }
        // The height with the settings panel open, whatever its state now:
        // the reading restores it before it folds the panel again.
        d.geometry.mainHeightPanelOpen =
            d.panelOpen ? contentHeight() : contentHeight() + GroupBox2->height() - 20;
    }
    const QString error = writeStampData(file, d, withGeometry);
    if (!error.isEmpty())
        m_platform.messageBox(error);
}

void Window1::load_stamp_data(const QString &file, bool withGeometry)
{
    ProgramValues &values = programValues();
    StampData d;
    d.settings = values.StampSettings;
    for (int i = 0; i <= 6; ++i) {
        d.dataTF[std::size_t(i)] = DataTF(i)->text();
        d.sizeTF[std::size_t(i)] = SizeTF(i)->text();
    }
    d.x_LTS = x_LTS;
    d.y_LTS = y_LTS;
    d.h_LTS = h_LTS;
    const QString error = readStampData(file, withGeometry, d, [this](const QString &probe) {
        return testWriteProbe(probe, m_platform);
    });
    if (!error.isEmpty())
        m_platform.messageBox(error);

    // The settings first: the stamp lines' handlers read the kind.
    values.StampSettings = d.settings;
    m_previewHeld = true;
    for (int i = 0; i <= 6; ++i)
        SizeTF(i)->setText(d.sizeTF[std::size_t(i)]);
    for (int i = 1; i <= 6; ++i)
        DataTF(i)->setText(d.dataTF[std::size_t(i)]);
    m_previewHeld = false;
    repaintPreview();
    x_LTS = d.x_LTS;
    y_LTS = d.y_LTS;
    h_LTS = d.h_LTS;

    const QList<QRect> screens = m_screenAreas.value_or(systemScreenAreas());
    const int titleBar = titleBarHeight(*this);
    const QList<QRect> areas = insideAreas(screens, titleBar);
    if (withGeometry) {
        const StampDataGeometry &g = d.geometry;
        if (Window_list *list = Window_list::shared()) {
            // A position no one chose is not applied: moving the window there
            // would tell the window system that the user chose it.
            const ListWindowPlacement place = listWindowPlacement(g);
            // The size is kept within a screen: as large as the window
            // system allows, it takes gigabytes to paint. The place is kept
            // as stored while the user can still take the window by its
            // title bar; else (a screen that went away) it is brought on.
            const StoredPlace stored{g.listLeft, g.listTop, g.listWidth, g.listHeight};
            QRect fitted = fitOnScreens(stored, areas, list->minimumSize(), list->maximumSize());
            if (titleStripOnScreens(stored, screens, titleBar))
                fitted.moveTo(int(g.listLeft), int(g.listTop));
            if (place.move)
                list->setGeometry(fitted);
            else if (place.resize)
                list->resize(fitted.size());
            if (g.listShown) {
                emit list->shownStateChanged(true);
                list->show();
            }
        }
        // The height with the panel open, as stored: the panel is folded
        // below, and only then is the window kept on the screen, so that
        // it comes back as high as it was at the quit.
        if (g.mainHeightPanelOpen >= contentMinimumHeight())
            setContentHeight(int(g.mainHeightPanelOpen)); // the reader bounds it
    }
    // Setting the triangle runs its handler, which shows or hides the panel
    // and resizes the window; an equal state must not run it.
    if (d.panelOpen != DisclosureTriangle1->value())
        DisclosureTriangle1->setValue(d.panelOpen);
    if (withGeometry) {
        const QRect fitted =
            fitOnScreens({x(), y(), width(), height()}, areas, minimumSize(), maximumSize());
        if (fitted.height() != height())
            setContentHeight(fitted.height() - m_barHeight);
    }
}

bool Window1::_LoadStampData_Action()
{
    const QStringList files = m_platform.openFiles(stamp_data_type().nameFilter(), false);
    if (files.isEmpty() || nothingAt(files.first()))
        return true;
    load_stamp_data(files.first(), false);
    updateUI();
    return true;
}

bool Window1::_SaveStampData_Action()
{
    if (!stampDataOK())
        return true;
    const QString file = m_platform.saveFile(stamp_data_type().nameFilter(),
                                             Translation::dc_defautfilename()
                                                 + QStringLiteral(".qllt"));
    if (file.isEmpty())
        return true;
    // A name typed without extension would be hidden by the Load filter.
    save_stamp_data(stamp_data_type().withExtension(file), false);
    return true;
}

void Window1::FileDownloader_FileReceived(const QUrl &, int, const QByteArray &body)
{
    versioncheck::replyReceived(m_platform, body, QString::fromLatin1(version::kShortVersion));
}

void Window1::Event_Open()
{
    const PreferencesLocation location = m_prefsLocation.value_or(PreferencesLocation::system());
    const QUrl versionUrl = m_versionUrl.value_or(versioncheck::versionUrl());
    WindowOpeningSteps steps;
    // The stamping road made it already; it must exist before the
    // preferences place it.
    steps.createListWindow = [this] { createListWindow(); };
    steps.loadPreferences = [this](const QString &file) { load_stamp_data(file, true); };
    steps.updateUI = [this] { updateUI(); };
    steps.acceptPdfDrops = [this] { setAcceptDrops(true); };
    steps.fillFontMenu = [this] { fillFontMenu(); };
    steps.checkDisplayStampedPdf = [this] { CB_display_stampedPDF->setChecked(true); };
    steps.sendVersionRequest = [this, versionUrl] {
        FileDownloader->send(versionUrl, versioncheck::kTimeoutSeconds);
    };
    openMainWindow(m_platform, programValues().StampSettings, location, steps);
}

void Window1::Event_Close()
{
    const PreferencesLocation location = m_prefsLocation.value_or(PreferencesLocation::system());
    closeMainWindow(
        m_platform, location, [this](const QString &file) { save_stamp_data(file, true); },
        [this] { emit quitRequested(); });
}
