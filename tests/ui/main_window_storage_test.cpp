// The main window's stamp data and preferences: what its opening reads and
// its closing writes, the Load and Save commands and the version reply,
// through the real window. The file formats themselves are tested in
// tests/storage.

#include "main_window_test_fixture.h"

#include "app/app.h"
#include "app/menubar1.h"
#include "core/translation.h"
#include "pdf/font_matching.h"
#include "storage/http_downloader.h"
#include "storage/stamp_data.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/pdf_inspect.h"
#include "support/read_only_folder.h"
#include "ui/dialogs/window_list.h"
#include "ui/disclosure_triangle.h"
#include "ui/segmented_control.h"

#include <QAction>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <array>
#include <cerrno>
#include <cmath>
#include <deque>

#include <sys/stat.h>

using namespace quillet;
using quillet::test::ReadOnlyFolder;
using quillet::test::fileBytes;

namespace {

QList<QByteArray> linesOf(const QString &path)
{
    QByteArray bytes = fileBytes(path);
    bytes.replace("\r\n", "\n");
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QAction *menuItem(const char *name)
{
    return MenuBar1::instance()->item(QString::fromLatin1(name));
}

// A plain HTTP server on loopback that answers every request with one body.
class VersionServer : public QTcpServer
{
public:
    QByteArray body;
    int requests = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            m_pending += socket->readAll();
            if (!m_pending.contains("\r\n\r\n"))
                return;
            m_pending.clear();
            ++requests;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                          + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray m_pending;
};

class MainWindowStorageTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        families = quillet::SystemFontFamilies();
        ASSERT_GE(families.size(), 3);
        QDir(home.path()).mkpath(QStringLiteral("Dest"));
        menuItem("EditListPieces")->setChecked(false);
    }

    void TearDown() override
    {
        menuItem("EditListPieces")->setChecked(false);
        MainWindowTest::TearDown();
    }

    // The program started again: a new window over the same folders, the
    // program-wide values back at their start-up state.
    void restart()
    {
        window.reset();
        resetProgramValues();
        window = makeWindow();
    }

    QString prefsFile(const char *folder = "Quillet2") const
    {
        return home.filePath(QStringLiteral("data/%1/QuilletPref").arg(QLatin1String(folder)));
    }
    QString destFolder() const { return home.filePath(QStringLiteral("Dest")); }

    // Settings changed through the controls as a user would, every kind of
    // line of the file among them.
    void changeSettings()
    {
        window->DataTF(1)->setText(QStringLiteral("Tribunal de commerce"));
        window->DataTF(2)->setText(QStringLiteral("Affaire n° 12 – pièce"));
        window->SizeTF(0)->setText(QStringLiteral("24"));
        window->SizeTF(1)->setText(QStringLiteral("17"));
        window->SegmentedControl1->setSelectedSegment(3);
        window->SegmentedControl1_Action(3);
        window->SegmentedControl2->setSelectedSegment(0);
        window->SegmentedControl2_Action(0);
        window->SegmentedControl3->setSelectedSegment(1);
        window->SegmentedControl3_Action(1);
        window->TextField4->setText(QStringLiteral("-12.5"));
        window->CB_all_pages->click();
        window->PopupMenuFont->setCurrentIndex(1);
        settings().dest_folder = destFolder();
        settings().name_suffix = QStringLiteral(" (copy)");
        window->updateUI();
        window->x_LTS = 321;
    }

    void expectChangedSettings()
    {
        const StampSettings &s = settings();
        EXPECT_EQ(window->DataTF(1)->text(), QStringLiteral("Tribunal de commerce"));
        EXPECT_EQ(window->DataTF(2)->text(), QStringLiteral("Affaire n° 12 – pièce"));
        EXPECT_EQ(window->SizeTF(0)->text(), QStringLiteral("24"));
        EXPECT_EQ(window->SizeTF(1)->text(), QStringLiteral("17"));
        EXPECT_EQ(s.color_index, 3);
        EXPECT_EQ(window->SegmentedControl1->selectedSegment(), 3);
        EXPECT_EQ(s.pos_H, -2);
        EXPECT_EQ(window->SegmentedControl2->selectedSegment(), 0);
        EXPECT_EQ(s.pos_V, 1);
        EXPECT_EQ(s.stamp_angle, -12.5);
        EXPECT_EQ(window->TextField4->text(), QStringLiteral("-12.5"));
        EXPECT_TRUE(window->CB_all_pages->isChecked());
        EXPECT_EQ(s.dest_folder, destFolder());
        EXPECT_EQ(window->Dest_Label->text(), QStringLiteral("Dest"));
        EXPECT_EQ(s.name_suffix, QStringLiteral(" (copy)"));
        EXPECT_EQ(window->x_LTS, 321);
        // The font is matched anew, so the stamp is printed in the font the
        // preview shows.
        EXPECT_EQ(s.font_name, families[1]);
        EXPECT_EQ(window->PopupMenuFont->currentText(), families[1]);
        EXPECT_EQ(s.font_pdf, families[1] + QStringLiteral(" PDF"));
    }

    QStringList families;
};

// ---- preferences: quit and start again --------------------------------

