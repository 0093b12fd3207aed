/*
 * Gives the dialogs built on it their shared behaviour: a modal dialog without title-bar buttons,
 * plain-text labels and wrapping notes at fixed places, and a default OK button whose click goes
 * through the static PushButton1_Action to the window that owns the button. Escape is swallowed by
 * reject, and a close request is refused unless the application is quitting.
 */
#include "ui/dialogs/ok_only_dialog.h"

#include "ui/application_state.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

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
    // window() is the top-level window holding the button. A QDialog is accepted, so exec()
    // returns Accepted and the dialog hides without a close event that closeEvent would refuse.
    // Any other window is simply closed.
    QWidget *owner = button->window();
    if (auto *dialog = qobject_cast<QDialog *>(owner))
        dialog->accept();
    else
        owner->close();
}

QLabel *OkOnlyDialog::addLabel(const char *name, const QRect &geometry, const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

QLabel *OkOnlyDialog::addNote(const char *name, const QRect &geometry, const QString &text)
{
    QLabel *label = addLabel(name, geometry, text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QPushButton *OkOnlyDialog::addOkButton(int x, int y)
{
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("PushButton1"));
    ok->setGeometry(x, y, 80, 20);
    ok->setDefault(true);
    // The lambda captures only the button and calls the static handler, which finds the owning
    // window by itself.
    connect(ok, &QPushButton::clicked, this, [ok] { PushButton1_Action(ok); });
    return ok;
}

void OkOnlyDialog::reject()
{
    // Escape does not close these windows; only OK does.
}

void OkOnlyDialog::closeEvent(QCloseEvent *event)
{
    // The application's own quit may close every window; nothing else may.
    if (quillet::applicationQuitting()) {
        // done() ends any running exec() with Rejected before the close is accepted, so the modal
        // loop in showShared returns.
        QDialog::done(QDialog::Rejected);
        event->accept();
        return;
    }
    event->ignore();
}
