/*
 * Checks the program's shell with the real App and menu bar: start values of the settings, the
 * colour word, file types, the menu layout, App commands, window titles and picture loading.
 * App::instance, MenuBar1::instance, programValues, the shared list window, the about-box hook and
 * the picture locator are shared by every test in the process. Each test that changes one of them
 * puts it back at its end, so that later tests start from the same state.
 */
#include "core/running_writers.h"
#include "app/app.h"
#include "app/menubar1.h"
#include "app/pictures.h"
#include "app/startup.h"
#include "core/file_types.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "support/scripted_platform.h"
#include "ui/dialogs/list_to_stamp.h"
#include "ui/dialogs/options_inc.h"
#include "ui/dialogs/options_namefiles.h"
#include "ui/dialogs/options_pages.h"
#include "ui/dialogs/wabout.h"
#include "ui/dialogs/window_list.h"
#include "ui/main_window/window1.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace quillet;
using quillet::test::ScriptedPlatform;

namespace {

TEST(StampSettingsTest, StartValues)
{
    // The values are shared by every test in the process, so they are reset first; what follows
    // are the values right after a reset.
    resetProgramValues();
    const ProgramValues &v = programValues();
    const StampSettings &s = v.StampSettings;
    EXPECT_EQ(s.stamp_kind, 1);
    EXPECT_EQ(s.stamp_color, 0u);
    EXPECT_EQ(s.color_index, 0);
    EXPECT_EQ(s.pos_H, 0);
    EXPECT_EQ(s.pos_V, 0);
    EXPECT_EQ(s.delta_Y, 0);
    EXPECT_EQ(s.stamp_angle, 0.0);
    EXPECT_EQ(s.font_name, QStringLiteral("Arial"));
    EXPECT_EQ(s.font_pdf, QStringLiteral("Arial"));
    EXPECT_EQ(s.font_style, 0);
    EXPECT_FALSE(s.fl_frame);
    EXPECT_TRUE(s.fl_cadre_tr);
    EXPECT_TRUE(s.fl_gd_rond);
    EXPECT_FALSE(s.fl_petit_rond);
    EXPECT_FALSE(s.fl_all_pages);
    EXPECT_FALSE(s.fl_increment);
    EXPECT_TRUE(s.fl_add);
    EXPECT_TRUE(s.fl_display_stampedPDF);
    EXPECT_TRUE(s.dest_folder.isEmpty());
    EXPECT_TRUE(s.name_template.isEmpty());
    EXPECT_TRUE(s.name_prefix.isEmpty());
    EXPECT_TRUE(s.name_suffix.isEmpty());
    EXPECT_TRUE(s.sep_name.isEmpty());
    EXPECT_EQ(s.inc_option, 0);
    EXPECT_FALSE(v.fl_sub_number);
    EXPECT_TRUE(v.sep_sub_number.isEmpty());
    EXPECT_EQ(v.idx_line_max, 0);
    EXPECT_FALSE(v.fl_split_pieces);
    EXPECT_EQ(v.rot_X, 0.0);
    EXPECT_EQ(v.rot_Y, 0.0);
    EXPECT_TRUE(v.list_of_pieces.isEmpty());
}

TEST(ColourTest, ChannelsOfTheColourWord)
{
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, with the top byte zero:
    // 0x12, 0x34, 0x56 gives 0x00123456. Reading back 0x00FF8001 yields 0xFF, 0x80 and 0x01.
    EXPECT_EQ(makeColour(0x12, 0x34, 0x56), 0x00123456u);
    EXPECT_EQ(colourRed(0x00FF8001u), 0xFF);
    EXPECT_EQ(colourGreen(0x00FF8001u), 0x80);
    EXPECT_EQ(colourBlue(0x00FF8001u), 0x01);
}

TEST(FileTypesTest, Attributes)
{
    // Builds the types before stamp_data_type and pdf_type read them back.
    create_file_types();
    const FileType &data = stamp_data_type();
    EXPECT_EQ(data.name, QStringLiteral("Quillet data"));
    EXPECT_EQ(data.extensions, QStringLiteral(".qllt;.QLLT"));
    EXPECT_TRUE(data.macType.isEmpty());
    EXPECT_TRUE(data.imported);
    // Both case forms are listed among the extensions, so "A.QLLT" matches as well as "a.qllt".
    EXPECT_EQ(data.nameFilter(), QStringLiteral("Quillet data (*.qllt *.QLLT)"));
    EXPECT_TRUE(data.matches(QStringLiteral("a.qllt")));
    EXPECT_TRUE(data.matches(QStringLiteral("A.QLLT")));
    EXPECT_FALSE(data.matches(QStringLiteral("a.pdf")));

    const FileType &pdf = pdf_type();
    EXPECT_EQ(pdf.name, QStringLiteral("application/pdf"));
    EXPECT_EQ(pdf.extensions, QStringLiteral(".pdf"));
    EXPECT_EQ(pdf.macType, QStringLiteral("PDF "));
    EXPECT_EQ(pdf.macCreator, QStringLiteral("prvw"));
    EXPECT_TRUE(pdf.mimeType.isEmpty());
    EXPECT_EQ(pdf.conformsTo, QStringLiteral("public.data, public.composite-content"));
    EXPECT_EQ(pdf.typeIdentifier, QStringLiteral("com.adobe.pdf"));
    EXPECT_TRUE(pdf.matches(QStringLiteral("x.pdf")));
}

// One expected menu item. An empty caption marks a separator, and visible is also the expected
// enabled state.
struct MenuRow
{
    const char *menu;
    const char *name;
    const char *caption;
    const char *shortcut;
    bool visible;
};

// The rows are in the order the File menu and then the Edit menu hold their actions; UntitledMenu4
// is the one hidden row.
const MenuRow kMenu[] = {
    {"FileMenu", "FileOpen", "Stamp pdf file(s)...", "Ctrl+Shift+O", true},
    {"FileMenu", "UntitledSeparator0", "", "", true},
    {"FileMenu", "LoadStampData", "Load stamp data...", "Ctrl+O", true},
    {"FileMenu", "SaveStampData", "Save stamp data...", "Ctrl+S", true},
    {"FileMenu", "UntitledSeparator1", "", "", true},
    {"FileMenu", "FileQuit", "Quit", "Ctrl+Q", true},
    {"EditMenu", "EditUndo", "Undo", "Ctrl+Z", true},
    {"EditMenu", "UntitledMenu0", "", "", true},
    {"EditMenu", "EditCut", "Cut", "Ctrl+X", true},
    {"EditMenu", "EditCopy", "Copy", "Ctrl+C", true},
    {"EditMenu", "EditPaste", "Paste", "Ctrl+V", true},
    {"EditMenu", "EditClear", "Delete", "", true},
    {"EditMenu", "UntitledMenu4", "", "", false},
    {"EditMenu", "EditListPieces", "List of pieces", "", true},
    {"EditMenu", "UntitledSeparator", "", "", true},
    {"EditMenu", "MAbout", "About...", "", true},
};

TEST(MenuBarTest, MenusItemsCaptionsAndShortcutsInOrder)
{
    MenuBar1 *bar = MenuBar1::instance();
    // Every call returns the same bar.
    EXPECT_EQ(bar, MenuBar1::instance());
    const QList<QAction *> top = bar->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), QStringLiteral("File"));
    EXPECT_EQ(top[1]->text(), QStringLiteral("Edit"));
    EXPECT_TRUE(top[0]->shortcut().isEmpty());

    // The two menus' actions are joined so that one index walks kMenu from its first row to its
    // last.
    QList<QAction *> items = bar->menu(QStringLiteral("FileMenu"))->actions();
    items += bar->menu(QStringLiteral("EditMenu"))->actions();
    ASSERT_EQ(items.size(), int(std::size(kMenu)));
    for (int i = 0; i < items.size(); ++i) {
        const MenuRow &row = kMenu[i];
        SCOPED_TRACE(row.name);
        QAction *a = items[i];
        EXPECT_EQ(a->objectName(), QLatin1String(row.name));
        EXPECT_EQ(bar->item(QLatin1String(row.name)), a);
        EXPECT_EQ(a->parent(), bar->menu(QLatin1String(row.menu)));
        if (*row.caption)
            EXPECT_EQ(a->text(), QString::fromUtf8(row.caption));
        else
            EXPECT_TRUE(a->isSeparator());
        // An empty shortcut text gives an empty key sequence, so separators and items without a
        // shortcut must carry none.
        EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromLatin1(row.shortcut)));
        EXPECT_EQ(a->isVisible(), row.visible);
        EXPECT_EQ(a->isEnabled(), row.visible); // Qt disables hidden actions
        // Only the list-of-pieces item is checkable, and no item starts checked.
        EXPECT_EQ(a->isCheckable(), QLatin1String(row.name) == QLatin1String("EditListPieces"));
        EXPECT_FALSE(a->isChecked());
    }
    // These roles are what Qt uses on macOS to move Quit and About into the application menu.
    EXPECT_EQ(bar->item(QStringLiteral("FileQuit"))->menuRole(), QAction::QuitRole);
    EXPECT_EQ(bar->item(QStringLiteral("MAbout"))->menuRole(), QAction::AboutRole);
}

