// The real dialogs of the platform, driven as a user would.

#include "core/file_types.h"
#include "platform/qt_platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Types `name` into the save dialog as soon as it is open, then accepts it.
void answerSaveDialog(const QString &folder, const QString &name)
{
    QTimer::singleShot(0, [folder, name] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            dialog->setDirectory(folder);
            dialog->selectFile(name);
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        ADD_FAILURE() << "no save dialog was shown";
    });
}

struct SaveCase
{
    const char *label;
    const char *typed;
    const char *saved;
};

void PrintTo(const SaveCase &c, std::ostream *os)
{
    *os << c.label;
}

class SaveDialog : public ::testing::TestWithParam<SaveCase>
{
};

// A name typed without extension gets the filter's, so the Load filter finds
// the file and the dialog's question about replacing names the real file.
TEST_P(SaveDialog, ANameWithoutExtensionGetsTheFilters)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QtPlatform platform;
    answerSaveDialog(dir.path(), QString::fromUtf8(GetParam().typed));
    const QString chosen = platform.saveFile(stamp_data_type().nameFilter(), QStringLiteral("x.qllt"));
    EXPECT_EQ(QDir(dir.path()).filePath(QString::fromUtf8(GetParam().saved)), chosen);
}

INSTANTIATE_TEST_SUITE_P(Names, SaveDialog,
                         ::testing::Values(SaveCase{"bare", "mine", "mine.qllt"},
                                           SaveCase{"own_extension", "mine.qllt", "mine.qllt"},
                                           SaveCase{"other_extension", "mine.txt", "mine.txt"}),
                         [](const auto &info) { return std::string(info.param.label); });

// The width of the first message box shown, taken as it shows and then
// closed with its default answer (Escape where it has none).
int widthOfBoxShown(const std::function<void()> &show)
{
    int width = -1;
    QTimer::singleShot(0, [&width] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            width = box->width();
            box->done(0);
            return;
        }
        ADD_FAILURE() << "no message box was shown";
    });
    show();
    return width;
}

// A short message gives a narrow box, whose title the window manager would
// shorten ("Q..."): every box leaves room for its whole title beside the
// icon and buttons of a title bar, which take some 100 pixels.
TEST(MessageBoxTitle, TheBoxIsWideEnoughForItsTitle)
{
    struct NameBack
    {
        const QString name = QGuiApplication::applicationDisplayName();
        ~NameBack() { QGuiApplication::setApplicationDisplayName(name); }
    } nameBack;
    QtPlatform platform;
    const std::pair<const char *, std::function<void()>> boxes[] = {
        {"message", [&] { platform.messageBox(QStringLiteral("Select a folder")); }},
        {"message of one letter", [&] { platform.messageBox(QStringLiteral("!")); }},
        {"OK or Cancel",
         [&] { platform.okCancelBox(QStringLiteral("Clear?"), Platform::Icon::Stop); }},
        {"caution",
         [&] {
             platform.cautionBox(QStringLiteral("Replace?"), QString(), QStringLiteral("Yes"),
                                 QString());
         }},
    };
    for (const char *title : {"Quillet", "Quillet : Digital stamp for pdf files"}) {
        QGuiApplication::setApplicationDisplayName(QString::fromLatin1(title));
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(title));
        for (const auto &[name, show] : boxes) {
            SCOPED_TRACE(testing::Message() << title << ", " << name);
            EXPECT_GE(widthOfBoxShown(show), titleWidth + 100);
        }
    }
}

// What a dialog was shown as: the window it belongs to, whether it is kept
// on top, and the window the window system was told it belongs to.
struct Shown
{
    bool seen = false;
    QWidget *parent = nullptr;
    bool onTop = false;
    QWindow *transientParent = nullptr;
};