TEST_F(MainWindowStorageTest, QuitAndStartAgainGivesBackTheSameWindow)
{
    openWindow();
    window->show();
    changeSettings();
    Window_list *list = Window_list::shared();
    ASSERT_NE(list, nullptr);
    list->setGeometry(300, 200, 420, 360);
    App::instance()->_EditListPieces_Action();
    ASSERT_TRUE(list->isVisible());
    // Taller than built; folded, it fits the test screen (800 high).
    window->setContentHeight(760);
    window->DisclosureTriangle1->setValue(false);
    const int height = window->height();
    const int minimumHeight = window->minimumHeight();
    const QImage before = window->grab().toImage();
    window->DataTF(0)->setText(QStringLiteral("41")); // not stored

    window->close(); // the user closes the window: preferences, then quit
    const QList<QByteArray> lines = linesOf(prefsFile());
    ASSERT_EQ(lines.size(), 42);
    EXPECT_EQ(lines[26], "1") << "the list window was shown";
    EXPECT_EQ(lines[27], "200");
    EXPECT_EQ(lines[28], "300");
    EXPECT_EQ(lines[29], "360");
    EXPECT_EQ(lines[30], "420");
    EXPECT_EQ(lines[31], QByteArray::number(760)) << "the height with the panel open";
    EXPECT_EQ(lines[35], "0") << "the panel was folded";

    restart();
    window->Event_Open(); // preferences present: no first-use message
    window->show();
    expectChangedSettings();
    EXPECT_FALSE(window->DisclosureTriangle1->value());
    EXPECT_FALSE(window->GroupBox2->isVisible());
    EXPECT_EQ(window->height(), height);
    EXPECT_EQ(window->minimumHeight(), minimumHeight);
    ASSERT_NE(Window_list::shared(), nullptr);
    EXPECT_TRUE(Window_list::shared()->isVisible());
    const QRect listPlace = Window_list::shared()->geometry();
    EXPECT_EQ(listPlace, QRect(300, 200, 420, 360))
        << listPlace.x() << "," << listPlace.y() << " " << listPlace.width() << "x"
        << listPlace.height();
    EXPECT_TRUE(menuItem("EditListPieces")->isChecked());
    EXPECT_EQ(window->DataTF(0)->text(), QString()) << "the document number is not stored";
    EXPECT_EQ(window->grab().toImage(), before);
}

// The window's fields whose texts the file stores.
std::vector<QLineEdit *> storedFields(const Window1 &window)
{
    std::vector<QLineEdit *> fields{window.TextField2, window.TextField6, window.TextField7};
    for (int i = 1; i <= 6; ++i)
        fields.push_back(window.DataTF(i));
    for (int i = 0; i <= 6; ++i)
        fields.push_back(window.SizeTF(i));
    return fields;
}

// A paste or a keystroke that would make a stored text longer than the file
// holds is refused whole, and the text stays as it was; up to the limit it
// is taken.
TEST_F(MainWindowStorageTest, AStoredFieldTakesNoMoreThanTheFileHolds)
{
    constexpr qsizetype limit = stampdata::kMaxLineLength;
    openWindow();
    for (QLineEdit *field : storedFields(*window)) {
        SCOPED_TRACE(field->objectName().toStdString() + " "
                     + field->property("index").toString().toStdString());
        const QString before(limit - 2, u'x');
        field->setText(before);
        field->end(false);
        QGuiApplication::clipboard()->setText(QStringLiteral("abc"));
        field->paste();
        EXPECT_TRUE(field->text() == before) << field->text().size() << " units";
        QGuiApplication::clipboard()->setText(QStringLiteral("ab"));
        field->paste();
        EXPECT_EQ(field->text().size(), limit);
        QTest::keyClick(field, Qt::Key_Z);
        EXPECT_EQ(field->text().size(), limit);
        EXPECT_TRUE(field->text().endsWith(QStringLiteral("xab")));
        field->setText(QString());
    }
}

// Every stored field at the limit in characters of three UTF-8 bytes: the
// quit writes the preferences, and the next start reads every text back.
TEST_F(MainWindowStorageTest, AWindowAtItsFullestIsSavedAndLoadedBack)
{
    constexpr qsizetype limit = stampdata::kMaxLineLength;
    openWindow();
    std::vector<QString> texts;
    char16_t first = u'A';
    for (QLineEdit *field : storedFields(*window)) {
        texts.push_back(QString(QChar(first++)) + QString(limit - 1, QChar(0x20AC)));
        field->setText(texts.back());
    }
    window->Event_Close(); // no message: the preferences are written
    EXPECT_GT(QFileInfo(prefsFile()).size(), 16 * 3 * (limit - 1));

    restart();
    window->Event_Open();
    const std::vector<QLineEdit *> fields = storedFields(*window);
    // The suffix and separator fields are never shown: their settings are
    // what comes back.
    EXPECT_TRUE(settings().name_suffix == texts[1]) << settings().name_suffix.size() << " units";
    EXPECT_TRUE(settings().sep_name == texts[2]) << settings().sep_name.size() << " units";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == window->TextField6 || fields[i] == window->TextField7)
            continue;
        EXPECT_TRUE(fields[i]->text() == texts[i])
            << fields[i]->objectName().toStdString() << ": " << fields[i]->text().size()
            << " units";
    }
}