// The list command decides by the check mark as the user saw it, and the
// window follows.
TEST(AppTest, ListOfPiecesCommandTogglesWindowAndCheckMark)
{
    App *app = App::instance();
    // The start-up sequence is what sets the version the next line expects.
    startup::init_sequence(*app);
    EXPECT_EQ(app->applicationVersion(), QStringLiteral("2.75"));

    ScriptedPlatform platform;
    Window_list list(platform);
    // The command acts on the shared window; it is cleared at the end so later tests never reach
    // this destroyed window.
    Window_list::setShared(&list);
    QAction *item = MenuBar1::instance()->item(QStringLiteral("EditListPieces"));
    // Triggering a checkable action flips its mark first. The command then follows the mark, so
    // the first trigger shows the window and the second hides it.
    item->trigger();
    EXPECT_TRUE(list.isVisible());
    EXPECT_TRUE(item->isChecked());
    item->trigger();
    EXPECT_FALSE(list.isVisible());
    EXPECT_FALSE(item->isChecked());

    // Closed with its close box elsewhere: the mark was cleared, so the next
    // choice shows it again.
    list.show();
    // Mimics a close box: the mark is cleared while the window goes away. The next trigger sets
    // the mark again and shows the window.
    item->setChecked(false);
    list.hide();
    item->trigger();
    EXPECT_TRUE(list.isVisible());
    EXPECT_TRUE(item->isChecked());
    // Leaves the window hidden and the mark cleared before the shared pointer goes.
    item->trigger();
    Window_list::setShared(nullptr);
}

