/*
 * Sets up a text-only, focusable tool button.
 */
#include "ui/bevel_button.h"

BevelButton::BevelButton(const QString &caption, QWidget *parent)
    : QToolButton(parent)
{
    setText(caption);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // With auto-raise off, the bevel shows without hovering.
    setAutoRaise(false);
    setFocusPolicy(Qt::StrongFocus);
}
