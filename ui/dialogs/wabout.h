#pragma once

#include <QDialog>
#include <QPointer>

namespace quillet {
class Platform;

// The maker's mail address (the about box's mail button and link) and the
// host of the maker's help pages. Placeholders until the program has a home.
inline constexpr char kMakerMailAddress[] = "quillet@example.org";
inline constexpr char kHelpPagesHost[] = "quillet.example.org";
} // namespace quillet

class QMouseEvent;
class QKeyEvent;

// The about box: the two stamp-kind pictures, the program's name as a button
// to the help page, the version, the maker's notice, a mail button, the credit
// line of the PDF libraries and OK. Any key or a click on the box closes it.
class WAbout : public QDialog
{
    Q_OBJECT

public:
    explicit WAbout(quillet::Platform &platform, QWidget *parent = nullptr);

    // Builds the one about box, shows it modally and destroys it once it is
    // closed; while one is shown, a second request only raises it.
    static void showModal(quillet::Platform &platform, QWidget *parent = nullptr);
    // The box while it is shown, else nullptr.
    static WAbout *current();

    // "mailto:" + address + "?subject=Quillet 2.60" (the blank left as is).
    static QString mailLink();
    // The English help page when dc_About reads "About", else the French one.
    static QString helpPageLink();

    void Layout();
    void _CreateControls0();

    // The links are handed to the desktop; whether it could open them is not
    // checked, and the box stays open.
    void BevelButton1_Action();
    void BevelButton2_Action();
    void PushButton2_Action();
    // Both close the box and answer false.
    bool Event_MouseDown(int x, int y);
    bool Event_KeyDown(const QString &key);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    quillet::Platform &m_platform;
    static QPointer<WAbout> s_current;
};