TEST(AppTest, AboutCommandShowsTheAboutBoxThroughItsHook)
{
    startup::install_app_menu_handlers(*App::instance());
    int shown = 0;
    // The counter stands in for the modal box, so nothing waits for the user; the hook is emptied
    // at the end.
    App::setAboutBoxShower([&] { ++shown; }); // in place of the modal box
    EXPECT_TRUE(App::instance()->_MAbout_Action());
    EXPECT_EQ(shown, 1);
    App::setAboutBoxShower({});
}

TEST(AppTest, EventCloseCopiesANonEmptyListOfPieces)
{
    App *app = App::instance();
    ScriptedPlatform fake;
    // The fake records clipboard writes and messages; setPlatform(nullptr) at the end detaches it.
    app->setPlatform(&fake);

    // An empty list writes nothing to the clipboard and shows no message.
    programValues().list_of_pieces.clear();
    app->Event_Close();
    EXPECT_EQ(fake.clipboardWrites, 0);
    EXPECT_TRUE(fake.shownTexts.isEmpty());

    const QString two = QStringLiteral("Piece  12 - a.pdf\nPiece  13 - b.pdf\n");
    programValues().list_of_pieces = two;
    // Inside whileShown the clipboard already holds the list, which proves the copy comes before
    // the message.
    fake.expectMessage(QStringLiteral("List of stamped pieces copied to the clipboard."))
        .whileShown([&] { EXPECT_EQ(fake.clipboard, two); }); // there while the message is up
    app->Event_Close();
    EXPECT_EQ(fake.clipboard, two);
    EXPECT_EQ(fake.clipboardWrites, 1);
    fake.verify();

    programValues().list_of_pieces.clear();
    app->setPlatform(nullptr);
}

// Quitting closes the windows first (the main window writes its preferences
// there), then puts the list on the clipboard while the loop still runs.
TEST(AppTest, QuitClosesWindowsThenCopiesTheList)
{
    App *app = App::instance();
    ScriptedPlatform fake;
    app->setPlatform(&fake);
    QWidget window;
    window.show();
    bool quittingWhileClosing = false;
    // Records whether the app already counts as quitting when the window gets its close event. It
    // returns false so the close goes on.
    struct Watcher : QObject
    {
        bool *flag;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Close)
                *flag = App::instance()->isQuitting();
            return false;
        }
    } watcher;
    watcher.flag = &quittingWhileClosing;
    window.installEventFilter(&watcher);

    programValues().list_of_pieces = QStringLiteral("Piece  1 - a.pdf\n");
    // The window is already gone while the message is up, so the windows close before the list is
    // copied.
    fake.expectMessage(QStringLiteral("copied to the clipboard")).whileShown([&] {
        EXPECT_FALSE(window.isVisible());
    });
    app->requestQuit();
    EXPECT_TRUE(quittingWhileClosing);
    EXPECT_EQ(fake.clipboard, QStringLiteral("Piece  1 - a.pdf\n"));
    fake.verify();
    programValues().list_of_pieces.clear();
    app->setPlatform(nullptr);
}

