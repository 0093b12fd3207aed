/*
 * Builds the single menu bar on first request: instance() creates it and runs Constructor, which
 * fills File and Edit through addItem and then connects the standard editing commands. Every item,
 * separator and menu action carries an object name, so item(), menu() and bindHandler() reach
 * commands by name rather than by pointer. Editing commands act on whichever text field has the
 * focus when they fire. Other commands reach handlers that start-up binds later through
 * bindHandler.
 */
#include "app/menubar1.h"

#include "core/translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

using namespace quillet;

// Because this is a QPointer, it reads null once the bar is destroyed, and the next instance()
// call then builds a new one.
QPointer<MenuBar1> MenuBar1::s_instance;

MenuBar1 *MenuBar1::instance()
{
    if (!s_instance) {
        s_instance = new MenuBar1();
        // The constructor leaves the bar empty; the menus are filled here, once for each new bar.
        s_instance->Constructor();
    }
    return s_instance;
}

MenuBar1::MenuBar1(QWidget *parent)
    : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MenuBar1"));
    // The quit and about items stay in their menus on every platform.
    setNativeMenuBar(false);
}

void MenuBar1::Constructor()
{
    Untitled0();
    Untitled1();
    wireStandardEditing();
}

QAction *MenuBar1::addItem(QMenu *menu, const QString &name, const QString &caption,
                           const QString &shortcut, bool visible)
{
    QAction *action = nullptr;
    // A caption of exactly "-" makes a separator and ignores the shortcut. The separator still
    // gets its name, so item() can find it and setVisible can hide it, as UntitledMenu4 is.
    if (caption == QLatin1String("-")) {
        action = menu->addSeparator();
    } else {
        action = menu->addAction(caption);
        if (!shortcut.isEmpty())
            action->setShortcut(QKeySequence(shortcut));
    }
    action->setObjectName(name);
    action->setVisible(visible);
    return action;
}

void MenuBar1::Untitled0()
{
    auto *file = new QMenu(Translation::dc_File(), this);
    file->setObjectName(QStringLiteral("FileMenu"));
    // Both the menu and the action that opens it carry the name: menu() finds the QMenu and item()
    // finds the action.
    file->menuAction()->setObjectName(QStringLiteral("FileMenu"));
    addMenu(file);
    addItem(file, QStringLiteral("FileOpen"), Translation::dc_stamp_pdf_file(),
            QStringLiteral("Ctrl+Shift+O"));
    addItem(file, QStringLiteral("UntitledSeparator0"), QStringLiteral("-"), QString());
    addItem(file, QStringLiteral("LoadStampData"), Translation::dc_LoadStampData(),
            QStringLiteral("Ctrl+O"));
    addItem(file, QStringLiteral("SaveStampData"), Translation::dc_SaveStampData(),
            QStringLiteral("Ctrl+S"));
    addItem(file, QStringLiteral("UntitledSeparator1"), QStringLiteral("-"), QString());
    QAction *quit = addItem(file, QStringLiteral("FileQuit"), Translation::dc_Quit(),
                            QStringLiteral("Ctrl+Q"));
    quit->setMenuRole(QAction::QuitRole);
}

void MenuBar1::Untitled1()
{
    auto *edit = new QMenu(Translation::dc_Edit(), this);
    edit->setObjectName(QStringLiteral("EditMenu"));
    edit->menuAction()->setObjectName(QStringLiteral("EditMenu"));
    addMenu(edit);
    addItem(edit, QStringLiteral("EditUndo"), Translation::dc_Undo(), QStringLiteral("Ctrl+Z"));
    addItem(edit, QStringLiteral("UntitledMenu0"), QStringLiteral("-"), QString());
    addItem(edit, QStringLiteral("EditCut"), Translation::dc_Cut(), QStringLiteral("Ctrl+X"));
    addItem(edit, QStringLiteral("EditCopy"), Translation::dc_Copy(), QStringLiteral("Ctrl+C"));
    addItem(edit, QStringLiteral("EditPaste"), Translation::dc_Paste(), QStringLiteral("Ctrl+V"));
    addItem(edit, QStringLiteral("EditClear"), Translation::dc_Delete(), QString());
    // This separator starts hidden, so the list-of-pieces item follows Delete with no line between
    // them.
    addItem(edit, QStringLiteral("UntitledMenu4"), QStringLiteral("-"), QString(), false);
    QAction *list = addItem(edit, QStringLiteral("EditListPieces"), Translation::dc_list_pieces(),
                            QString());
    list->setCheckable(true);
    // Starts unchecked. From here on, only the bound handler or the list window's own reports
    // (attached at start-up) change the mark.
    list->setChecked(false);
    addItem(edit, QStringLiteral("UntitledSeparator"), QStringLiteral("-"), QString());
    QAction *about = addItem(edit, QStringLiteral("MAbout"), Translation::dc_About_M(), QString());
    about->setMenuRole(QAction::AboutRole);
}