// Quitting from the menu closes every window; the list window must still be
// recorded as it was when the user quit.
TEST_F(MainWindowStorageTest, QuitFromTheMenuRecordsTheListWindowAsItWas)
{
    openWindow();
    window->show();
    App::instance()->_EditListPieces_Action();
    ASSERT_TRUE(Window_list::shared()->isVisible());
    App::instance()->requestQuit(); // what the File menu's Quit does
    const QList<QByteArray> lines = linesOf(prefsFile());
    ASSERT_EQ(lines.size(), 42);
    EXPECT_EQ(lines[26], "1");
}

TEST_F(MainWindowStorageTest, FirstStartThenMigrationFromTheOlderFolder)
{
    // First start: the message, the desktop, the start-up pattern.
    openWindow();
    EXPECT_EQ(settings().dest_folder, home.filePath(QStringLiteral("Desktop")));
    EXPECT_EQ(window->TextField2->text(), QStringLiteral("Piece  #x - #f"));
    EXPECT_EQ(window->PopupMenuFont->count(), families.size());
    EXPECT_TRUE(window->acceptDrops());

    // Preferences only in the older folder are read, and the quit writes
    // them into the current one, leaving the older file as it was.
    window->DataTF(1)->setText(QStringLiteral("from the older folder"));
    QDir().mkpath(QFileInfo(prefsFile("Quillet")).absolutePath());
    window->save_stamp_data(prefsFile("Quillet"), true);
    const QByteArray older = fileBytes(prefsFile("Quillet"));
    ASSERT_FALSE(QFileInfo::exists(prefsFile()));

    restart();
    window->Event_Open();
    EXPECT_EQ(window->DataTF(1)->text(), QStringLiteral("from the older folder"));
    window->DataTF(1)->setText(QStringLiteral("changed"));
    window->Event_Close();
    EXPECT_EQ(fileBytes(prefsFile("Quillet")), older);
    EXPECT_EQ(linesOf(prefsFile()).value(0), "changed");
    EXPECT_EQ(linesOf(prefsFile()).size(), 42);
}

// Alt held at the first test: no message, nothing read, no destination; Alt
// going down only by the second: the first-use message and nothing read.
TEST_F(MainWindowStorageTest, TheAltKeyAtEitherTest)
{
    window->DataTF(1)->setText(QStringLiteral("stored"));
    window->Event_Close();
    ASSERT_TRUE(QFileInfo::exists(prefsFile()));

    struct Case { std::deque<bool> alt; bool message; bool destination; };
    const Case cases[] = {{{true}, false, false}, {{false, true}, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message ? "second test" : "first test");
        restart();
        platform.altAnswers = c.alt;
        if (c.message)
            platform.expectMessage(QStringLiteral("On first use"));
        window->Event_Open();
        platform.verify();
        EXPECT_EQ(window->DataTF(1)->text(), QString()) << "nothing read";
        EXPECT_EQ(!settings().dest_folder.isEmpty(), c.destination);
        EXPECT_EQ(window->Dest_Label->text(),
                  c.destination ? QStringLiteral("Desktop") : Translation::dc_select_folder());
        EXPECT_TRUE(window->acceptDrops());
        EXPECT_EQ(window->PopupMenuFont->count(), families.size());
    }
}

// Where the system made no desktop folder, the first start has no
// destination: the label asks for a folder and the first stamp asks for one,
// instead of failing on a folder that is not there.
TEST_F(MainWindowStorageTest, AFirstStartWithoutADesktopFolderAsksForOne)
{
    ASSERT_TRUE(QDir(home.filePath(QStringLiteral("Desktop"))).removeRecursively());
    openWindow();
    EXPECT_EQ(settings().dest_folder, QString());
    EXPECT_EQ(window->Dest_Label->text(), QStringLiteral("Select a folder"));

    QTemporaryDir sources;
    const QString pdf = sources.filePath(QStringLiteral("brief.pdf"));
    ASSERT_TRUE(test::makeNumberedPdf(pdf, 1));
    window->DataTF(0)->setText(QStringLiteral("7"));
    platform.expectSelectFolder(destFolder());
    window->do_Number_pdf_file(pdf);
    platform.verify();
    EXPECT_EQ(settings().dest_folder, destFolder());
    EXPECT_EQ(window->Dest_Label->text(), QStringLiteral("Dest"));
    const QStringList written = QDir(destFolder()).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    ASSERT_EQ(written.size(), 1) << written.join(u' ').toStdString();
    EXPECT_TRUE(written.first().contains(QStringLiteral("brief"))) << written.first().toStdString();
    EXPECT_FALSE(platform.shownTexts.join(u'\n').contains(QStringLiteral("Error")));
}

