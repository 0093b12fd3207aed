#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

// The colour picker: a modal colour dialog, with or without an alpha
// channel, that starts on a given colour. An accepted colour is reported
// through colorSelected before show() returns; a cancel reports nothing.
class ColorPicker : public QObject
{
    Q_OBJECT

public:
    // Asks the user for a colour; nothing when cancelled.
    using Chooser = std::function<std::optional<QColor>(const QColor &start, bool alpha,
                                                        const QString &title, QWidget *parent)>;

    explicit ColorPicker(bool alpha, QObject *parent = nullptr);

    bool alpha() const { return m_alpha; }
    void setAlpha(bool alpha) { m_alpha = alpha; }

    void setParentWindow(QWidget *window) { m_window = window; }

    // Opens the dialog. The placement is a wish that is ignored: Qt's colour
    // dialog needs more room than a small frame, and the window manager
    // places it over its parent.
    void show(const QColor &start, const QString &title, int left = 0, int top = 0,
              int width = 0, int height = 0);

    // Replaces the dialog (tests answer without a window); an empty function
    // restores the real dialog.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

signals:
    void colorSelected(const QColor &colour);

private:
    bool m_alpha;
    QPointer<QWidget> m_window;
    Chooser m_chooser;
};
