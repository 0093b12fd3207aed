/*
 * These tests drive how the main window opens and closes around its preferences, using temporary
 * app-data and desktop folders, a scripted platform that answers Alt-key checks and expects
 * messages, and recorded opening steps. Opening either loads the preferences file found by the
 * location (the current "Quillet2" folder first, else the older "Quillet") or shows the first-use
 * message and makes the desktop the destination. Alt held down can stop the file from being read.
 * Closing always writes to "Quillet2", creating it first, and quits even when no folder can be
 * made.
 */
#include "storage/preferences_location.h"
#include "storage/stamp_data.h"
#include "ui/main_window/window_lifecycle.h"

#include "support/file_bytes.h"
#include "support/scripted_platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using quillet::PreferencesLocation;
using quillet::StampData;
using quillet::StampSettings;
using quillet::test::ScriptedPlatform;

namespace {

// The exact first-use text the platform is told to expect; a different text fails the expectation.
const QString kFirstUse =
    QStringLiteral("On first use, if drag-and-drop does not work, quit Quillet and then restart it!");

class Preferences : public ::testing::Test
{
protected:
    QTemporaryDir appData;
    QTemporaryDir desktop;
    // Declared after both temporary folders so their paths exist when the location is built from
    // them.
    PreferencesLocation location{appData.path(), desktop.path()};
    // Queues the expected messages and the Alt answers that the opening consumes in order.
    ScriptedPlatform platform;
    StampSettings settings;
    QStringList steps; // the opening's steps, in the order they ran
    // The path handed to loadPreferences, so tests can tell which folder was read.
    QString loadedFile;

    // Paths are only built here; nothing is created on disk.
    QString folder(const char *name) const { return QDir(appData.path()).filePath(QString::fromLatin1(name)); }
    // The preferences file always sits directly inside the named folder under the name
    // "QuilletPref".
    QString prefsIn(const char *name) const { return QDir(folder(name)).filePath("QuilletPref"); }

    // Each step records its name, so the list shows which steps ran and in what order.
    quillet::WindowOpeningSteps recordingSteps()
    {
        quillet::WindowOpeningSteps s;
        s.createListWindow = [this] { steps << "list"; };
        s.loadPreferences = [this](const QString &file) { steps << "load"; loadedFile = file; };
        s.updateUI = [this] { steps << "updateUI"; };
        s.acceptPdfDrops = [this] { steps << "drops"; };
        s.fillFontMenu = [this] { steps << "fonts"; };
        s.checkDisplayStampedPdf = [this] { steps << "check"; };
        s.sendVersionRequest = [this] { steps << "version"; };
        return s;
    }

    void putPreferences(const char *folderName, const QString &marker)
    {
        ASSERT_TRUE(QDir().mkpath(folder(folderName)));
        StampData d;
        d.dataTF[1] = marker;
        // An empty returned string means the write reported no error.
        ASSERT_EQ(quillet::writeStampData(prefsIn(folderName), d, true), QString());
    }
};

TEST_F(Preferences, FirstStartWithNoPreferences)
{
    settings.dest_folder = QStringLiteral("/somewhere");
    // The callback runs while the message is shown, placing "message" in the step list between
    // "list" and "updateUI".
    platform.expectMessage(kFirstUse).whileShown([this] { steps << "message"; });
    quillet::openMainWindow(platform, settings, location, recordingSteps());

    EXPECT_EQ(steps, (QStringList{"list", "message", "updateUI", "drops", "fonts", "check", "version"}));
    // The "/somewhere" set above is replaced by the desktop path.
    EXPECT_EQ(settings.dest_folder, desktop.path());
    EXPECT_EQ(settings.name_prefix, "Piece ");
    EXPECT_EQ(settings.sep_name, " - ");
    EXPECT_EQ(settings.name_template, "Piece  #x - #f");
    EXPECT_FALSE(QFileInfo::exists(folder("Quillet2"))) << "opening creates nothing";

    // Quitting creates "Quillet2" and writes the preferences there, then quits.
    QStringList closing;
    quillet::closeMainWindow(
        platform, location, [&](const QString &file) { closing << "save:" + file; },
        [&] { closing << "quit"; });
    // The save goes to "Quillet2" even though that folder did not exist when closing began.
    EXPECT_EQ(closing, (QStringList{"save:" + prefsIn("Quillet2"), "quit"}));
    EXPECT_TRUE(QFileInfo(folder("Quillet2")).isDir());
}

TEST_F(Preferences, ReadingFolderAndMigration)
{
    // Only the older folder holds preferences: they are read.
    putPreferences("Quillet", "older");
    EXPECT_EQ(location.readFolder(), folder("Quillet"));
    quillet::openMainWindow(platform, settings, location, recordingSteps());
    EXPECT_EQ(loadedFile, prefsIn("Quillet"));
    EXPECT_EQ(steps, (QStringList{"list", "load", "updateUI", "drops", "fonts", "check", "version"}));
    // The raw bytes are kept so the comparison below proves closing left the older file untouched.
    const QByteArray olderBytes = quillet::test::fileBytes(prefsIn("Quillet"));

    // Quitting writes the current folder; the older file stays as it was.
    quillet::closeMainWindow(
        platform, location,
        [&](const QString &file) {
            StampData d;
            d.dataTF[1] = QStringLiteral("current");
            EXPECT_EQ(quillet::writeStampData(file, d, true), QString());
        },
        {});
    QFile older(prefsIn("Quillet"));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), olderBytes);

    // The next start reads "Quillet2".
    EXPECT_EQ(location.existingPreferencesFile(), prefsIn("Quillet2"));
    StampData read;
    // The read succeeds with an empty error string, and the marker shows the current file was
    // read.
    EXPECT_EQ(quillet::readStampData(location.existingPreferencesFile(), true, read, {}), QString());
    EXPECT_EQ(read.dataTF[1], "current");
}

