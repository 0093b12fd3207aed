// The real dialogs of the platform, driven as a user would.

#include "core/file_types.h"
#include "platform/qt_platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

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

} // namespace