// The list window goes back where the user had it; one that was never shown
// is left to the window system, never pinned to the screen's corner.
TEST_F(MainWindowStorageTest, TheListWindowComesBackOnlyWhereSomeonePutIt)
{
    openWindow();
    window->show();
    window->close(); // the list window was never shown
    QList<QByteArray> lines = linesOf(prefsFile());
    ASSERT_EQ(lines.size(), 42);
    EXPECT_EQ(lines[26], "0");

    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        restart();
        window->Event_Open();
        Window_list *list = Window_list::shared();
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->testAttribute(Qt::WA_Moved)) << "the window system places it";
        EXPECT_EQ(list->size(), QSize(300, 400));
        EXPECT_FALSE(list->isVisible());
        window->close();
    }

    // Placed by the user, then hidden: it comes back there, still hidden.
    restart();
    window->Event_Open();
    Window_list *list = Window_list::shared();
    App::instance()->_EditListPieces_Action();
    list->setGeometry(340, 220, 380, 300);
    App::instance()->_EditListPieces_Action();
    ASSERT_FALSE(list->isVisible());
    window->close();
    restart();
    window->Event_Open();
    list = Window_list::shared();
    EXPECT_TRUE(list->testAttribute(Qt::WA_Moved));
    EXPECT_EQ(list->geometry(), QRect(340, 220, 380, 300));
    EXPECT_FALSE(list->isVisible());
}

// A size above the largest the window draws is taken by the window, so it is
// also what comes back from the preferences and from a user file.
TEST_F(MainWindowStorageTest, AFontSizeAboveTheLargestComesBack)
{
    openWindow();
    window->SizeTF(0)->setText(QStringLiteral("1500"));
    window->SizeTF(1)->setText(QStringLiteral("2000.5"));
    const QString file = home.filePath(QStringLiteral("sizes.qllt"));
    window->save_stamp_data(file, false);
    window->close();

    restart();
    window->Event_Open();
    EXPECT_EQ(window->SizeTF(0)->text(), QStringLiteral("1500"));
    EXPECT_EQ(window->SizeTF(1)->text(), QStringLiteral("2000.5"));

    window->SizeTF(0)->setText(QStringLiteral("20"));
    window->SizeTF(1)->setText(QStringLiteral("14"));
    platform.expectOpenFiles({file});
    menuItem("LoadStampData")->trigger();
    EXPECT_EQ(window->SizeTF(0)->text(), QStringLiteral("1500"));
    EXPECT_EQ(window->SizeTF(1)->text(), QStringLiteral("2000.5"));
}

// ---- the Load and Save commands ---------------------------------------

// A name typed without extension gets the stamp data's own, so that the
// Load dialog's filter shows the file; a name with an extension is kept.
TEST_F(MainWindowStorageTest, TheSaveCommandAddsTheExtensionToANameWithoutOne)
{
    openWindow();
    struct Case { const char *typed; const char *written; };
    const Case cases[] = {
        {"mine", "mine.qllt"},          {"mine.", "mine.qllt"},
        {"two words", "two words.qllt"}, {".hidden", ".hidden.qllt"},
        {"kept.qllt", "kept.qllt"},      {"KEPT.QLLT", "KEPT.QLLT"},
        {"other.txt", "other.txt"},      {"v1.2", "v1.2"},
    };
    const QString folder = home.filePath(QStringLiteral("saved"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        platform.expectSaveFile(QDir(folder).filePath(QString::fromUtf8(c.typed)));
        menuItem("SaveStampData")->trigger();
        platform.verify();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QString::fromUtf8(c.written)});
        EXPECT_EQ(linesOf(QDir(folder).filePath(QString::fromUtf8(c.written))).size(), 36);
        ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QString::fromUtf8(c.written))));
    }

    // A folder whose name has a dot does not count as the file's extension.
    const QString dotted = home.filePath(QStringLiteral("v2.0"));
    ASSERT_TRUE(QDir().mkpath(dotted));
    platform.expectSaveFile(QDir(dotted).filePath(QStringLiteral("mine")));
    menuItem("SaveStampData")->trigger();
    EXPECT_EQ(QDir(dotted).entryList(QDir::Files), QStringList{QStringLiteral("mine.qllt")});
}

TEST_F(MainWindowStorageTest, SaveAndLoadCommandsRoundTripTheUserFile)
{
    openWindow();
    window->show();
    changeSettings();
    window->DisclosureTriangle1->setValue(false);
    const int foldedHeight = window->height();
    const QString file = home.filePath(QStringLiteral("mine.qllt"));
    platform.expectSaveFile(file);
    menuItem("SaveStampData")->trigger();
    EXPECT_EQ(platform.proposedNames.value(0), QStringLiteral("Untitled.qllt"));
    EXPECT_TRUE(platform.fileFilters.value(0).contains(QStringLiteral("*.qllt")));
    EXPECT_EQ(linesOf(file).size(), 36);

    // Cancelling either dialog, or naming a file that is not there, does
    // nothing.
    platform.expectSaveFile(QString());
    menuItem("SaveStampData")->trigger();
    platform.expectOpenFiles({});
    menuItem("LoadStampData")->trigger();
    platform.expectOpenFiles({home.filePath(QStringLiteral("none.qllt"))});
    menuItem("LoadStampData")->trigger();
    platform.verify();

    restart();
    openWindow();
    window->show();
    const int openHeight = window->height();
    platform.expectOpenFiles({file});
    menuItem("LoadStampData")->trigger();
    expectChangedSettings();
    // A user file folds the panel as it was, and places no window.
    EXPECT_FALSE(window->DisclosureTriangle1->value());
    EXPECT_EQ(window->height(), foldedHeight);
    EXPECT_LT(window->height(), openHeight);
    EXPECT_FALSE(Window_list::shared()->isVisible());
    EXPECT_FALSE(menuItem("EditListPieces")->isChecked());
}

