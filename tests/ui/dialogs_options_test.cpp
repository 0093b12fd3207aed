// The numbering-options dialog and the two help windows: what they show,
// what the numbering options store, and that only OK closes them.

#include "core/stamp_settings.h"
#include "core/translation.h"
#include "support/qstring_printer.h"
#include "ui/dialogs/options_inc.h"
#include "ui/dialogs/options_namefiles.h"
#include "ui/dialogs/options_pages.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace quillet;

namespace {

// Looks the label up among the window's descendants by object name. A missing label returns
// "<missing NAME>" instead of being dereferenced, so the comparison fails with the name in its
// message rather than crashing.
QString labelText(QWidget *window, const char *name)
{
    auto *label = window->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// A radio button reacts to clicks on its indicator and caption only.
void clickRadio(QRadioButton *button)
{
    // The click lands six pixels from the left edge at half the button's height; a 20-pixel-high
    // button is clicked at (6, 10), which is on its indicator.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Each dialog's OK button has the object name "PushButton1"; returns null if the window has none.
QPushButton *okButton(QWidget *window)
{
    return window->findChild<QPushButton *>(QStringLiteral("PushButton1"));
}

// The shared program values are reset before and after each test, so an inc_option written by one
// test never reaches the next.
class OptionsIncTest : public ::testing::Test
{
protected:
    void SetUp() override { resetProgramValues(); }
    void TearDown() override { resetProgramValues(); }
    // Returns a reference into the shared settings: writing it sets what the dialog reads on
    // construction, and reading it shows what a click stored.
    std::int64_t &incOption() { return programValues().StampSettings.inc_option; }
};

TEST_F(OptionsIncTest, OpensOnTheCurrentOptionAndStoresEachChoiceAtOnce)
{
    // Each case pairs a stored inc_option with the index of the button expected checked. The
    // values 0 to 2 check buttons 0 to 2, and any other value, such as 3, -1 or 42, leaves all
    // three unchecked.
    struct Case
    {
        std::int64_t stored;
        int selected; // -1: none
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {-1, -1}, {42, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "inc_option " << c.stored);
        incOption() = c.stored;
        // A new dialog is built for each case after the value is set, so its check state shows how
        // construction reads the current value.
        Options_Inc dialog;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(dialog.inc_RButton(i)->isChecked(), i == c.selected) << "button " << i;
        // Building the dialog stores nothing.
        EXPECT_EQ(incOption(), c.stored);
    }

    // A value from outside stays until the user chooses; then each choice
    // is stored at once, the last one wins, and OK only closes.
    incOption() = 7;
    // The value 7 matches no button, so the dialog opens with none checked.
    Options_Inc dialog;
    dialog.show();
    clickRadio(dialog.inc_RButton(2));
    EXPECT_EQ(incOption(), 2);
    clickRadio(dialog.inc_RButton(0));
    EXPECT_EQ(incOption(), 0);
    // Choosing button 0 unchecks button 2, so at most one option is selected at a time.
    EXPECT_FALSE(dialog.inc_RButton(2)->isChecked());
    clickRadio(dialog.inc_RButton(1));
    EXPECT_EQ(incOption(), 1);
    // OK hides the dialog and leaves the last stored choice, 1, in place.
    QTest::mouseClick(okButton(&dialog), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(incOption(), 1);
}

TEST_F(OptionsIncTest, EveryShowingIsBuiltAfreshFromTheCurrentOption)
{
    // The first showing opens on button 1 and stores 2. The second showing must therefore open on
    // button 2, so seenSelected ends as {1, 2}.
    incOption() = 1;
    std::vector<int> seenSelected;
    // Runs inside the modal loop: it records which buttons are checked on entry, clicks button 2,
    // and then presses Return to accept and end the loop.
    auto chooseSecondThenOk = [&] {
        Options_Inc *shown = Options_Inc::current();
        ASSERT_NE(shown, nullptr);
        for (int i = 0; i < 3; ++i)
            if (shown->inc_RButton(i)->isChecked())
                seenSelected.push_back(i);
        clickRadio(shown->inc_RButton(2));
        QTest::keyClick(shown, Qt::Key_Return);
    };
    // A zero-delay timer fires only once showModal's event loop runs, so the lambda reaches the
    // dialog while showModal is still blocking.
    QTimer::singleShot(0, chooseSecondThenOk);
    Options_Inc::showModal();
    EXPECT_EQ(Options_Inc::current(), nullptr) << "the dialog is released when closed";
    EXPECT_EQ(incOption(), 2);

    QTimer::singleShot(0, chooseSecondThenOk);
    Options_Inc::showModal();
    EXPECT_EQ(seenSelected, (std::vector<int>{1, 2}));
}

TEST_F(OptionsIncTest, TextsAndResultColumn)
{
    Options_Inc dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Incrementing options"));
    EXPECT_EQ(dialog.size(), QSize(560, 372));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(labelText(&dialog, "Label5"), QStringLiteral("B-1 -> C-1  -  6.c -> 7.a"));
    EXPECT_EQ(labelText(&dialog, "Label6"), QStringLiteral("Automatic*"));
    EXPECT_EQ(labelText(&dialog, "Label7"), QStringLiteral("B-x -> B-(x+1+nb pages stamped)"));
    EXPECT_TRUE(labelText(&dialog, "Label8").startsWith(QLatin1Char('*')));
    // Each result stands on the line of its option.
    const char *results[] = {"Label5", "Label6", "Label7"};
    // Label5 to Label7 share the y coordinate of buttons 0 to 2, pairing each result with its
    // option.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dialog.findChild<QLabel *>(QLatin1String(results[i]))->y(),
                  dialog.inc_RButton(i)->y());
    EXPECT_EQ(dialog.inc_RButton(0)->text(), QStringLiteral("Always the first member"));
    EXPECT_EQ(dialog.inc_RButton(1)->text(), QStringLiteral("Automatic"));
    EXPECT_EQ(dialog.inc_RButton(2)->text(), QStringLiteral("Always the second member"));
    EXPECT_EQ(okButton(&dialog)->text(), QStringLiteral("OK"));
}

TEST(OptionsIncLabel6Test, FollowsTheTranslatedAutomaticText)
{
    // Returns the given text for the dc_automatic key and the default for every other key.
    Translation::setLookup([](const QString &key, const QString &def, const QString &) {
        return key == QLatin1String("Translation.dc_automatic") ? QStringLiteral("Automatique")
                                                                : def;
    });
    Options_Inc dialog;
    // The lookup is reset right after construction, because Label6 is filled when the dialog is
    // built; the reset keeps the replacement from reaching later tests.
    Translation::setLookup({});
    EXPECT_EQ(labelText(&dialog, "Label6"), QStringLiteral("Automatique*"));
    // The first example is fixed text.
    EXPECT_EQ(labelText(&dialog, "Label5"), QStringLiteral("B-1 -> C-1  -  6.c -> 7.a"));
}

// The three windows share their way out: only OK (or Return) closes them.
struct WindowMaker
{
    // Used in the trace message and as the suffix of each instantiated test's name.
    const char *name;
    // Returns a new dialog with no parent; the caller owns it.
    std::function<QDialog *()> make;
    QString title;
    QSize size;
};

class OkOnlyWindowsTest : public ::testing::TestWithParam<int>
{
public:
    // The list is rebuilt on each call. Its order, 0 to 2, matches the parameters given at
    // instantiation.
    static std::vector<WindowMaker> makers()
    {
        return {
            {"Options_Inc", [] { return static_cast<QDialog *>(new Options_Inc); },
             QStringLiteral("Incrementing options"), QSize(560, 372)},
            {"Options_Pages", [] { return static_cast<QDialog *>(new Options_Pages); },
             QStringLiteral("Page numbering options"), QSize(598, 306)},
            {"Options_NameFiles", [] { return static_cast<QDialog *>(new Options_NameFiles); },
             QStringLiteral("File name composition"), QSize(570, 298)},
        };
    }
};

TEST_P(OkOnlyWindowsTest, OnlyOkClosesThem)
{
    const WindowMaker maker = makers()[std::size_t(GetParam())];
    SCOPED_TRACE(maker.name);
    // make allocates with new and sets no parent, so the unique_ptr deletes the dialog at the end
    // of the test.
    std::unique_ptr<QDialog> window(maker.make());
    EXPECT_EQ(window->windowTitle(), maker.title);
    EXPECT_EQ(window->size(), maker.size);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
    EXPECT_TRUE(window->isModal());
    const Qt::WindowFlags flags = window->windowFlags();
    // The title bar may offer no close, minimize or maximize button.
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(okButton(window.get())->isDefault());
    EXPECT_EQ(okButton(window.get())->text(), QStringLiteral("OK"));

    window->show();
    // Escape would reject a plain QDialog; here the window must stay up.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "Escape must not close it";
    // close() returns false when the window ignores its close event.
    EXPECT_FALSE(window->close()) << "a close request must be refused";
    EXPECT_TRUE(window->isVisible());
    // Return triggers the default OK button, which accepts the dialog.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible()) << "Return presses OK";
    EXPECT_EQ(window->result(), QDialog::Accepted);

    // The same object is shown again to check that a mouse click on OK also hides it.
    window->show();
    QTest::mouseClick(okButton(window.get()), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

// Names each instance after its dialog class, for example
// Windows/OkOnlyWindowsTest.OnlyOkClosesThem/Options_Pages.
INSTANTIATE_TEST_SUITE_P(Windows, OkOnlyWindowsTest, ::testing::Values(0, 1, 2), [](const auto &info) {
    return std::string(OkOnlyWindowsTest::makers()[std::size_t(info.param)].name);
});

TEST(OkHandlerTest, ClosesTheWindowOwningTheButton)
{
    Options_Pages pages;
    Options_NameFiles names;
    pages.show();
    names.show();
    // The handler receives the button and closes the window that holds it: names hides while pages
    // stays visible.
    OkOnlyDialog::PushButton1_Action(okButton(&names));
    EXPECT_FALSE(names.isVisible());
    EXPECT_TRUE(pages.isVisible());
    // Called through Options_Inc, the handler still closes the window holding the button, here an
    // Options_Pages.
    Options_Inc::PushButton1_Action(okButton(&pages));
    EXPECT_FALSE(pages.isVisible());
    OkOnlyDialog::PushButton1_Action(nullptr); // no owner, nothing to do
}

TEST(OptionsPagesTest, TableTexts)
{
    Options_Pages window;
    const std::pair<const char *, const char *> expected[] = {
        {"Label1", "Options :"},
        {"Label2", "Examples :"},
        {"Label3", "Stamped pages :"},
        {"Label4", "Simple list"},
        {"Label5", "1-4-6-7-10"},
        {"Label6", "1, 4, 6, 7, 10"},
        {"Label7", "Interval"},
        {"Label8", "2>10"},
        {"Label9", "2, 3, 4, 5, 6, 7, 8, 9, 10"},
        {"Label10", "Increment"},
        {"Label11", "2+3/15"},
        {"Label12", "2, 5, 8, 11, 14"},
        {"Label13", "2+3"},
        {"Label14", "2, 5, 8, 11, 14, 17, etc..."},
        {"Label15", "Combined"},
        {"Label16", "1-3>7-10+5/30-31"},
        {"Label17", "1, 3, 4, 5, 6, 7, 10, 15, 20, 25, 30, 31"},
        {"Label18", "And if you want to decompose the file with many pieces into several "
                    "single pieces, add #d in the list."},
    };
    // A mismatch names the label it came from.
    for (const auto &[name, text] : expected)
        EXPECT_EQ(labelText(&window, name), QString::fromUtf8(text)) << name;
    // Only the three headings must be both bold and underlined.
    for (const char *heading : {"Label1", "Label2", "Label3"}) {
        const QFont font = window.findChild<QLabel *>(QLatin1String(heading))->font();
        EXPECT_TRUE(font.bold() && font.underline()) << heading;
    }
    EXPECT_TRUE(window.findChild<QLabel *>(QStringLiteral("Label18"))->wordWrap());
}

TEST(OptionsNameFilesTest, FourTextsThatWrap)
{
    Options_NameFiles window;
    for (int i = 1; i <= 4; ++i) {
        // LabelN must show the translated text of the key dc_file_nameN, for N from 1 to 4.
        auto *label = window.findChild<QLabel *>(QStringLiteral("Label%1").arg(i));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_EQ(label->text(), Translation::text(QStringLiteral("dc_file_name%1").arg(i)));
    }
    // The fourth text starts its second sentence on a new line.
    EXPECT_TRUE(labelText(&window, "Label4").contains(
        QStringLiteral("original file.\nIn this case")));
}

// Counts the visible top-level widgets whose class inherits className, using QObject::inherits.
int shownCount(const char *className)
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += int(w->isVisible() && w->inherits(className));
    return n;
}

TEST(OkOnlyWindowsSharedTest, OneInstanceAtATimeReleasedOnClose)
{
    int shownWhileUp = 0;
    // Runs after the first showModal's loop has started. The nested showModal call must return
    // while the first window stays the current one.
    QTimer::singleShot(0, [&] {
        Options_NameFiles *first = Options_NameFiles::current();
        ASSERT_NE(first, nullptr);
        // A second request while it is up shows no second window.
        Options_NameFiles::showModal();
        EXPECT_EQ(Options_NameFiles::current(), first);
        shownWhileUp = shownCount("Options_NameFiles");
        QTest::keyClick(first, Qt::Key_Return);
    });
    Options_NameFiles::showModal();
    EXPECT_EQ(shownWhileUp, 1);
    EXPECT_EQ(Options_NameFiles::current(), nullptr);

    // Checks the same release on close for Options_Pages.
    QTimer::singleShot(0, [] {
        ASSERT_NE(Options_Pages::current(), nullptr);
        QTest::keyClick(Options_Pages::current(), Qt::Key_Return);
    });
    Options_Pages::showModal();
    EXPECT_EQ(Options_Pages::current(), nullptr);
}

} // namespace