// The title the window systems of Linux and Windows show for a window: Qt
// adds a separator and the application's display name to its title, unless
// no display name of its own was set or the title already ends with it.
QString titleShownFor(const QWindow &window)
{
    const QString title = window.title();
    const QString name = QCoreApplication::applicationName();
    // Without one of its own, the display name follows the application name.
    const QString probe = name + QStringLiteral(" probe");
    QCoreApplication::setApplicationName(probe);
    const bool ownDisplayName = QGuiApplication::applicationDisplayName() != probe;
    QCoreApplication::setApplicationName(name);
    const QString display = QGuiApplication::applicationDisplayName();
    // Example: with its own display name "Quillet", a title "Files" is shown as "Files — Quillet",
    // and an empty title as "Quillet". Without its own display name, the title is shown as it is,
    // or the application name when the title is empty.
    if (!ownDisplayName || title.endsWith(display))
        return title.isEmpty() ? name : title;
    return title.isEmpty() ? display : title + QStringLiteral(" \u2014 ") + display;
}

// Every window of the program, as the started program has them, shows its
// own text alone as its title.
TEST(StartupTest, EveryWindowTitleIsItsTextAlone)
{
    App *app = App::instance();
    // create_app sets the display name that message boxes take as their title.
    startup::create_app(*app);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Quillet"))
        << "what message boxes are titled with";

    ScriptedPlatform platform;
    // Built once and used for the case whose make returns no window.
    Window1 main(platform, MenuBar1::instance(), quillet::processWriters());
    struct Case
    {
        const char *name;
        std::function<std::unique_ptr<QWidget>()> make;
        QString title;
    };
    const Case cases[] = {
        {"main window", [] { return std::unique_ptr<QWidget>(); },
         QStringLiteral("Quillet : Digital stamp for pdf files")},
        {"list of pieces", [&] { return std::make_unique<Window_list>(platform); },
         Translation::dc_list_pieces()},
        {"files to stamp", [&] { return std::make_unique<List_to_stamp>(ListToStampHost{}); },
         Translation::dc_files_to_stamp()},
        {"numbering options", [] { return std::make_unique<Options_Inc>(); },
         Translation::dc_inc_Options()},
        {"page-list help", [] { return std::make_unique<Options_Pages>(); },
         Translation::dc_options_Num_Pages()},
        {"file-name help", [] { return std::make_unique<Options_NameFiles>(); },
         Translation::dc_file_name0()},
        {"about box", [&] { return std::make_unique<WAbout>(platform); }, Translation::dc_About()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> made = c.make();
        QWidget *w = made ? made.get() : &main;
        // Showing the widget is what gives it a window handle to read the title from.
        w->show();
        ASSERT_NE(w->windowHandle(), nullptr);
        EXPECT_EQ(w->windowHandle()->title(), c.title);
        // The shown title must equal the text too, so Qt must add no separator or name to any
        // window.
        EXPECT_EQ(titleShownFor(*w->windowHandle()), c.title);
        w->hide();
    }
}

TEST(PicturesTest, OpenedOnceAndRetriedWhenMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Pictures resolve only from the temporary folder, and a missing file gives an empty path.
    setPictureLocator([&](const QString &name) {
        const QString path = QDir(dir.path()).filePath(name);
        return QFile::exists(path) ? path : QString();
    });
    const int before = pictureOpenCount();
    EXPECT_TRUE(type1().isNull());
    EXPECT_TRUE(type1().isNull());
    // A failed open keeps nothing, so each call tries again and the count rises by 2.
    EXPECT_EQ(pictureOpenCount(), before + 2); // nothing held: tried again

    // The plain, @2x and @3x files are copied, which the check of three available sizes below
    // relies on.
    for (const char *suffix : {"", "@2x", "@3x"}) {
        const QString src = QStringLiteral(QUILLET_SOURCE_DIR "/resources/type1%1.png").arg(QLatin1String(suffix));
        ASSERT_TRUE(QFile::copy(src, QDir(dir.path()).filePath(QFileInfo(src).fileName())));
    }
    const QIcon first = type1();
    ASSERT_FALSE(first.isNull());
    const int opened = pictureOpenCount();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(type1().isNull());
    // Once opened, the icon is held: five more calls open nothing.
    EXPECT_EQ(pictureOpenCount(), opened);
    EXPECT_EQ(first.availableSizes().size(), 3);
    // Emptying the locator restores the default lookup for later tests.
    setPictureLocator({});
}

TEST(PicturesTest, ShippedPicturesAreFoundBesideTheProgram)
{
    // With no locator set, the pictures shipped beside the program are found.
    setPictureLocator({});
    EXPECT_FALSE(type1().isNull());
    EXPECT_FALSE(type2().isNull());
}

} // namespace