TEST_F(MainWindowStorageTest, AFailedSaveSaysSoAndLeavesTheOldFileWhole)
{
    openWindow();
    const QString folder = home.filePath(QStringLiteral("saved"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("mine.qllt"));
    window->DataTF(1)->setText(QStringLiteral("first"));
    window->save_stamp_data(file, false);
    const QByteArray old = fileBytes(file);
    ASSERT_EQ(linesOf(file).value(0), "first");

    window->DataTF(1)->setText(QStringLiteral("second"));
    {
        ReadOnlyFolder readOnly(folder);
        if (!readOnly.works())
            GTEST_SKIP() << "cannot make a folder read-only here";
        platform.expectSaveFile(file);
        platform.expectMessage(QStringLiteral("Error : "));
        menuItem("SaveStampData")->trigger();
    }
    EXPECT_EQ(fileBytes(file), old);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"mine.qllt"});
}

// The disk full at quit: the user hears that the preferences were not
// saved, and the ones saved before are still there to be read at the next
// start.
TEST_F(MainWindowStorageTest, AQuitOnAFullDiskSaysSoAndKeepsThePreferences)
{
    openWindow();
    window->DataTF(1)->setText(QStringLiteral("saved before"));
    window->Event_Close();
    const QByteArray saved = fileBytes(prefsFile());
    ASSERT_EQ(linesOf(prefsFile()).value(0), "saved before");

    window->DataTF(1)->setText(QStringLiteral("not saved"));
    const int status = test::runWithFileSizeLimit(0, [&] {
        platform.expectMessage(QStringLiteral("Error : 27 "));
        window->Event_Close();
        platform.verify();
    });
    EXPECT_EQ(status, 0) << test::childEnd(status);
    EXPECT_EQ(fileBytes(prefsFile()), saved);
    EXPECT_EQ(QDir(QFileInfo(prefsFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"QuilletPref"});
}

// Settings files kept as links elsewhere (dotfiles managed by another
// tool): the preferences at every quit and a stamp-data file the user names
// in the save dialog are written at the link's target, and the links stay.
TEST_F(MainWindowStorageTest, LinkedSettingsFilesAreSavedAtTheirTargets)
{
    openWindow();
    window->Event_Close();
    ASSERT_TRUE(QFileInfo(prefsFile()).isFile());
    const QString kept = home.filePath(QStringLiteral("dotfiles"));
    ASSERT_TRUE(QDir().mkpath(kept));
    const QString prefsTarget = QDir(kept).filePath(QStringLiteral("QuilletPref"));
    ASSERT_TRUE(QFile::rename(prefsFile(), prefsTarget));
    // Relative, as a dotfile manager makes it.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../dotfiles/QuilletPref"), prefsFile()));

    window->DataTF(1)->setText(QStringLiteral("saved through the link"));
    window->Event_Close();
    platform.verify(); // no message
    EXPECT_TRUE(QFileInfo(prefsFile()).isSymLink());
    EXPECT_EQ(linesOf(prefsTarget).value(0), "saved through the link");
    EXPECT_EQ(QDir(QFileInfo(prefsFile()).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                                                    | QDir::Hidden | QDir::System),
              QStringList{"QuilletPref"});

    // A chain: the name saved to, a link to a link to the file.
    const QString dataTarget = QDir(kept).filePath(QStringLiteral("stamp.qllt"));
    ASSERT_TRUE(writeFile(dataTarget, "older\n"));
    const QString middle = home.filePath(QStringLiteral("middle.qllt"));
    ASSERT_TRUE(QFile::link(dataTarget, middle));
    const QString named = home.filePath(QStringLiteral("mine.qllt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("middle.qllt"), named));
    window->DataTF(1)->setText(QStringLiteral("the user's file"));
    platform.expectSaveFile(named);
    menuItem("SaveStampData")->trigger();
    platform.verify();
    EXPECT_TRUE(QFileInfo(named).isSymLink());
    EXPECT_TRUE(QFileInfo(middle).isSymLink());
    EXPECT_EQ(linesOf(dataTarget).value(0), "the user's file");

    // And read back through the link at the next start, with no first-use
    // message.
    restart();
    window->Event_Open();
    EXPECT_EQ(window->DataTF(1)->text(), QStringLiteral("saved through the link"));
}

// Absurd values in the preferences neither crash the opening nor reach the
// window; every sound line is still read.
TEST_F(MainWindowStorageTest, AbsurdPreferencesAreBoundedAndTheRestIsRead)
{
    openWindow();
    window->DataTF(1)->setText(QStringLiteral("kept line"));
    window->Event_Close();
    QList<QByteArray> lines = linesOf(prefsFile());
    ASSERT_EQ(lines.size(), 42);
    lines[6] = "nan";          // number size
    lines[7] = "-1e308";       // line 1 size
    lines[8] = "-40";          // line 2 size
    lines[21] = "1e308";       // angle
    lines[26] = "1";           // list shown
    lines[27] = "40000";       // list top: beyond what the window system addresses
    lines[28] = "50";
    lines[29] = "300";
    lines[30] = "200";
    lines[31] = "1e308";       // main height
    lines[36] = "nan";         // x_LTS
    ASSERT_TRUE(writeFile(prefsFile(), lines.join('\n') + '\n'));

    restart();
    const QRect listPlace = Window_list::shared()->geometry();
    window->Event_Open();
    EXPECT_TRUE(Window_list::shared()->isVisible());
    EXPECT_NE(Window_list::shared()->geometry(), QRect(50, 40000, 200, 300));
    EXPECT_EQ(Window_list::shared()->size(), listPlace.size());
    EXPECT_EQ(window->contentHeight(), 682);
    window->show();
    EXPECT_EQ(window->DataTF(1)->text(), QStringLiteral("kept line"));
    EXPECT_EQ(window->SizeTF(0)->text(), QStringLiteral("20"));
    EXPECT_EQ(window->SizeTF(1)->text(), QStringLiteral("14"));
    EXPECT_EQ(window->SizeTF(2)->text(), QStringLiteral("12"));
    const StampSettings &s = settings();
    EXPECT_TRUE(std::isfinite(s.stamp_angle));
    EXPECT_LE(std::abs(s.stamp_angle), stampdata::kMaxAngle);
    EXPECT_LE(std::abs(window->x_LTS), stampdata::kMaxScreenCoordinate);
    // The preview paints and measures with what was read.
    window->Canvas1->grab();
    EXPECT_TRUE(std::isfinite(window->h_tampon));
}

// A stored place or size is kept on the screen and within the window's own
// limits, as Qt applications restore geometry: a list window as large as the
// window system allows would take gigabytes at every start, and be written
// back to take them again at the next.
TEST_F(MainWindowStorageTest, StoredGeometryIsKeptOnTheScreen)
{
    struct Case
    {
        const char *name;
        // Lines 27 to 32: list shown, top, left, height, width; main height.
        std::array<const char *, 6> lines;
        // Whether the list is put where it was (at 0,0 the window system
        // places it).
        bool placed;
    };
    const Case cases[] = {
        {"32767 x 32767 at 0,0", {"1", "0", "0", "32767", "32767", "682"}, false},
        {"main window 100000 high", {"1", "200", "300", "360", "420", "100000"}, true},
        {"a place off every screen", {"1", "-30000", "-30000", "360", "420", "682"}, true},
        {"below and right of every screen", {"1", "20000", "20000", "360", "420", "682"}, true},
    };
    openWindow();
    window->Event_Close();
    const QList<QByteArray> written = linesOf(prefsFile());
    ASSERT_EQ(written.size(), 42);
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> lines = written;
        for (int i = 0; i < 6; ++i)
            lines[26 + i] = c.lines[std::size_t(i)];
        ASSERT_TRUE(writeFile(prefsFile(), lines.join('\n') + '\n'));
        restart();
        window->Event_Open();
        window->show();
        Window_list *list = Window_list::shared();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible());
        const QRect g = list->geometry();
        EXPECT_LE(g.width(), area.width());
        EXPECT_LE(g.height(), area.height());
        if (c.placed) {
            EXPECT_TRUE(area.contains(g))
                << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
        }
        EXPECT_GE(list->width(), list->minimumWidth());
        EXPECT_GE(list->height(), list->minimumHeight());
        EXPECT_LE(window->height(), area.height());
        EXPECT_GE(window->height(), window->minimumHeight());

        // What is written back is what the screen took: the next start is
        // an ordinary one.
        window->close();
        const QList<QByteArray> back = linesOf(prefsFile());
        ASSERT_EQ(back.size(), 42);
        EXPECT_LE(back[29].toInt(), area.height());
        EXPECT_LE(back[30].toInt(), area.width());
        EXPECT_LE(back[31].toInt(), area.height());
    }
}

// The stored height is the one with the panel open: it is applied as it
// stands, the panel folded, and only then is the window kept on the screen,
// so that a folded window comes back as high as it was at the quit, and is
// stored again as it was.
TEST_F(MainWindowStorageTest, AFoldedWindowComesBackAsHighAsItWas)
{
    const QRect screen800(0, 0, 1280, 800);
    const QRect screen1080(0, 0, 1920, 1080);
    const QRect underAPanel(0, 60, 1280, 740); // 800 high, a 60-pixel panel on top
    struct Case
    {
        int stored;
        QRect screen;
    };
    const Case cases[] = {{719, screen800},    {760, screen800},    {790, screen800},
                          {719, screen1080},   {760, screen1080},   {790, screen1080},
                          {719, underAPanel},  {760, underAPanel},  {790, underAPanel}};
    openWindow();
    window->Event_Close();
    const QList<QByteArray> written = linesOf(prefsFile());
    ASSERT_EQ(written.size(), 42);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " on a screen available "
                     + std::to_string(c.screen.height()) + " high");
        QList<QByteArray> lines = written;
        lines[31] = QByteArray::number(c.stored);
        lines[35] = "0"; // the panel was folded
        ASSERT_TRUE(writeFile(prefsFile(), lines.join('\n') + '\n'));
        restart();
        window->setScreenAreas({c.screen});
        window->Event_Open();
        window->show();
        const int fold = window->GroupBox2->height() - 20;
        EXPECT_FALSE(window->DisclosureTriangle1->value());
        EXPECT_EQ(window->contentHeight(), c.stored - fold);
        EXPECT_EQ(window->contentMinimumHeight(), 590 - fold);
        window->close();
        EXPECT_EQ(linesOf(prefsFile()).value(31), QByteArray::number(c.stored));
    }

    // Taller than any screen: kept within the screen once folded.
    for (const QRect &screen : {screen800, screen1080}) {
        SCOPED_TRACE(screen.height());
        QList<QByteArray> lines = written;
        lines[31] = "100000";
        lines[35] = "0";
        ASSERT_TRUE(writeFile(prefsFile(), lines.join('\n') + '\n'));
        restart();
        window->setScreenAreas({screen});
        window->Event_Open();
        const int titleBar =
            window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window.get());
        EXPECT_FALSE(window->DisclosureTriangle1->value());
        EXPECT_EQ(window->height(), screen.height() - titleBar);
    }
}

