#include "ui/popup_menu.h"

#include <QAbstractItemView>
#include <QListView>
#include <QStyle>
#include <QStyledItemDelegate>

PopupMenu::PopupMenu(QWidget *parent) : QComboBox(parent)
{
    // Rows drawn as list rows, whose size hint holds their whole text; the
    // hint of a row drawn as a menu item does not, so nothing could be fitted
    // to it.
    setItemDelegate(new QStyledItemDelegate(this));
}

void PopupMenu::showPopup()
{
    QAbstractItemView *list = view();
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth();
    if (const auto *rows = qobject_cast<const QListView *>(list))
        width += 2 * rows->spacing();
    // A style that scrolls a long list with a scroll bar takes its width from
    // the rows.
    if (list->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        width += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    list->setMinimumWidth(width);
    QComboBox::showPopup();
}
