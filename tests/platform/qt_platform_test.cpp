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

#include <functional>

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

} // namespace
