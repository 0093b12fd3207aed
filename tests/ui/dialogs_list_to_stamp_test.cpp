// The files-to-stamp list of an intake of several files: its rows, its
// placement, its option and the Stamp and Undo runs, against a fake main
// window.

#include "support/qstring_printer.h"
#include "ui/dialogs/list_to_stamp.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

// The main window's side: its properties and a stamping run that records
// what it was given and what it saw. Each list takes the properties as they
// stand when it opens.
class FakeHost : public ListToStampOptions
{
public:

    // One record per file handed to numberPdfFile, holding the host's properties as they stood at
    // that moment, so a test can tell what the list wrote back before stamping.
    struct Call
    {
        QString path;
        bool listRun;
        long long count;
        bool remove;
        int runs; // runs started before this file
    };
    std::vector<Call> calls;
    int runsStarted = 0;
    // An optional hook run inside each stamping call, for acting on the window in the middle of a
    // run.
    std::function<void(const QString &)> duringCall;

    // Handed to a list the way the main window hands itself over.
    operator ListToStampHost()
    {
        ListToStampHost host;
        // options is copied at conversion, so a list sees the properties as they were when it
        // opened; later changes to the host never reach an open list.
        host.options = *this;
        // keepOptions writes the list's values back into the host's base part; this is how Stamp
        // hands back the option, the count and the window's place.
        host.keepOptions = [this](const ListToStampOptions &o) { ListToStampOptions::operator=(o); };
        host.startRun = [this] { ++runsStarted; };
        host.numberPdfFile = [this](const QString &path) {
            // The record reads the host's own fields, not the list's, so each call shows what
            // keepOptions had written before that file.
            calls.push_back({path, fl_list_of_files, nb_cara_todel, fl_delete_FXC, runsStarted});
            if (duringCall)
                duringCall(path);
        };
        return host;
    }
    QStringList stampedPaths() const
    {
        QStringList paths;
        for (const Call &c : calls)
            paths << c.path;
        return paths;
    }
};

// A 1920 by 1080 available area for openForFiles to place windows in.
const QRect kScreen(0, 0, 1920, 1080);

QPushButton *pushButton(QWidget *w, const char *name)
{
    return w->findChild<QPushButton *>(QLatin1String(name));
}

QStringList names(List_to_stamp *w)
{
    QStringList result;
    for (int i = 0; i < w->Listbox1()->topLevelItemCount(); ++i)
        result << w->Listbox1()->topLevelItem(i)->text(0);
    return result;
}