// The list window goes back where it was stored, partly off a screen too; it
// is brought onto a screen, by the least move, only when its title bar would
// be on none of them (a screen that went away). Its size is kept within a
// screen.
TEST_F(MainWindowStorageTest, TheListWindowMovesOnlyWhenItsTitleBarIsOffEveryScreen)
{
    const QRect laptop(0, 0, 1280, 800);
    const QRect beside(1280, 0, 1920, 1080);
    openWindow();
    const int titleBar =
        window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window.get());
    struct Case
    {
        const char *name;
        QList<QRect> screens;
        QRect stored;
        QRect expected;
    };
    const Case cases[] = {
        {"partly off the right and bottom edges", {laptop}, {1000, 600, 420, 360},
         {1000, 600, 420, 360}},
        {"partly off the left edge", {laptop}, {-300, 200, 420, 360}, {-300, 200, 420, 360}},
        {"larger than the screen", {laptop}, {100, 100, 3000, 3000},
         {100, 100, 1280, 800 - titleBar}},
        {"wholly off every screen", {laptop}, {5000, 5000, 420, 360}, {860, 440, 420, 360}},
        {"its title bar above the screen", {laptop}, {300, 0, 420, 360},
         {300, titleBar, 420, 360}},
        {"two screens, on the second", {laptop, beside}, {1500, 100, 420, 360},
         {1500, 100, 420, 360}},
        {"two screens, partly off the second", {laptop, beside}, {2900, 800, 420, 360},
         {2900, 800, 420, 360}},
        {"two screens, below the first", {laptop, beside}, {100, 900, 420, 360},
         {100, 440, 420, 360}},
    };
    window->Event_Close();
    const QList<QByteArray> written = linesOf(prefsFile());
    ASSERT_EQ(written.size(), 42);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> lines = written;
        lines[26] = "1";
        lines[27] = QByteArray::number(c.stored.top());
        lines[28] = QByteArray::number(c.stored.left());
        lines[29] = QByteArray::number(c.stored.height());
        lines[30] = QByteArray::number(c.stored.width());
        ASSERT_TRUE(writeFile(prefsFile(), lines.join('\n') + '\n'));
        restart();
        window->setScreenAreas(c.screens);
        window->Event_Open();
        Window_list *list = Window_list::shared();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible());
        const QRect g = list->geometry();
        EXPECT_EQ(g, c.expected) << g.x() << "," << g.y() << " " << g.width() << "x"
                                 << g.height();
        window->close();
    }
}

