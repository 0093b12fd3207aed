// The list window of stamped pieces: what it shows, its reset, and its close
// box that only hides it.

#include "app/menubar1.h"
#include "app/startup.h"
#include "core/stamp_settings.h"
#include "support/qstring_printer.h"
#include "support/scripted_platform.h"
#include "ui/dialogs/window_list.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

using namespace quillet;
using quillet::test::ScriptedPlatform;

namespace {

class WindowListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetProgramValues();
        mark()->setChecked(false);
    }
    void TearDown() override
    {
        Window_list::setShared(nullptr);
        platform.verify();
        resetProgramValues();
    }
    static QAction *mark() { return MenuBar1::instance()->item(QStringLiteral("EditListPieces")); }
    static QString &pieces() { return programValues().list_of_pieces; }
    static QPushButton *resetButton(Window_list &w)
    {
        return w.findChild<QPushButton *>(QStringLiteral("PushButton1"));
    }
    // What the stamping run does after each file.
    static void stamped(const QString &line)
    {
        pieces() += line;
        Window_list::showNewPiece(line);
    }
    static void activate(Window_list &w)
    {
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(&w, &activation);
    }

    ScriptedPlatform platform;
};

TEST_F(WindowListTest, ShapeAndStartState)
{
    pieces() = QStringLiteral("Piece 1 - a.pdf\n");
    Window_list list(platform);
    EXPECT_FALSE(list.isVisible()) << "created hidden";
    EXPECT_EQ(list.windowTitle(), QStringLiteral("List of pieces"));
    EXPECT_EQ(list.size(), QSize(300, 400));
    EXPECT_EQ(list.minimumSize(), QSize(200, 250));
    EXPECT_TRUE(list.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(list.TextArea1()->isReadOnly());
    EXPECT_EQ(list.TextArea1()->toPlainText(), pieces()) << "the list as it was at creation";
    EXPECT_EQ(resetButton(list)->text(), QStringLiteral("Reset list..."));
    EXPECT_FALSE(resetButton(list)->isDefault());
    EXPECT_EQ(list.TextArea1()->geometry(), QRect(10, 10, 280, 348));
    EXPECT_EQ(resetButton(list)->geometry(), QRect(190, 370, 100, 20));

    // Enlarging the window enlarges the text area; the button keeps 10
    // pixels to the right and bottom edges.
    list.resize(500, 700);
    list.show();
    EXPECT_EQ(list.TextArea1()->geometry(), QRect(10, 10, 480, 648));
    EXPECT_EQ(resetButton(list)->geometry(), QRect(390, 670, 100, 20));
}

TEST_F(WindowListTest, ShowsTheListWhenActivatedAndAfterEachStampedFile)
{
    Window_list list(platform);
    Window_list::setShared(&list);
    // Files stamped while the window is hidden: the stamping run hands each
    // new list to it.
    stamped(QStringLiteral("Piece 1 - a.pdf\n"));
    stamped(QStringLiteral("Piece 2 - b.pdf\n"));
    EXPECT_EQ(list.TextArea1()->toPlainText(), pieces());

    pieces() += QStringLiteral("Piece 3 - c.pdf\n");
    activate(list);
    EXPECT_EQ(list.TextArea1()->toPlainText(),
              QStringLiteral("Piece 1 - a.pdf\nPiece 2 - b.pdf\nPiece 3 - c.pdf\n"));

    Window_list::setShared(nullptr);
    stamped(QStringLiteral("Piece 4 - d.pdf\n")); // no window: nothing to do
}

// One edit of the text area's document, as its contentsChange reports it.
struct DocumentEdit
{
    int position;
    int removed;
    int added;
    bool operator==(const DocumentEdit &) const = default;
};

void PrintTo(const DocumentEdit &e, std::ostream *os)
{
    *os << "{at " << e.position << ", -" << e.removed << ", +" << e.added << "}";
}

// A file stamped late in a long run costs what the first did: the text area
// gets its one new line at the end and nothing before it is touched, shown or
// hidden. A reset, or a list that changed under the window, replaces the text.
TEST_F(WindowListTest, EachStampedFileOnlyAddsItsLine)
{
    Window_list list(platform);
    Window_list::setShared(&list);
    std::vector<DocumentEdit> edits;
    QObject::connect(list.TextArea1()->document(), &QTextDocument::contentsChange,
                     [&edits](int position, int removed, int added) {
                         edits.push_back({position, removed, added});
                     });
    const QString line = QStringLiteral("Piece 7 - g.pdf\n");
    for (int i = 0; i < 200; ++i)
        stamped(line);
    ASSERT_EQ(edits.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(edits[std::size_t(i)], (DocumentEdit{16 * i, 0, 16})) << "file " << i;
    EXPECT_EQ(list.TextArea1()->toPlainText(), pieces());

    list.show();
    edits.clear();
    stamped(QStringLiteral("Piece 8 - h.pdf\n"));
    EXPECT_EQ(edits, (std::vector<DocumentEdit>{{3200, 0, 16}})) << "shown as hidden";
    EXPECT_EQ(list.TextArea1()->document()->findBlockByNumber(0).text(),
              QStringLiteral("Piece 7 - g.pdf"));

    // The reset empties the text; the next file starts a new text.
    edits.clear();
    platform.expectOkCancel(true);
    list.PushButton1_Action();
    EXPECT_TRUE(std::any_of(edits.begin(), edits.end(),
                            [](const DocumentEdit &e) { return e.removed == 3216 + 1; }))
        << "the whole text goes, its last paragraph mark too";
    EXPECT_TRUE(list.TextArea1()->toPlainText().isEmpty());
    stamped(QStringLiteral("Piece 1 - a.pdf\n"));
    EXPECT_EQ(list.TextArea1()->toPlainText(), QStringLiteral("Piece 1 - a.pdf\n"));

    // A list emptied without the window (a fresh start of the values) is no
    // longer what the text area holds: its text is replaced.
    pieces() = QStringLiteral("x\n");
    edits.clear();
    stamped(QStringLiteral("Piece 3 - c.pdf\n"));
    EXPECT_EQ(list.TextArea1()->toPlainText(), QStringLiteral("x\nPiece 3 - c.pdf\n"));
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.front().position, 0);
}

// The main window owns the shared instance and destroys it with itself; what
// calls on it afterwards finds none.
TEST_F(WindowListTest, SharedInstanceGoesWithItsWindow)
{
    {
        Window_list list(platform);
        Window_list::setShared(&list);
        EXPECT_EQ(Window_list::shared(), &list);
    }
    EXPECT_EQ(Window_list::shared(), nullptr);
    stamped(QStringLiteral("Piece 1 - a.pdf\n"));
}

TEST_F(WindowListTest, ResetAsksAndClearsOnlyOnOk)
{
    Window_list list(platform);
    list.show();

    // An empty list asks nothing.
    QTest::mouseClick(resetButton(list), Qt::LeftButton);
    EXPECT_TRUE(platform.shownTexts.isEmpty());

    pieces() = QStringLiteral("Piece 1 - a.pdf\n");
    activate(list);
    platform.expectOkCancel(false, QStringLiteral("Clear the list of stamped pieces?"));
    QTest::mouseClick(resetButton(list), Qt::LeftButton);
    EXPECT_EQ(pieces(), QStringLiteral("Piece 1 - a.pdf\n"));
    EXPECT_EQ(list.TextArea1()->toPlainText(), pieces());

    platform.expectOkCancel(true, QStringLiteral("It is cleared when you exit the program."));
    QTest::mouseClick(resetButton(list), Qt::LeftButton);
    EXPECT_TRUE(pieces().isEmpty());
    EXPECT_TRUE(list.TextArea1()->toPlainText().isEmpty());
}

TEST_F(WindowListTest, TheCloseBoxOnlyHidesUnlessTheApplicationQuits)
{
    bool quitting = false;
    Window_list list(platform);
    startup::attach_list_window(list); // the check mark follows it, as in the program
    list.setQuittingProbe([&quitting] { return quitting; });
    list.move(120, 80);
    list.resize(320, 420);
    mark()->setChecked(true);
    list.show();

    EXPECT_FALSE(list.close()) << "the close is cancelled";
    EXPECT_FALSE(list.isVisible());
    EXPECT_FALSE(mark()->isChecked());
    // Shown again, it comes back with its size and the current list.
    pieces() = QStringLiteral("Piece 4 - d.pdf\n");
    list.show();
    activate(list);
    EXPECT_EQ(list.size(), QSize(320, 420));
    EXPECT_EQ(list.TextArea1()->toPlainText(), pieces());

    quitting = true;
    mark()->setChecked(true);
    EXPECT_TRUE(list.close()) << "the window closes with the application";
    EXPECT_TRUE(mark()->isChecked()) << "quitting leaves the mark alone";
}

TEST_F(WindowListTest, TheTextCanBeSelectedAndCopiedButNotEdited)
{
    pieces() = QStringLiteral("Piece 1 - a.pdf\n");
    Window_list list(platform);
    list.show();
    list.TextArea1()->setFocus();
    QTest::keyClicks(list.TextArea1(), QStringLiteral("xyz"));
    QTest::keyClick(list.TextArea1(), Qt::Key_Backspace);
    EXPECT_EQ(list.TextArea1()->toPlainText(), pieces());
    EXPECT_TRUE(list.TextArea1()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(list.TextArea1()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

} // namespace