void flushDeletes()
{
    // Windows released with deleteLater are deleted only when deferred-delete events are
    // processed; this lets a QPointer turn null inside a test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Not in name order, so the listing order and the sorted order differ.
const QStringList kThree = {QStringLiteral("/docs/b.pdf"), QStringLiteral("/docs/c.pdf"),
                            QStringLiteral("/docs/a.pdf")};

TEST(ListToStampTest, ShapeControlsAndTexts)
{
    FakeHost host;
    List_to_stamp w(host);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Files to stamp"));
    EXPECT_EQ(w.size(), QSize(400, 500));
    EXPECT_EQ(w.minimumSize(), QSize(400, 500));
    // The width is fixed at 400; the height may run from 500 up to 32000.
    EXPECT_EQ(w.maximumSize(), QSize(400, 32000));
    EXPECT_FALSE(w.isModal());
    const Qt::WindowFlags flags = w.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w.acceptDrops());

    // Each place is checked in window coordinates, mapped through any group box the control sits
    // in.
    const std::tuple<const char *, QRect, QString> places[] = {
        {"Listbox1", QRect(20, 20, 360, 307), QString()},
        {"PushButton1", QRect(20, 339, 130, 20), QStringLiteral("Ordering the list")},
        {"PushButton2", QRect(280, 460, 100, 20), QStringLiteral("Stamp")},
        {"PushButton3", QRect(188, 460, 80, 20), QStringLiteral("Undo")},
        {"GroupBox1", QRect(40, 371, 320, 77), QStringLiteral("Stamp option:")},
        {"CheckBox1", QRect(60, 407, 110, 20), QStringLiteral("Remove the")},
        {"TextField1", QRect(171, 406, 23, 22), QStringLiteral("2")},
        {"Label1", QRect(200, 407, 127, 20), QStringLiteral("first characters")},
    };
    for (const auto &[name, rect, text] : places) {
        auto *control = w.findChild<QWidget *>(QLatin1String(name));
        ASSERT_NE(control, nullptr) << name;
        const QRect inWindow(control->mapTo(&w, QPoint(0, 0)), control->size());
        EXPECT_EQ(inWindow, rect) << name;
        QString shown;
        // Text is read from whichever kind of control this is; Listbox1 is none of these and so
        // shows an empty text.
        if (auto *b = qobject_cast<QAbstractButton *>(control))
            shown = b->text();
        else if (auto *g = qobject_cast<QGroupBox *>(control))
            shown = g->title();
        else if (auto *e = qobject_cast<QLineEdit *>(control))
            shown = e->text();
        else if (auto *l = qobject_cast<QLabel *>(control))
            shown = l->text();
        EXPECT_EQ(shown, text) << name;
    }
    EXPECT_TRUE(pushButton(&w, "PushButton2")->isDefault());
    EXPECT_FALSE(w.CheckBox1()->isChecked());

    QTreeWidget *list = w.Listbox1();
    EXPECT_TRUE(list->isHeaderHidden());
    EXPECT_EQ(list->columnCount(), 2);
    EXPECT_TRUE(list->isColumnHidden(1));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    w.addFile(QStringLiteral("/docs/x.pdf"));
    // Rows can be dragged between rows but never into one another.
    const Qt::ItemFlags rowFlags = list->topLevelItem(0)->flags();
    EXPECT_TRUE(rowFlags & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(rowFlags & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(rowFlags & Qt::ItemIsEditable);

    // Keyboard order: list, sort, Stamp, Undo, then the option group.
    QStringList order;
    QWidget *at = list;
    // Walks the focus chain from the list, skipping widgets that take no focus, such as the group
    // box and the label, and records the next six that do.
    for (int i = 0; i < 6; ++i, at = at->nextInFocusChain()) {
        while (at->focusPolicy() == Qt::NoFocus)
            at = at->nextInFocusChain();
        order << at->objectName();
    }
    EXPECT_EQ(order, (QStringList{"Listbox1", "PushButton1", "PushButton2", "PushButton3",
                                  "CheckBox1", "TextField1"}));
}

TEST(ListToStampTest, GrowingTheHeightLengthensOnlyTheList)
{
    FakeHost host;
    List_to_stamp w(host);
    w.show();
    // The width of 600 is refused, the maximum being 400.
    w.resize(600, 700);
    EXPECT_EQ(w.width(), 400) << "the width is fixed";
    EXPECT_EQ(w.height(), 700);
    // All 200 extra pixels go to the list, from 307 to 507 high, and every control below it moves
    // down by 200.
    EXPECT_EQ(w.Listbox1()->geometry(), QRect(20, 20, 360, 507));
    EXPECT_EQ(pushButton(&w, "PushButton1")->geometry(), QRect(20, 539, 130, 20));
    EXPECT_EQ(pushButton(&w, "PushButton2")->geometry(), QRect(280, 660, 100, 20));
    EXPECT_EQ(pushButton(&w, "PushButton3")->geometry(), QRect(188, 660, 80, 20));
    EXPECT_EQ(w.findChild<QGroupBox *>()->geometry(), QRect(40, 571, 320, 77));
    w.resize(400, 300);
    EXPECT_EQ(w.height(), 500) << "no lower than 500";
}

TEST(ListToStampTest, PlacementAgainstTheAvailableArea)
{
    struct Case
    {
        QRect wanted;
        QRect placed;
    };
    const QSize screen(1920, 1080);
    // A place that fits is kept; one off the screen sideways moves to x 200; one off it vertically
    // moves to y 150 at height 500. For example x 1700 plus width 400 is 2100, past 1920, so x
    // becomes 200 while y 150 stays.
    const Case cases[] = {
        {QRect(300, 100, 400, 600), QRect(300, 100, 400, 600)},  // fits: kept
        {QRect(1520, 580, 400, 500), QRect(1520, 580, 400, 500)}, // fits exactly
        {QRect(1700, 150, 400, 500), QRect(200, 150, 400, 500)},  // past the right edge
        {QRect(-10, 150, 400, 500), QRect(200, 150, 400, 500)},   // left of 0
        {QRect(300, -20, 400, 600), QRect(300, 150, 400, 500)},   // above 0
        {QRect(300, 150, 400, 1000), QRect(300, 150, 400, 500)},  // past the bottom
        {QRect(300, 600, 400, 500), QRect(300, 150, 400, 500)},   // past the bottom
        {QRect(-5, 2000, 400, 700), QRect(200, 150, 400, 500)},   // both
    };
    for (const Case &c : cases)
        EXPECT_EQ(List_to_stamp::placeOnScreen(c.wanted, screen), c.placed)
            << c.wanted.x() << "," << c.wanted.y() << " h " << c.wanted.height();
}

TEST(ListToStampTest, IntakeListsTheFilesInOrderPlacedAndPreset)
{
    FakeHost host;
    // openForFiles builds, fills, places and shows the window in one call; the QPointer notices
    // its later deletion.
    QPointer<List_to_stamp> w = List_to_stamp::openForFiles(kThree, host, kScreen);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(names(w), (QStringList{"b.pdf", "c.pdf", "a.pdf"}));
    EXPECT_EQ(w->paths(), QStringList(kThree));
    EXPECT_EQ(w->TextField1()->text(), QStringLiteral("2"));
    EXPECT_FALSE(w->CheckBox1()->isChecked());
    // The host's default place gives 200, 150 at 400 by 500.
    EXPECT_EQ(w->geometry(), QRect(200, 150, 400, 500));
    EXPECT_TRUE(host.calls.empty()) << "nothing is stamped before Stamp";
    // Undo closes this list before the next one opens with changed properties.
    w->PushButton3_Action();

    host.nb_cara_todel = 5;
    host.fl_delete_FXC = true;
    host.x_LTS = 1700; // 1700 + 400 passes 1920
    host.y_LTS = 300;
    host.h_LTS = 300;  // below the window's least height: it takes 500
    w = List_to_stamp::openForFiles(kThree, host, kScreen);
    EXPECT_EQ(w->TextField1()->text(), QStringLiteral("5"));
    EXPECT_TRUE(w->CheckBox1()->isChecked());
    // x 1700 does not fit and becomes 200; y 300 plus the 500 height ends at 800, within 1080, so
    // y is kept.
    EXPECT_EQ(w->geometry(), QRect(200, 300, 400, 500));
    w->PushButton3_Action();

    // A remembered place from a damaged preferences file cannot overflow.
    host.x_LTS = std::numeric_limits<long long>::max();
    host.y_LTS = std::numeric_limits<long long>::min();
    host.h_LTS = std::numeric_limits<long long>::max();
    w = List_to_stamp::openForFiles(kThree, host, kScreen);
    EXPECT_EQ(w->geometry(), QRect(200, 150, 400, 500));
    w->PushButton3_Action();
    flushDeletes();
}

TEST(ListToStampTest, StampWritesTheOptionAndPlaceThenStampsEveryRowInOrder)
{
    FakeHost host;
    host.x_LTS = 250;
    host.y_LTS = 120;
    host.h_LTS = 600;
    QPointer<List_to_stamp> w = List_to_stamp::openForFiles(kThree, host, kScreen);
    // The user drags the last row to the top, moves the window and ticks the
    // option.
    QTreeWidget *list = w->Listbox1();
    // The row is moved the way the view's internal move does it: taken out, then inserted again.
    list->insertTopLevelItem(0, list->takeTopLevelItem(2));
    w->setGeometry(310, 90, 400, 650);
    w->CheckBox1()->setChecked(true);
    w->TextField1()->setText(QStringLiteral("3"));

    QTest::mouseClick(pushButton(w, "PushButton2"), Qt::LeftButton);
    // Files are stamped in the rows' current order, not the intake's order.
    EXPECT_EQ(host.stampedPaths(), (QStringList{"/docs/a.pdf", "/docs/b.pdf", "/docs/c.pdf"}));
    for (const FakeHost::Call &call : host.calls) {
        EXPECT_TRUE(call.listRun) << "the run is flagged for every file";
        EXPECT_EQ(call.count, 3) << "the option is written before the first file";
        EXPECT_TRUE(call.remove);
        EXPECT_EQ(call.runs, 1) << "the whole list is one run";
    }
    // The list-run flag is set only during the run and cleared after the last file.
    EXPECT_FALSE(host.fl_list_of_files);
    // The window's place at Stamp time is written back as x, y and height, the width being fixed.
    EXPECT_EQ(host.x_LTS, 310);
    EXPECT_EQ(host.y_LTS, 90);
    EXPECT_EQ(host.h_LTS, 650);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isVisible());
    flushDeletes();
    EXPECT_FALSE(w) << "a finished list is released";

    // The next intake opens at the place and with the option of that run.
    w = List_to_stamp::openForFiles(kThree, host, kScreen);
    EXPECT_EQ(w->geometry(), QRect(310, 90, 400, 650));
    EXPECT_EQ(w->TextField1()->text(), QStringLiteral("3"));
    EXPECT_TRUE(w->CheckBox1()->isChecked());
    w->PushButton3_Action();
    flushDeletes();
}

TEST(ListToStampTest, TheCountIsTheLeadingNumberTruncatedWhateverTheCheckBox)
{
    // countFromText reads a leading integer: "3.7" stops at the dot, "5abc" at the letter, text
    // without a leading digit gives 0 and a minus sign is kept. A 23-digit number comes out as
    // 10^18, and 40000 zeros then 3 give 3.
    const std::pair<QString, long long> cases[] = {
        {QStringLiteral("3.7"), 3}, {QStringLiteral("5abc"), 5}, {QStringLiteral("abc"), 0},
        {QString(), 0},             {QStringLiteral("0"), 0},    {QStringLiteral("12"), 12},
        {QStringLiteral("-2"), -2}, {QStringLiteral("99999999999999999999999"), 1'000'000'000'000'000'000},
        // Past Qt's default field length of 32767: the field keeps it all.
        {QString(40000, QLatin1Char('0')) + QStringLiteral("3"), 3},
    };
    for (const auto &[text, count] : cases) {
        SCOPED_TRACE(text.right(40).toStdString());
        EXPECT_EQ(List_to_stamp::countFromText(text), count);
        FakeHost host;
        QPointer<List_to_stamp> w = List_to_stamp::openForFiles({"/d/1.pdf", "/d/2.pdf"}, host, kScreen);
        w->TextField1()->setText(text);
        // Stamp with the box unticked still writes the count to the host, and the remove flag
        // stays false.
        w->PushButton2_Action();
        EXPECT_EQ(host.nb_cara_todel, count);
        EXPECT_FALSE(host.fl_delete_FXC);
    }
    flushDeletes();
}

TEST(ListToStampTest, SortOrdersByNameAscendingAndKeepsPathsWithNames)
{
    FakeHost host;
    List_to_stamp w(host);
    // Paths in different folders show that sorting uses the file name alone and that each path
    // moves with its name.
    for (const char *path : {"/z/report.pdf", "/a/03.pdf", "/m/01.pdf", "/b/annex.pdf"})
        w.addFile(QString::fromLatin1(path));
    QTest::mouseClick(pushButton(&w, "PushButton1"), Qt::LeftButton);
    const QStringList sorted = {"01.pdf", "03.pdf", "annex.pdf", "report.pdf"};
    EXPECT_EQ(names(&w), sorted);
    EXPECT_EQ(w.paths(), (QStringList{"/m/01.pdf", "/a/03.pdf", "/b/annex.pdf", "/z/report.pdf"}));
    QTest::mouseClick(pushButton(&w, "PushButton1"), Qt::LeftButton);
    EXPECT_EQ(names(&w), sorted) << "a second press sorts ascending again";
}

TEST(ListToStampTest, UndoAndEscapeWriteNothingAndStampNothing)
{
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Undo");
        FakeHost host;
        QPointer<List_to_stamp> w = List_to_stamp::openForFiles(kThree, host, kScreen);
        // Changes made before giving up must not reach the host.
        w->setGeometry(500, 400, 400, 600);
        w->CheckBox1()->setChecked(true);
        w->TextField1()->setText(QStringLiteral("7"));
        if (byEscape)
            QTest::keyClick(w, Qt::Key_Escape);
        else
            QTest::mouseClick(pushButton(w, "PushButton3"), Qt::LeftButton);
        EXPECT_TRUE(host.calls.empty());
        // 2, false and 200, 150 with height 500 are the host's defaults, left untouched.
        EXPECT_EQ(host.nb_cara_todel, 2);
        EXPECT_FALSE(host.fl_delete_FXC);
        EXPECT_EQ(QRect(int(host.x_LTS), int(host.y_LTS), 400, int(host.h_LTS)),
                  QRect(200, 150, 400, 500));
        // Giving up also empties the list.
        EXPECT_EQ(w->Listbox1()->topLevelItemCount(), 0);
        EXPECT_FALSE(w->isVisible());
        flushDeletes();
        EXPECT_FALSE(w);
    }
}

