#pragma once

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QCloseEvent;
class QLabel;
class QPushButton;
class QRect;

// A movable modal dialog of a fixed size, without title-bar buttons, that is
// left only through its OK button: Escape and the window manager's close
// request are refused. The numbering options and the two help windows are
// built on it.
class OkOnlyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OkOnlyDialog(QWidget *parent = nullptr);

    // The OK handler the three windows share: closes the window that owns
    // the button. Does nothing for a null button.
    static void PushButton1_Action(QAbstractButton *button);

protected:
    // Builds a dialog of type D, shows it modally and destroys it once it is
    // closed. While one is shown, a second request only raises it, so there
    // is never more than one instance.
    template <class D>
    static void showShared(QPointer<D> &current, QWidget *parent)
    {
        if (current) {
            current->raise();
            current->activateWindow();
            return;
        }
        D dialog(parent);
        current = &dialog;
        dialog.exec();
    }

    // The pieces the three windows are made of, children of this dialog at
    // fixed places. A label shows plain text on one line; a note wraps and
    // starts at its top left.
    QLabel *addLabel(const char *name, const QRect &geometry, const QString &text);
    QLabel *addNote(const char *name, const QRect &geometry, const QString &text);
    // The default OK button (80 x 20 at x, y) that closes the window.
    QPushButton *addOkButton(int x, int y);

    void reject() override;
    void closeEvent(QCloseEvent *event) override;
};