// Geometry lines that cannot be applied leave the windows as they are: a
// list window without a height keeps its place but is still shown when it
// was, a main window height below the minimum is ignored, and a panel line
// that matches the panel's state runs no handler.
TEST_F(MainWindowStorageTest, PreferencesGeometryThatCannotBeApplied)
{
    openWindow();
    window->show();
    window->Event_Close();
    QList<QByteArray> lines = linesOf(prefsFile());
    ASSERT_EQ(lines.size(), 42);
    lines[26] = "1";   // list shown
    lines[27] = "120"; // top
    lines[28] = "130"; // left
    lines[29] = "0";   // height
    lines[30] = "250"; // width
    lines[35] = "0";   // panel folded
    ASSERT_TRUE(writeFile(prefsFile(), lines.join('\n') + '\n'));

    window->DisclosureTriangle1->setValue(false);
    const int foldedHeight = window->contentHeight();
    const int foldedMinimum = window->contentMinimumHeight();
    ASSERT_GT(foldedMinimum, 100);
    for (const QByteArray &mainHeight : {QByteArray("0"), QByteArray::number(foldedMinimum - 1)}) {
        SCOPED_TRACE(mainHeight.toStdString());
        lines[31] = mainHeight;
        ASSERT_TRUE(writeFile(prefsFile(), lines.join('\n') + '\n'));
        Window_list *list = Window_list::shared();
        ASSERT_NE(list, nullptr);
        // Shown once, so that the window system has placed it.
        list->setGeometry(60, 70, 310, 410);
        list->show();
        list->hide();
        menuItem("EditListPieces")->setChecked(false);
        const QRect listPlace = list->geometry();

        window->load_stamp_data(prefsFile(), true);
        EXPECT_EQ(list->geometry(), listPlace);
        EXPECT_TRUE(list->isVisible());
        EXPECT_TRUE(menuItem("EditListPieces")->isChecked());
        EXPECT_FALSE(window->DisclosureTriangle1->value());
        EXPECT_EQ(window->contentHeight(), foldedHeight);
        EXPECT_EQ(window->contentMinimumHeight(), foldedMinimum);
    }
}