// A window manager that leaves the keyboard with the window that had it
// when a new window appears; it still grants a window's own request.
class KeepsTheKeyboard : public QObject
{
public:
    explicit KeepsTheKeyboard(QWidget *holder) : m_holder(holder)
    {
        // Installed on the whole application so it sees events of windows created later.
        qApp->installEventFilter(this);
    }
    ~KeepsTheKeyboard() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Sent once the window is on the screen, before show() returns.
        if (event->type() == QEvent::ShowToParent && qobject_cast<List_to_stamp *>(watched))
            m_holder->activateWindow();
        return false;
    }

private:
    QWidget *m_holder;
};

// The new list window takes the keyboard as it appears, its list first:
// Return stamps and Escape gives up at once, without a click into it.
TEST(ListToStampTest, TheNewWindowTakesTheKeyboard)
{
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Return");
        QWidget main;
        auto *field = new QLineEdit(&main);
        main.show();
        main.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
        field->setFocus();

        FakeHost host;
        QPointer<List_to_stamp> w;
        {
            // The filter lives only for the opening, so the list's own later activation request is
            // not undone.
            const KeepsTheKeyboard manager(&main);
            w = List_to_stamp::openForFiles(kThree, host, kScreen, &main);
        }
        ASSERT_TRUE(w);
        // A tool window counts as active while its main window is, so the
        // focus window itself is watched.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == w->windowHandle(); }));
        // Pending events are processed so the focus widget settles before it is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(QGuiApplication::focusWindow(), w->windowHandle());
        EXPECT_EQ(QApplication::focusWidget(), w->Listbox1());

        // Keys go to the window that has the keyboard.
        QTest::keyClick(QGuiApplication::focusWindow(), byEscape ? Qt::Key_Escape : Qt::Key_Return);
        // Return stamps all three files; Escape stamps none.
        EXPECT_EQ(host.calls.size(), byEscape ? 0u : 3u);
        // Deletion may already have run and cleared the pointer, so either state counts.
        EXPECT_TRUE(w.isNull() || w->isHidden()) << "the window is done";
        flushDeletes();
    }
}

