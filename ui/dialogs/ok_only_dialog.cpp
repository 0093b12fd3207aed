#include "ui/dialogs/ok_only_dialog.h"

#include "app/app.h"

#include <QAbstractButton>
#include <QCloseEvent>

OkOnlyDialog::OkOnlyDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setModal(true);
    setSizeGripEnabled(false);
}

void OkOnlyDialog::PushButton1_Action(QAbstractButton *button)
{
    if (!button)
        return;
    QWidget *owner = button->window();
    if (auto *dialog = qobject_cast<QDialog *>(owner))
        dialog->accept();
    else
        owner->close();
}

void OkOnlyDialog::reject()
{
    // Escape does not close these windows; only OK does.
}

void OkOnlyDialog::closeEvent(QCloseEvent *event)
{
    // The application's own quit may close every window; nothing else may.
    const App *app = App::instance();
    if (app && app->isQuitting()) {
        QDialog::done(QDialog::Rejected);
        event->accept();
        return;
    }
    event->ignore();
}