// Runs show() and notes the first modal dialog it opens, then closes it.
Shown dialogShownBy(const std::function<void()> &show)
{
    Shown shown;
    QTimer::singleShot(0, [&shown] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no dialog was shown";
            return;
        }
        shown.seen = true;
        shown.parent = dialog->parentWidget();
        shown.onTop = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        shown.transientParent = dialog->windowHandle() ? dialog->windowHandle()->transientParent()
                                                       : nullptr;
        dialog->done(0);
    });
    show();
    return shown;
}

using DialogKinds = std::vector<std::pair<const char *, std::function<void()>>>;

DialogKinds everyDialogKind(QtPlatform &platform)
{
    const QString pdf = QStringLiteral("PDF (*.pdf)");
    return {
        {"message", [&] { platform.messageBox(QStringLiteral("Error : 13")); }},
        {"OK or Cancel", [&] { platform.okCancelBox(QStringLiteral("Clear?"), Platform::Icon::Stop); }},
        {"caution",
         [&] {
             platform.cautionBox(QStringLiteral("Password required"), QStringLiteral("x.pdf"),
                                 QStringLiteral("Continue"), QStringLiteral("Stop"));
         }},
        {"open one", [&, pdf] { platform.openFiles(pdf, false); }},
        {"open several", [&, pdf] { platform.openFiles(pdf, true); }},
        {"save", [&, pdf] { platform.saveFile(pdf, QStringLiteral("x.pdf")); }},
        {"folder", [&] { platform.selectFolder(QDir::tempPath()); }},
    };
}

// A window kept on top, as the files-to-stamp list is, over a main window.
struct Windows
{
    Windows()
    {
        main.setWindowTitle(QStringLiteral("main"));
        main.resize(400, 300);
        list.setWindowTitle(QStringLiteral("list"));
        list.resize(200, 300);
        main.show();
        list.show();
    }
    QWidget main;
    QWidget list{&main, Qt::Tool | Qt::WindowStaysOnTopHint};
};

// A box shown during a list run belongs to the list window and is kept on
// top like it: a box of the normal layer would open behind the list, take
// the keyboard unseen and leave the program looking hung.
TEST(DialogStacking, EveryDialogOpensAboveAnActiveWindowKeptOnTop)
{
    Windows windows;
    QtPlatform platform;
    for (const auto &[kind, show] : everyDialogKind(platform)) {
        SCOPED_TRACE(kind);
        QApplication::setActiveWindow(&windows.list);
        ASSERT_EQ(QApplication::activeWindow(), &windows.list);
        const Shown shown = dialogShownBy(show);
        ASSERT_TRUE(shown.seen);
        EXPECT_EQ(shown.parent, &windows.list);
        EXPECT_EQ(shown.transientParent, windows.list.windowHandle());
        EXPECT_TRUE(shown.onTop);
    }
}

// Where the active window is another, or none is, a box still comes above
// the window kept on top; with none shown, it is an ordinary dialog of the
// active window.
TEST(DialogStacking, TheWindowADialogBelongsTo)
{
    QtPlatform platform;
    const DialogKinds kinds = everyDialogKind(platform);
    {
        Windows windows;
        for (const auto &[kind, show] : kinds) {
            SCOPED_TRACE(std::string("main window active, ") + kind);
            QApplication::setActiveWindow(&windows.main);
            const Shown shown = dialogShownBy(show);
            EXPECT_EQ(shown.parent, &windows.main);
            EXPECT_TRUE(shown.onTop);
        }
        for (const auto &[kind, show] : kinds) {
            SCOPED_TRACE(std::string("no window active, ") + kind);
            QApplication::setActiveWindow(nullptr);
            const Shown shown = dialogShownBy(show);
            EXPECT_EQ(shown.parent, &windows.list);
            EXPECT_TRUE(shown.onTop);
        }
        windows.list.hide();
        for (const auto &[kind, show] : kinds) {
            SCOPED_TRACE(std::string("list hidden, ") + kind);
            QApplication::setActiveWindow(&windows.main);
            const Shown shown = dialogShownBy(show);
            EXPECT_EQ(shown.parent, &windows.main);
            EXPECT_FALSE(shown.onTop);
        }
    }
}

} // namespace