// A row dragged to a new place stays the selected row there. The list moves
// a dragged row as the view's drop does: the selected row is taken out, then
// put back at the drop place.
TEST(ListToStampTest, ADraggedRowStaysSelectedAtItsNewPlace)
{
    struct Move
    {
        int from;
        int to;
        QStringList names;
    };
    const QStringList start = {"1.pdf", "2.pdf", "3.pdf", "4.pdf"};
    const Move moves[] = {
        {0, 3, {"2.pdf", "3.pdf", "4.pdf", "1.pdf"}}, // top to bottom
        {0, 1, {"2.pdf", "1.pdf", "3.pdf", "4.pdf"}}, // one down
        {3, 0, {"4.pdf", "1.pdf", "2.pdf", "3.pdf"}}, // bottom to top
        {2, 1, {"1.pdf", "3.pdf", "2.pdf", "4.pdf"}}, // one up
        {1, 3, {"1.pdf", "3.pdf", "4.pdf", "2.pdf"}}, // middle to bottom
    };
    for (const Move &m : moves) {
        SCOPED_TRACE(testing::Message() << m.from << " to " << m.to);
        FakeHost host;
        List_to_stamp w(host);
        for (const QString &name : start)
            w.addFile(QStringLiteral("/d/") + name);
        w.show();
        QTreeWidget *list = w.Listbox1();
        EXPECT_TRUE(list->selectedItems().isEmpty())
            << "no row is selected before the user picks one";

        // The user presses the row to drag it: it becomes the selected row.
        QTreeWidgetItem *dragged = list->topLevelItem(m.from);
        // A click at the row's centre selects it and makes it current, as pressing it to start a
        // drag would.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(dragged).center());
        ASSERT_EQ(list->selectedItems(), QList<QTreeWidgetItem *>{dragged});

        // Take then insert, as the view's drop does; the list must keep the moved item selected.
        list->insertTopLevelItem(m.to, list->takeTopLevelItem(m.from));
        EXPECT_EQ(names(&w), m.names);
        EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem *>{dragged});
        EXPECT_EQ(list->currentItem(), dragged);
        const QModelIndexList selected = list->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        // The selection model's row follows the item to its new index.
        EXPECT_EQ(selected.first().row(), m.to);
    }
}