TEST_F(Preferences, AnEmptyCurrentFolderHidesTheOlderPreferences)
{
    putPreferences("Quillet", "older");
    // The current folder exists but holds no preferences file.
    ASSERT_TRUE(QDir().mkpath(folder("Quillet2")));
    // The older file is not used as a fallback once "Quillet2" exists.
    EXPECT_EQ(location.existingPreferencesFile(), QString());
    platform.expectMessage(kFirstUse);
    quillet::openMainWindow(platform, settings, location, recordingSteps());
    EXPECT_FALSE(steps.contains("load"));
}

TEST_F(Preferences, AltKeyAtTheFirstOrOnlyAtTheSecondTest)
{
    putPreferences("Quillet2", "stored");

    // Held at the first test: no destination, nothing read, nothing shown.
    platform.altAnswers = {true};
    // With this flag off, the "check" step is also missing from the list below.
    settings.fl_display_stampedPDF = false;
    quillet::openMainWindow(platform, settings, location, recordingSteps());
    EXPECT_EQ(steps, (QStringList{"list", "updateUI", "drops", "fonts", "version"}));
    EXPECT_EQ(settings.dest_folder, QString());
    EXPECT_TRUE(platform.shownTexts.isEmpty());
    // Only one Alt answer is consumed, because reading is abandoned after the first one.
    EXPECT_TRUE(platform.altAnswers.empty()) << "one test only";

    // Down only at the second test: the first-use message instead of reading.
    steps.clear();
    // False at the first test and true at the second: the file is still not read.
    platform.altAnswers = {false, true};
    platform.expectMessage(kFirstUse);
    settings.fl_display_stampedPDF = true;
    quillet::openMainWindow(platform, settings, location, recordingSteps());
    EXPECT_EQ(steps, (QStringList{"list", "updateUI", "drops", "fonts", "check", "version"}));
    EXPECT_EQ(settings.dest_folder, desktop.path());

    // Up at both: read.
    steps.clear();
    // Both answers are consumed and the stored file is loaded.
    platform.altAnswers = {false, false};
    quillet::openMainWindow(platform, settings, location, recordingSteps());
    EXPECT_TRUE(steps.contains("load"));
    EXPECT_TRUE(platform.altAnswers.empty());
}