TEST_F(MainWindowStorageTest, AFileThatIsNoStampDataChangesNothing)
{
    openWindow();
    changeSettings();
    const QString junk = home.filePath(QStringLiteral("picture.qllt"));
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray(300, '\0');
    ASSERT_TRUE(writeFile(junk, bytes));
    platform.expectOpenFiles({junk});
    platform.expectMessage(QStringLiteral("Error : "));
    menuItem("LoadStampData")->trigger();
    expectChangedSettings();
}

// Only a name with nothing behind it is passed over in silence: any other
// that is no regular file reaches the reader, which says why it cannot be
// read and applies nothing. A FIFO with no writer must not hold the window.
TEST_F(MainWindowStorageTest, TheLoadCommandSaysWhyANameThatIsNoFileCannotBeRead)
{
    openWindow();
    changeSettings();
    const QDir dir(home.path());
    const auto at = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    ASSERT_TRUE(QDir().mkpath(at("folder")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo.qllt")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(at("folder"), at("folder.qllt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), at("device.qllt")));
    ASSERT_TRUE(QFile::link(at("loop2.qllt"), at("loop1.qllt")));
    ASSERT_TRUE(QFile::link(at("loop1.qllt"), at("loop2.qllt")));
    ASSERT_TRUE(QFile::link(at("gone"), at("dangling.qllt")));

    struct Case { const char *name; int error; };
    const Case cases[] = {
        {"fifo.qllt", EINVAL},  {"folder.qllt", EISDIR},
        {"device.qllt", EINVAL}, {"loop1.qllt", ELOOP},
        {"dangling.qllt", 0},   {"none.qllt", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform.expectOpenFiles({at(c.name)});
        if (c.error != 0)
            platform.expectMessage(QStringLiteral("Error : %1 ").arg(c.error));
        menuItem("LoadStampData")->trigger();
        platform.verify();
        expectChangedSettings();
    }
}

// A loaded font goes through the same check as a chosen one: the stamp is
// never printed in a font other than the one the preview shows.
TEST_F(MainWindowStorageTest, ALoadedFontThePdfLayerCannotUseIsRefused)
{
    openWindow();
    const QString file = home.filePath(QStringLiteral("font.qllt"));
    window->PopupMenuFont->setCurrentIndex(2);
    window->save_stamp_data(file, false);
    window->PopupMenuFont->setCurrentIndex(1);
    ASSERT_EQ(settings().font_pdf, families[1] + QStringLiteral(" PDF"));

    refusedFonts << families[2];
    platform.expectOpenFiles({file});
    platform.expectMessage(Translation::dc_font_impossible());
    menuItem("LoadStampData")->trigger();
    EXPECT_EQ(settings().font_name, families[1]);
    EXPECT_EQ(settings().font_pdf, families[1] + QStringLiteral(" PDF"));
    EXPECT_EQ(window->PopupMenuFont->currentText(), families[1]);
}

// A stored destination is kept only while it is a writable folder.
TEST_F(MainWindowStorageTest, ALoadedDestinationMustStillBeUsable)
{
    openWindow();
    const QString file = home.filePath(QStringLiteral("dest.qllt"));
    settings().dest_folder = destFolder();
    window->save_stamp_data(file, false);

    settings().dest_folder = home.filePath(QStringLiteral("Desktop"));
    platform.expectOpenFiles({file});
    menuItem("LoadStampData")->trigger();
    EXPECT_EQ(settings().dest_folder, destFolder());
    EXPECT_FALSE(QFileInfo::exists(QDir(destFolder()).filePath(QStringLiteral("WQ_test_file.pdf"))));

    ASSERT_TRUE(QDir(destFolder()).removeRecursively());
    platform.expectOpenFiles({file});
    menuItem("LoadStampData")->trigger();
    EXPECT_EQ(settings().dest_folder, QString());
    EXPECT_EQ(window->Dest_Label->text(), Translation::dc_select_folder());
}

// ---- the version check ------------------------------------------------

// The opening sends the request to the window's address and the reply
// reaches the comparison; the storage tests check the comparison and TLS.
TEST_F(MainWindowStorageTest, TheOpeningsVersionRequestAndItsReply)
{
    struct Case { QByteArray body; bool message; };
    const Case cases[] = {{"2.76\n", true}, {"2.75\n", false}, {"<html>\n3\n", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        restart();
        VersionServer server;
        server.body = c.body;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        window->setVersionUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/Quillet/version.html")
                                       .arg(server.serverPort())));
        bool done = false;
        QObject::connect(window->FileDownloader, &HttpDownloader::received, window.get(),
                         [&] { done = true; });
        QObject::connect(window->FileDownloader, &HttpDownloader::failed, window.get(),
                         [&] { done = true; });
        openWindow();
        if (c.message)
            platform.expectMessage(QStringLiteral("A new version of Quillet is available."));
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
        EXPECT_EQ(server.requests, 1);
        platform.verify();
    }
}

} // namespace