TEST(ListToStampTest, ReturnStampsAndTheCloseRequestIsRefused)
{
    FakeHost host;
    QPointer<List_to_stamp> w = List_to_stamp::openForFiles(kThree, host, kScreen);
    // close() returns false: the window refuses the request and stays shown.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    w->TextField1()->setFocus();
    // Return in the count field reaches the default Stamp button, so all three files are stamped.
    QTest::keyClick(w->TextField1(), Qt::Key_Return);
    EXPECT_EQ(host.calls.size(), 3u);
    flushDeletes();
}

TEST(ListToStampTest, FilesAreHandedOnAsListedAndLinksFollowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("real.pdf"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
    }
    const QString link = dir.filePath(QStringLiteral("alias.pdf"));
    // QFile::link makes a symbolic link; the list shows the link's own name.
    ASSERT_TRUE(QFile::link(target, link));
    const QString gone = dir.filePath(QStringLiteral("deleted.pdf"));

    FakeHost host;
    QPointer<List_to_stamp> w = List_to_stamp::openForFiles({gone, link, target}, host, kScreen);
    EXPECT_EQ(names(w), (QStringList{"deleted.pdf", "alias.pdf", "real.pdf"}));
    // The link's row is handed on as the target's path, so the target appears twice.
    w->PushButton2_Action();
    // A file deleted after it was listed is still handed on (the stamping
    // run refuses it) and the rows after it are stamped.
    EXPECT_EQ(host.stampedPaths(), (QStringList{gone, target, target}));
    flushDeletes();
}

