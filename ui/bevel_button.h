#pragma once

#include <QToolButton>

// A small push button with a raised bevel and a text caption; clicking it
// raises clicked(). Tool buttons draw with almost no padding, so a one-letter
// caption fits in a button 18 pixels wide.
class BevelButton : public QToolButton
{
    Q_OBJECT

public:
    explicit BevelButton(const QString &caption, QWidget *parent = nullptr);
};