QAction *MenuBar1::item(const QString &name) const
{
    // Searches every descendant, menus included. If several objects shared a name, the first one
    // found would win; the separator names here are all distinct.
    const QList<QAction *> all = findChildren<QAction *>(name);
    return all.isEmpty() ? nullptr : all.first();
}

QMenu *MenuBar1::menu(const QString &name) const
{
    return findChild<QMenu *>(name);
}

bool MenuBar1::bindHandler(const QString &name, std::function<bool()> handler)
{
    QAction *action = item(name);
    if (!action)
        return false;
    // Each call adds another connection, so binding one name twice runs both handlers. The
    // connection goes away with the action, so the captured pointer is only used while the action
    // exists.
    connect(action, &QAction::triggered, this, [action, handler = std::move(handler)] {
        // Qt flips a check mark before `triggered`; put it back so the
        // handler decides by the mark as the user saw it.
        if (action->isCheckable()) {
            // Example: the user picks an unchecked item; Qt has already checked it, so it is
            // unchecked here, and the handler sees false and sets it itself. Signals are blocked
            // so that listeners to toggled never see this undo.
            const bool blocked = action->blockSignals(true);
            action->setChecked(!action->isChecked());
            action->blockSignals(blocked);
        }
        // The handler's bool result is not used.
        handler();
    });
    return true;
}

namespace {

// The editing commands act on the text field that has the focus.
template <typename Op>
void editFocused(Op op)
{
    // Only QLineEdit, QTextEdit and QPlainTextEdit are handled; with any other focus widget, or
    // none, the command does nothing. Op gets the concrete type, so each editor's own method runs.
    QWidget *focus = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        op(line);
    else if (auto *text = qobject_cast<QTextEdit *>(focus))
        op(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        op(plain);
}

void deleteSelection()
{
    // Removes the selection without touching the clipboard. The QTextCursor route is guarded by
    // the read-only checks, because it edits the text regardless of that flag.
    QWidget *focus = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus)) {
        line->del();
    } else if (auto *text = qobject_cast<QTextEdit *>(focus)) {
        if (!text->isReadOnly())
            text->textCursor().removeSelectedText();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
        if (!plain->isReadOnly())
            plain->textCursor().removeSelectedText();
    }
}

} // namespace

void MenuBar1::wireStandardEditing()
{
    // This must run after both menus exist, since item() finds nothing before. The focus widget is
    // read when the command fires, not now.
    connect(item(QStringLiteral("EditUndo")), &QAction::triggered, this,
            [] { editFocused([](auto *w) { w->undo(); }); });
    connect(item(QStringLiteral("EditCut")), &QAction::triggered, this,
            [] { editFocused([](auto *w) { w->cut(); }); });
    connect(item(QStringLiteral("EditCopy")), &QAction::triggered, this,
            [] { editFocused([](auto *w) { w->copy(); }); });
    connect(item(QStringLiteral("EditPaste")), &QAction::triggered, this,
            [] { editFocused([](auto *w) { w->paste(); }); });
    // Delete has no shortcut, so only the menu reaches this.
    connect(item(QStringLiteral("EditClear")), &QAction::triggered, this, [] { deleteSelection(); });
}