TEST(ListToStampTest, ButtonsPressedDuringTheRunStartNothing)
{
    FakeHost host;
    QPointer<List_to_stamp> w = List_to_stamp::openForFiles(kThree, host, kScreen);
    // Stamp and Undo pressed inside a stamping call must be ignored: the total stays at three
    // calls and no second run starts.
    host.duringCall = [&](const QString &) {
        EXPECT_TRUE(w->isVisible()) << "the window stays up during the run";
        w->PushButton2_Action();
        w->PushButton3_Action();
    };
    w->PushButton2_Action();
    EXPECT_EQ(host.calls.size(), 3u);
    flushDeletes();
}

TEST(ListToStampTest, TwoIntakesGiveTwoIndependentWindows)
{
    FakeHost host;
    // Both lists copy the same host's properties on opening, and each then keeps its own field
    // values.
    QPointer<List_to_stamp> first = List_to_stamp::openForFiles({"/1/a.pdf", "/1/b.pdf"}, host, kScreen);
    QPointer<List_to_stamp> second = List_to_stamp::openForFiles({"/2/c.pdf", "/2/d.pdf"}, host, kScreen);
    ASSERT_NE(first.data(), second.data());
    first->TextField1()->setText(QStringLiteral("1"));
    second->TextField1()->setText(QStringLiteral("4"));
    second->CheckBox1()->setChecked(true);

    // Stamping the second list writes its 4 and its tick to the shared host but leaves the first
    // window open with its own values.
    second->PushButton2_Action();
    EXPECT_EQ(host.stampedPaths(), (QStringList{"/2/c.pdf", "/2/d.pdf"}));
    EXPECT_EQ(host.nb_cara_todel, 4);
    EXPECT_TRUE(host.fl_delete_FXC);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());

    host.calls.clear();
    // The first list then writes back its own 1 and its unticked box over the second's.
    first->PushButton2_Action();
    EXPECT_EQ(host.stampedPaths(), (QStringList{"/1/a.pdf", "/1/b.pdf"}));
    EXPECT_EQ(host.nb_cara_todel, 1);
    EXPECT_FALSE(host.fl_delete_FXC);
    flushDeletes();
}

} // namespace

