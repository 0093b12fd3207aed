#pragma once

#include <QMenuBar>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;

// The program's only menu bar: File (PDF command, stamp data, Quit) and Edit
// (standard editing, list of pieces, about). Items carry their names as
// object names; commands are bound to handlers by those names.
class MenuBar1 : public QMenuBar
{
    Q_OBJECT

public:
    // The single instance; the first request builds it.
    static MenuBar1 *instance();

    // An item (a command, a separator or a whole menu's action) by name, or
    // nullptr.
    QAction *item(const QString &name) const;
    QMenu *menu(const QString &name) const;

    // Runs handler when the named command is chosen. For an item with a
    // check mark the handler sees the mark as it was before the choice and
    // sets it itself. Returns false when no such item exists.
    bool bindHandler(const QString &name, std::function<bool()> handler);

    // Builds the File menu and the Edit menu.
    void Constructor();
    void Untitled0();
    void Untitled1();

private:
    explicit MenuBar1(QWidget *parent = nullptr);

    QAction *addItem(QMenu *menu, const QString &name, const QString &caption,
                     const QString &shortcut, bool visible = true);
    void wireStandardEditing();

    static QPointer<MenuBar1> s_instance;
};
