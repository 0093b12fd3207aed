// Every text of the auxiliary windows fits its control in the system font:
// nothing clipped, no control outside its window. With the environment
// variable QUILLET_SCREENSHOT_DIR set, each window is also saved there as a
// PNG picture for a look by eye.

#include "app/pictures.h"
#include "app/startup.h"
#include "core/stamp_settings.h"
#include "ui/dialogs/list_to_stamp.h"
#include "ui/dialogs/options_inc.h"
#include "ui/dialogs/options_namefiles.h"
#include "ui/dialogs/options_pages.h"
#include "ui/dialogs/wabout.h"
#include "ui/dialogs/window_list.h"
#include "support/scripted_platform.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <memory>

using namespace quillet;

namespace {

// What does not fit in one window, one line per fault.
QStringList clipped(QWidget *window)
{
    // One message per problem, so a single window may report several.
    QStringList faults;
    const QRect inside = window->rect();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Widgets hidden within the window are skipped, text and all.
        if (!w->isVisibleTo(window))
            continue;
        const QString name = w->objectName();
        // The widget's rectangle in window coordinates, its origin mapped up through its parents.
        const QRect place(w->mapTo(window, QPoint(0, 0)), w->size());
        // Only named widgets are checked for placement; unnamed ones still get the text checks
        // below.
        if (!name.isEmpty() && !inside.contains(place))
            faults << name + QStringLiteral(" lies outside the window");
        // Each widget's own font is measured, which may differ from the window's.
        const QFontMetrics fm = w->fontMetrics();
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty())
                continue;
            if (label->wordWrap()) {
                // heightForWidth gives the height the wrapped text needs at the label's current
                // width: a text wrapping to two 16-pixel lines in a 20-pixel label needs about 32
                // and is reported.
                if (label->heightForWidth(label->width()) > label->height())
                    faults << name + QStringLiteral(": wrapped text needs %1 of %2 pixels high")
                                         .arg(label->heightForWidth(label->width()))
                                         .arg(label->height());
            } else {
                // Unwrapped text must fit on one line inside the contents rectangle, which
                // excludes frame and margins, and the label must be at least one line high.
                const int need = fm.horizontalAdvance(label->text());
                if (need > label->contentsRect().width() || fm.height() > label->height())
                    faults << name + QStringLiteral(": \"%1\" needs %2x%3, has %4x%5")
                                         .arg(label->text())
                                         .arg(need)
                                         .arg(fm.height())
                                         .arg(label->contentsRect().width())
                                         .arg(label->height());
            }
        } else if (qobject_cast<QRadioButton *>(w) || qobject_cast<QCheckBox *>(w)) {
            auto *b = static_cast<QAbstractButton *>(w);
            // Radio buttons and check boxes are judged by their size hint, which counts the
            // indicator and spacing as well as the text.
            if (b->sizeHint().width() > b->width())
                faults << name + QStringLiteral(": \"%1\" needs %2, has %3")
                                     .arg(b->text())
                                     .arg(b->sizeHint().width())
                                     .arg(b->width());
        } else if (auto *b = qobject_cast<QPushButton *>(w)) {
            // A push button needs its text width plus the style's button margin.
            const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
            const int need = fm.horizontalAdvance(b->text()) + margin;
            if (need > b->width() || fm.height() > b->height())
                faults << name + QStringLiteral(": \"%1\" needs %2x%3, has %4x%5")
                                     .arg(b->text())
                                     .arg(need)
                                     .arg(fm.height())
                                     .arg(b->width())
                                     .arg(b->height());
        } else if (auto *g = qobject_cast<QGroupBox *>(w)) {
            // A fixed 20-pixel allowance is added to the title's width.
            if (fm.horizontalAdvance(g->title()) + 20 > g->width())
                faults << name + QStringLiteral(": title does not fit");
        }
    }
    return faults;
}

TEST(DialogsFitTest, NoTextIsClipped)
{
    setPictureLocator([](const QString &name) {
        return QDir(QStringLiteral(QUILLET_SOURCE_DIR "/resources")).filePath(name);
    });
    // Pictures are installed before any window is built, with the locator pointing at the source
    // tree's resources.
    startup::install_window_pictures();
    test::ScriptedPlatform platform;
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.emplace_back(new Options_Inc);
    windows.emplace_back(new Options_Pages);
    windows.emplace_back(new Options_NameFiles);
    windows.emplace_back(new WAbout(platform));
    // The list of pieces is set before Window_list is built so it has rows to lay out;
    // resetProgramValues restores the defaults right after, for the windows built later and for
    // other tests.
    programValues().list_of_pieces =
        QStringLiteral("Piece 1 - contract.pdf\nPieces 2 to 4 - annexes.pdf\n");
    windows.emplace_back(new Window_list(platform));
    resetProgramValues();
    auto *list = new List_to_stamp(ListToStampHost{});
    // Two rows, one with a long name, give the list content to measure.
    list->addFile(QStringLiteral("/docs/01 contract with the supplier.pdf"));
    list->addFile(QStringLiteral("/docs/02 annex.pdf"));
    windows.emplace_back(list);

    const QString shots = qEnvironmentVariable("QUILLET_SCREENSHOT_DIR");
    for (const auto &window : windows) {
        // Showing the window first applies its layout, so geometry and visibility are final when
        // measured.
        window->show();
        const QStringList faults = clipped(window.get());
        EXPECT_TRUE(faults.isEmpty()) << window->objectName().toStdString() << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
        // Pictures are saved only when the variable is set, each file named after the window's
        // object name.
        if (!shots.isEmpty())
            window->grab().save(QDir(shots).filePath(window->objectName() + QStringLiteral(".png")));
    }
    setPictureLocator({});
}

} // namespace