namespace {

// The properties a list opens with, and those it hands back from Stamp.
TEST(ListToStampHostTest, ReadsAndWritesTheWindowsProperties)
{
    FakeHost window;
    // Only y differs from the defaults, so x stays 200 and the height 500.
    window.y_LTS = 240;
    QPointer<List_to_stamp> w = List_to_stamp::openForFiles({"/x/1.pdf", "/x/2.pdf"}, window, kScreen);
    EXPECT_EQ(w->geometry(), QRect(200, 240, 400, 500));
    w->TextField1()->setText(QStringLiteral("4"));
    w->CheckBox1()->setChecked(true);
    w->setGeometry(220, 260, 400, 540);
    w->PushButton2_Action();
    std::vector<std::pair<QString, bool>> stamped;
    for (const FakeHost::Call &call : window.calls)
        stamped.emplace_back(call.path, call.listRun);
    // Each file is stamped with the list-run flag set.
    EXPECT_EQ(stamped, (std::vector<std::pair<QString, bool>>{{"/x/1.pdf", true}, {"/x/2.pdf", true}}));
    EXPECT_EQ(window.nb_cara_todel, 4);
    EXPECT_TRUE(window.fl_delete_FXC);
    EXPECT_EQ(window.x_LTS, 220);
    EXPECT_EQ(window.y_LTS, 260);
    EXPECT_EQ(window.h_LTS, 540);
    EXPECT_FALSE(window.fl_list_of_files);
    flushDeletes();
}

} // namespace
