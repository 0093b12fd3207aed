#pragma once

#include <QComboBox>

// A popup menu whose open list is as wide as its widest row, whatever the
// width of the closed menu: no row is cut short.
class PopupMenu : public QComboBox
{
    Q_OBJECT

public:
    explicit PopupMenu(QWidget *parent = nullptr);

    // Fits the list to its rows as they are now, in the list's font and
    // style, then opens it.
    void showPopup() override;
};
