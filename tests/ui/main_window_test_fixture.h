#pragma once

#include "core/running_writers.h"
#include "app/app.h"
#include "app/menubar1.h"
#include "app/startup.h"
#include "core/stamp_settings.h"
#include "storage/preferences_location.h"
#include "support/scripted_platform.h"
#include "ui/canvas.h"
#include "ui/main_window/window1.h"

#include <QDir>
#include <QRect>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// A fresh main window over a scripted platform and start-up settings. The
// PDF layer's font matching is replaced: every font is usable except those
// named in refusedFonts.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        quillet::resetProgramValues();
        QDir(home.path()).mkpath(QStringLiteral("Desktop"));
        window = makeWindow();
    }

    // A main window as every test has it, tied to the shell as the program
    // ties it. The opening reads and the closing writes preferences in a
    // private folder, and the version request goes nowhere.
    std::unique_ptr<Window1> makeWindow()
    {
        auto w = std::make_unique<Window1>(platform, MenuBar1::instance(), quillet::processWriters());
        quillet::startup::attach_main_window(*App::instance(), *w);
        w->setFontMatcher([this](const QString &name)
                              -> std::optional<quillet::DynaPDFSysFontMBS> {
            if (refusedFonts.contains(name))
                return std::nullopt;
            quillet::DynaPDFSysFontMBS font;
            font.FamilyName = name + QStringLiteral(" PDF");
            font.Style = 400;
            return font;
        });
        w->setHelpShower([this](Window1::HelpWindow which) { helpShown.push_back(which); });
        w->setPreferencesLocation(preferencesLocation());
        w->setVersionUrl(QUrl());
        return w;
    }

    quillet::PreferencesLocation preferencesLocation() const
    {
        return quillet::PreferencesLocation(home.filePath(QStringLiteral("data")),
                                            home.filePath(QStringLiteral("Desktop")));
    }

    // The window's opening without preferences: the first-use message.
    void openWindow()
    {
        platform.expectMessage(QStringLiteral("On first use"));
        window->Event_Open();
    }

    void TearDown() override
    {
        window.reset();
        platform.verify();
        quillet::resetProgramValues();
    }

    quillet::StampSettings &settings() { return quillet::programValues().StampSettings; }

    // A control's place in content-area pixels, whatever its parent.
    QRect placeOf(const QWidget *control) const
    {
        return QRect(control->mapTo(window->centralWidget(), QPoint(0, 0)), control->size());
    }

    template <typename T>
    T *control(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }

    QTemporaryDir home;
    quillet::test::ScriptedPlatform platform;
    std::unique_ptr<Window1> window;
    QStringList refusedFonts;
    std::vector<Window1::HelpWindow> helpShown;
};
