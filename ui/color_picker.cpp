/*
 * Asks for a colour through an installed chooser or, without one, a modal QColorDialog, and emits
 * colorSelected only for a valid result.
 */
#include "ui/color_picker.h"

#include <QColorDialog>

ColorPicker::ColorPicker(bool alpha, QObject *parent)
    : QObject(parent)
    , m_alpha(alpha)
{
}

// The four int arguments are ignored.
void ColorPicker::show(const QColor &start, const QString &title, int, int, int, int)
{
    std::optional<QColor> chosen;
    if (m_chooser) {
        chosen = m_chooser(start, m_alpha, title, m_window);
    } else {
        QColorDialog dialog(start, m_window);
        dialog.setWindowTitle(title);
        dialog.setOption(QColorDialog::ShowAlphaChannel, m_alpha);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedColor();
    }
    // A cancelled dialog or an empty chooser answer emits nothing.
    if (chosen && chosen->isValid())
        emit colorSelected(*chosen);
}
