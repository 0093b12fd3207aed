#include "platform/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStyle>
#include <QUrl>
#include <QtDebug>

namespace quillet {

namespace {

QMessageBox::Icon toQtIcon(Platform::Icon icon)
{
    switch (icon) {
    case Platform::Icon::Note: return QMessageBox::Information;
    case Platform::Icon::Caution: return QMessageBox::Warning;
    case Platform::Icon::Stop: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

QString applicationTitle()
{
    return QGuiApplication::applicationDisplayName();
}

// A window manager draws the title between the window's icon and its
// buttons and shortens it ("Q...") when the box is too narrow, as a box with
// a short message is. The box is made wide enough for its whole title in a
// bold title font and for an icon and three buttons, each about as wide as a
// title bar is high, with a margin on either side.
void makeRoomForTitle(QMessageBox &box)
{
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int bar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 5 * bar;
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// The window a box or dialog belongs to: the modal dialog or the window
// that is active; when none is (the desktop gave the keyboard elsewhere), a
// shown window of ours that stays on top, else any shown window of ours.
QWidget *dialogParent()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    QWidget *shown = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            continue;
        if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            return w;
        if (!shown)
            shown = w;
    }
    return shown;
}

// A window kept on top (the files-to-stamp list) stays above every window
// of the normal layer, a box that belongs to another window included: the
// box would open behind it, holding the keyboard unseen. While one is shown,
// a box goes into the same layer, where the window manager stacks it above
// the window it belongs to.
void stackAboveWindowsOnTop(QWidget &dialog)
{
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w != &dialog && w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            return;
        }
    }
}

} // namespace

void QtPlatform::messageBox(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok,
                    dialogParent());
    stackAboveWindowsOnTop(box);
    makeRoomForTitle(box);
    box.exec();
}

bool QtPlatform::okCancelBox(const QString &text, Icon icon)
{
    QMessageBox box(toQtIcon(icon), applicationTitle(), text,
                    QMessageBox::Ok | QMessageBox::Cancel, dialogParent());
    stackAboveWindowsOnTop(box);
    box.setDefaultButton(QMessageBox::Ok);
    makeRoomForTitle(box);
    return box.exec() == QMessageBox::Ok;
}

Platform::CautionAnswer QtPlatform::cautionBox(const QString &message, const QString &explanation,
                                               const QString &actionCaption,
                                               const QString &alternateCaption)
{
    QMessageBox box(QMessageBox::Warning, applicationTitle(), message, QMessageBox::NoButton,
                    dialogParent());
    stackAboveWindowsOnTop(box);
    box.setInformativeText(explanation);
    QPushButton *action = box.addButton(actionCaption, QMessageBox::AcceptRole);
    QPushButton *alternate = nullptr;
    if (!alternateCaption.isEmpty())
        alternate = box.addButton(alternateCaption, QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(action);
    makeRoomForTitle(box);
    box.exec();
    if (box.clickedButton() == action)
        return CautionAnswer::Action;
    if (alternate && box.clickedButton() == alternate)
        return CautionAnswer::Alternate;
    return CautionAnswer::Cancel;
}

QStringList QtPlatform::openFiles(const QString &nameFilter, bool multiple)
{
    QFileDialog dialog(dialogParent(), QString(), QString(), nameFilter);
    stackAboveWindowsOnTop(dialog);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return multiple ? dialog.selectedFiles() : dialog.selectedFiles().mid(0, 1);
}

QString QtPlatform::saveFile(const QString &nameFilter, const QString &proposedName)
{
    QFileDialog dialog(dialogParent(), QString(), proposedName, nameFilter);
    stackAboveWindowsOnTop(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The filter's first extension goes on a name typed without one before
    // the dialog asks about replacing, so the question names the real file.
    static const QRegularExpression firstExtension(QStringLiteral("\\*\\.(\\w+)"));
    if (const QRegularExpressionMatch m = firstExtension.match(nameFilter); m.hasMatch())
        dialog.setDefaultSuffix(m.captured(1));
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

QString QtPlatform::selectFolder(const QString &startFolder)
{
    QFileDialog dialog(dialogParent(), QString(), startFolder);
    stackAboveWindowsOnTop(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void QtPlatform::beep()
{
    QApplication::beep();
}

void QtPlatform::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString QtPlatform::clipboardText() const
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

bool QtPlatform::openWithDefaultApp(const QString &pathOrUrl)
{
    const QUrl url = QFileInfo(pathOrUrl).isAbsolute() ? QUrl::fromLocalFile(pathOrUrl)
                                                        : QUrl(pathOrUrl);
    return QDesktopServices::openUrl(url);
}

void QtPlatform::debugLog(const QString &line)
{
    qDebug().noquote() << line;
}

bool QtPlatform::altKeyDown() const
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

} // namespace quillet