// A desktop folder that is not there (many Linux systems make none) is no
// destination, on every path that would start with it, as a stored folder
// that has gone is none either.
TEST_F(Preferences, ADesktopThatIsNotThereIsNoDestination)
{
    const QString missing = QDir(desktop.path()).filePath(QStringLiteral("Desktop"));
    // A plain file placed where a desktop folder could be, to show that a file is not taken as a
    // folder.
    const QString file = QDir(desktop.path()).filePath(QStringLiteral("Desktop file"));
    QFile blocker(file);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    struct Case { const char *name; QString desktopPath; };
    // An empty path stands for a desktop that is not known at all.
    const Case cases[] = {{"missing", missing}, {"a file, not a folder", file}, {"unknown", QString()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Shares the fixture's app-data folder, so files written in one pass remain for the next.
        const PreferencesLocation noDesktop{appData.path(), c.desktopPath};

        // First start: the message, and no destination.
        settings.dest_folder = QStringLiteral("/somewhere");
        platform.expectMessage(kFirstUse);
        quillet::openMainWindow(platform, settings, noDesktop, recordingSteps());
        // Confirms the queued message was shown before the next expectation is added.
        platform.verify();
        EXPECT_EQ(settings.dest_folder, QString());

        // Alt going down by the second test: the same.
        putPreferences("Quillet2", "stored");
        settings.dest_folder = QStringLiteral("/somewhere");
        platform.altAnswers = {false, true};
        platform.expectMessage(kFirstUse);
        quillet::openMainWindow(platform, settings, noDesktop, recordingSteps());
        platform.verify();
        EXPECT_EQ(settings.dest_folder, QString());

        // With preferences, the reading starts from no destination.
        settings.dest_folder = QStringLiteral("/somewhere");
        QString destinationWhenRead = QStringLiteral("not read");
        quillet::WindowOpeningSteps s = recordingSteps();
        // Records the destination seen at load time, which must already be cleared.
        s.loadPreferences = [&](const QString &) { destinationWhenRead = settings.dest_folder; };
        quillet::openMainWindow(platform, settings, noDesktop, s);
        EXPECT_EQ(destinationWhenRead, QString());
        // Without this removal, the next case's first start would find this file and skip the
        // first-use message.
        ASSERT_TRUE(QFile::remove(prefsIn("Quillet2")));
    }

    // The desktop once it exists is the destination again.
    ASSERT_TRUE(QDir().mkpath(missing));
    platform.expectMessage(kFirstUse);
    // The same path, now an existing folder, is accepted again.
    quillet::openMainWindow(platform, settings, PreferencesLocation{appData.path(), missing},
                            recordingSteps());
    EXPECT_EQ(settings.dest_folder, missing);
}

TEST_F(Preferences, NoApplicationDataFolder)
{
    // With no app-data folder there is nothing to read, yet the desktop still becomes the
    // destination.
    const PreferencesLocation none{QString(), desktop.path()};
    platform.expectMessage(kFirstUse);
    quillet::openMainWindow(platform, settings, none, recordingSteps());
    EXPECT_FALSE(steps.contains("load"));
    EXPECT_EQ(settings.dest_folder, desktop.path());

    bool quit = false;
    bool saved = false;
    // Closing reports it cannot save, skips the saver and still quits.
    platform.expectMessage(QStringLiteral("Unable to save preferences!"));
    quillet::closeMainWindow(platform, none, [&](const QString &) { saved = true; }, [&] { quit = true; });
    EXPECT_FALSE(saved);
    EXPECT_TRUE(quit);
}

TEST_F(Preferences, AFolderThatCannotBeCreatedStillQuits)
{
    // A file where the folder should be.
    QFile blocker(folder("Quillet2"));
    // Blocks creation of "Quillet2", because a file already has that name.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(location.readFolder(), folder("Quillet")) << "a file is not the folder";

    bool quit = false;
    platform.expectMessage(QStringLiteral("Unable to save preferences!"));
    // The saver fails the test if it is ever called for the blocked folder.
    quillet::closeMainWindow(platform, location, [](const QString &) { FAIL(); }, [&] { quit = true; });
    EXPECT_TRUE(quit);
}

TEST_F(Preferences, SystemLocationUsesTheGenericDataFolder)
{
    // The test main switches QStandardPaths to its test folders.
    const PreferencesLocation sys = PreferencesLocation::system();
    EXPECT_FALSE(sys.appDataFolder().isEmpty());
    // "qttest" appears because QStandardPaths test mode puts its folders under a test directory.
    EXPECT_TRUE(sys.appDataFolder().contains(QStringLiteral("qttest"))) << sys.appDataFolder().toStdString();
}

} // namespace
