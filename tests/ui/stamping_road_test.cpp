// The stamping road through the real main window: settings through its
// controls, files through a drop or the File command, the result in the
// window, the list window of pieces and the clipboard at quit.

#include "main_window_test_fixture.h"

#include "app/app.h"
#include "app/menubar1.h"
#include "core/translation.h"
#include "support/pdf_inspect.h"
#include "ui/dialogs/list_to_stamp.h"
#include "ui/dialogs/window_list.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>

using namespace quillet;

namespace {

class StampingRoadTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(src.isValid());
        ASSERT_TRUE(dest.isValid());
        settings().dest_folder = dest.path();
        settings().sep_name = QStringLiteral(" - ");
        // The controls show the settings, as after the window's opening.
        window->updateUI();
        window->TextField2->setText(QStringLiteral("#x - #f"));
        platform.expectMessage(QStringLiteral("not in the destination folder"));
        setBox(window->CB_add, false);
        // The opening checks this box when its setting is on; here it goes off.
        setBox(window->CB_display_stampedPDF, true);
        setBox(window->CB_display_stampedPDF, false);
        window->DataTF(0)->setText(QStringLiteral("12"));
        window->DataTF(1)->setText(QStringLiteral("Line one"));
    }

    void TearDown() override
    {
        // List windows of the test go before the window they hold on to.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<List_to_stamp *>(w))
                delete w;
        MainWindowTest::TearDown();
    }

    // Clicks a box when its state is not the wanted one, as a user would.
    void setBox(QCheckBox *box, bool on)
    {
        if (box->isChecked() != on) {
            box->setEnabled(true);
            box->click();
        }
    }

    QString source(int pages, const QString &name = QStringLiteral("x.pdf"))
    {
        const QString path = src.filePath(name);
        EXPECT_TRUE(test::makeNumberedPdf(path, pages));
        return path;
    }

    // A drop of these files on the main window.
    void drop(const QStringList &files)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &f : files)
            urls.append(QUrl::fromLocalFile(f));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        lastDragAccepted = enter.isAccepted();
        QDropEvent event(QPointF(400, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    }

    QList<List_to_stamp *> listWindows() const
    {
        QList<List_to_stamp *> lists;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *l = qobject_cast<List_to_stamp *>(w); l && l->isVisible())
                lists.append(l);
        return lists;
    }

    QStringList destFiles() const
    {
        return QDir(dest.path()).entryList(QDir::Files, QDir::Name);
    }

    QString number() const { return window->DataTF(0)->text(); }

    QTemporaryDir src;
    QTemporaryDir dest;
    bool lastDragAccepted = false;
};

} // namespace

TEST_F(StampingRoadTest, OneDroppedPdfIsStampedAtOnceAndReported)
{
    drop({source(2)});
    EXPECT_TRUE(lastDragAccepted);
    EXPECT_TRUE(listWindows().isEmpty());
    EXPECT_EQ(destFiles(), QStringList{QStringLiteral("x.pdf")});
    EXPECT_TRUE(test::pdfText(dest.filePath(QStringLiteral("x.pdf")), 1).contains(QStringLiteral("12")));
    EXPECT_EQ(number(), QStringLiteral("13"));
    EXPECT_EQ(window->Label10->text(), QStringLiteral("Pdf file(s) created : \nx.pdf"));
    // The hidden list window holds the list.
    auto *list = Window_list::shared();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(list->TextArea1()->toPlainText(), QStringLiteral("x\n"));
}

TEST_F(StampingRoadTest, PageListsWithPieces)
{
    setBox(window->CB_que_pages, true);
    // "1-3#d" on 5 pages: the field then shows the list without the marker.
    window->TextField1->setText(QStringLiteral("1-3#d"));
    drop({source(5)});
    EXPECT_EQ(window->TextField1->text(), QStringLiteral("1-3"));
    EXPECT_TRUE(programValues().fl_split_pieces);
    EXPECT_EQ(number(), QStringLiteral("14"));

    // "1-3-5#d" on 6 pages from 12: three pieces of two pages; next 15.
    QTemporaryDir six;
    settings().dest_folder = six.path();
    setBox(window->CB_display_stampedPDF, true);
    window->DataTF(0)->setText(QStringLiteral("12"));
    window->TextField1->setText(QStringLiteral("1-3-5#d"));
    drop({source(6, QStringLiteral("six.pdf"))});
    const QStringList folders = QDir(six.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].startsWith(QStringLiteral("Pieces 12-13-14_")));
    const QDir pieces(six.filePath(folders[0]));
    EXPECT_EQ(pieces.entryList(QDir::Files, QDir::Name),
              (QStringList{"Piece 12.pdf", "Piece 13.pdf", "Piece 14.pdf"}));
    for (const QString &p : pieces.entryList(QDir::Files))
        EXPECT_EQ(test::pdfPageCount(pieces.filePath(p)), 2);
    EXPECT_EQ(platform.openedWithDefaultApp.size(), 3);
    EXPECT_EQ(number(), QStringLiteral("15"));

    // "2#d": one page, so nothing is cut and nothing is opened.
    QTemporaryDir two;
    settings().dest_folder = two.path();
    platform.openedWithDefaultApp.clear();
    window->TextField1->setText(QStringLiteral("2#d"));
    drop({source(3, QStringLiteral("two.pdf"))});
    EXPECT_EQ(QDir(two.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("two.pdf")});
    EXPECT_TRUE(platform.openedWithDefaultApp.isEmpty());
}

TEST_F(StampingRoadTest, ALongExpandedPageListIsKeptWhole)
{
    setBox(window->CB_que_pages, true);
    window->TextField1->setText(QStringLiteral("2+1/20000"));
    drop({source(3)});
    const QString expanded = window->TextField1->text();
    EXPECT_GT(expanded.size(), 100000);
    EXPECT_TRUE(expanded.endsWith(QStringLiteral("-19999-20000")));
    EXPECT_EQ(number(), QStringLiteral("14")) << "pages 2 and 3 carry 12 and 13";
}

// A page list the user pastes is the list evaluated, however long: a field
// cut at Qt's default 32767 characters would stamp other pages, and name
// the file after them, without a word. Each list names page 1 many times
// and page 12 once, at its very end.
TEST_F(StampingRoadTest, APageListOfAnyLengthIsEvaluatedWhole)
{
    setBox(window->CB_que_pages, true);
    setBox(window->CB_add, true);
    setBox(window->CB_increment, true);
    const QString source20 = source(20);
    for (const int length : {32766, 32767, 32768, 100000}) {
        SCOPED_TRACE(length);
        // "1-" as often as fits, then "12" or (an odd length) "012".
        const QString end = length % 2 == 0 ? QStringLiteral("12") : QStringLiteral("012");
        const QString list = QStringLiteral("1-").repeated((length - end.size()) / 2) + end;
        ASSERT_EQ(list.size(), length);
        window->TextField1->clear();
        window->TextField1->insert(list); // as a paste or typing does
        EXPECT_EQ(window->TextField1->text().size(), length);

        QTemporaryDir out;
        settings().dest_folder = out.path();
        window->DataTF(0)->setText(QStringLiteral("777"));
        drop({source20});
        const QStringList files = QDir(out.path()).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0], QStringLiteral("777 to 778 - x.pdf"));
        const QString stamped = out.filePath(files[0]);
        EXPECT_TRUE(test::pdfText(stamped, 1).contains(QStringLiteral("777")));
        EXPECT_TRUE(test::pdfText(stamped, 12).contains(QStringLiteral("778")));
        for (const int page : {2, 11, 13, 20})
            EXPECT_FALSE(test::pdfText(stamped, page).contains(QStringLiteral("Line one")))
                << "page " << page;
    }
}

TEST_F(StampingRoadTest, RangeNameAndNextNumber)
{
    setBox(window->CB_add, true);
    setBox(window->CB_all_pages, true);
    setBox(window->CB_increment, true);
    drop({source(4)});
    EXPECT_EQ(destFiles(), QStringList{QStringLiteral("12 to 15 - x.pdf")});
    EXPECT_EQ(number(), QStringLiteral("16"));
    EXPECT_EQ(programValues().list_of_pieces, QStringLiteral("12 to 15 - x\n"));
}

TEST_F(StampingRoadTest, NumberingOptionWithATwoMemberNumber)
{
    struct Case
    {
        std::int64_t inc_option;
        bool everyPage;
        const char *next;
    };
    const Case cases[] = {{0, false, "13.1"}, {1, false, "12.2"}, {1, true, "13.1"}, {2, false, "12.2"},
                          {2, true, "12.4"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "inc_option " << c.inc_option << " every page " << c.everyPage);
        QTemporaryDir out;
        settings().dest_folder = out.path();
        settings().inc_option = c.inc_option;
        setBox(window->CB_all_pages, c.everyPage);
        if (c.everyPage)
            setBox(window->CB_increment, true);
        window->DataTF(0)->setText(QStringLiteral("12.1"));
        drop({source(3)});
        EXPECT_EQ(number(), QString::fromLatin1(c.next));
    }
}

TEST_F(StampingRoadTest, AnEmptyNumberFieldStaysEmpty)
{
    window->DataTF(0)->setText(QString());
    drop({source(1)});
    EXPECT_EQ(destFiles().size(), 1);
    EXPECT_EQ(number(), QString());
}

TEST_F(StampingRoadTest, ThreeDroppedFilesGoThroughOneListInDropOrder)
{
    const QStringList files{source(1, QStringLiteral("c.pdf")), source(1, QStringLiteral("a.pdf")),
                            source(1, QStringLiteral("b.pdf"))};
    drop(files);
    EXPECT_TRUE(destFiles().isEmpty()) << "nothing is stamped before the Stamp button";
    const QList<List_to_stamp *> lists = listWindows();
    ASSERT_EQ(lists.size(), 1);
    QPointer<List_to_stamp> list = lists[0];
    EXPECT_EQ(list->paths(), files);
    EXPECT_EQ(list->TextField1()->text(), QStringLiteral("2"));
    EXPECT_FALSE(list->CheckBox1()->isChecked());

    list->findChild<QPushButton *>(QStringLiteral("PushButton2"))->click();
    EXPECT_FALSE(window->fl_list_of_files);
    // Consecutive numbers in list order.
    EXPECT_TRUE(test::pdfText(dest.filePath(QStringLiteral("c.pdf")), 1).contains(QStringLiteral("12")));
    EXPECT_TRUE(test::pdfText(dest.filePath(QStringLiteral("a.pdf")), 1).contains(QStringLiteral("13")));
    EXPECT_TRUE(test::pdfText(dest.filePath(QStringLiteral("b.pdf")), 1).contains(QStringLiteral("14")));
    EXPECT_EQ(number(), QStringLiteral("15"));
    EXPECT_EQ(programValues().list_of_pieces, QStringLiteral("c\na\nb\n"));
    // A finished list window is released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.isNull());
}

TEST_F(StampingRoadTest, TwoDropsOfSeveralFilesOpenTwoListWindows)
{
    drop({source(1, QStringLiteral("a.pdf")), source(1, QStringLiteral("b.pdf"))});
    drop({source(1, QStringLiteral("c.pdf")), source(1, QStringLiteral("d.pdf"))});
    const QList<List_to_stamp *> lists = listWindows();
    ASSERT_EQ(lists.size(), 2);
    EXPECT_NE(lists[0], lists[1]);
    // Undo gives a list up: nothing stamped, the window released.
    QPointer<List_to_stamp> first = lists[0];
    first->findChild<QPushButton *>(QStringLiteral("PushButton3"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(destFiles().isEmpty());
    EXPECT_EQ(number(), QStringLiteral("12"));
}

TEST_F(StampingRoadTest, AListRunCanDropLeadingCharactersAndRemembersItsPlace)
{
    window->x_LTS = -10;
    window->y_LTS = 150;
    drop({source(1, QStringLiteral("01 alpha.pdf")), source(1, QStringLiteral("02 beta.pdf"))});
    ASSERT_EQ(listWindows().size(), 1);
    List_to_stamp *list = listWindows()[0];
    // A place left of the screen goes back to the default one.
    EXPECT_EQ(list->geometry().left(), 200);
    list->CheckBox1()->setChecked(true);
    list->TextField1()->setText(QStringLiteral("3"));
    list->findChild<QPushButton *>(QStringLiteral("PushButton2"))->click();
    EXPECT_EQ(destFiles(), (QStringList{"alpha.pdf", "beta.pdf"}));
    // The option and the place are written back into the window.
    EXPECT_TRUE(window->fl_delete_FXC);
    EXPECT_EQ(window->nb_cara_todel, 3);
    EXPECT_EQ(window->x_LTS, 200);
    // A single file afterwards keeps its whole name: it is no list run.
    drop({source(1, QStringLiteral("03 gamma.pdf"))});
    EXPECT_TRUE(destFiles().contains(QStringLiteral("03 gamma.pdf")));
}

// The window's own list properties: what a list opens with, and what its
// Stamp writes back (the offscreen screen is 800 x 600).
TEST_F(StampingRoadTest, AListOpensWithTheWindowsPropertiesAndWritesThemBack)
{
    window->y_LTS = 60;
    window->h_LTS = 520;
    window->nb_cara_todel = 1;
    window->fl_delete_FXC = true;
    drop({source(1, QStringLiteral("xone.pdf")), source(1, QStringLiteral("xtwo.pdf"))});
    ASSERT_EQ(listWindows().size(), 1);
    List_to_stamp *list = listWindows()[0];
    EXPECT_EQ(list->geometry(), QRect(200, 60, 400, 520));
    EXPECT_EQ(list->TextField1()->text(), QStringLiteral("1"));
    EXPECT_TRUE(list->CheckBox1()->isChecked());
    list->TextField1()->setText(QStringLiteral("0"));
    list->CheckBox1()->setChecked(false);
    list->setGeometry(220, 40, 400, 540);
    list->findChild<QPushButton *>(QStringLiteral("PushButton2"))->click();
    EXPECT_EQ(destFiles(), (QStringList{"xone.pdf", "xtwo.pdf"}));
    EXPECT_EQ(window->nb_cara_todel, 0);
    EXPECT_FALSE(window->fl_delete_FXC);
    EXPECT_EQ(window->x_LTS, 220);
    EXPECT_EQ(window->y_LTS, 40);
    EXPECT_EQ(window->h_LTS, 540);
    EXPECT_FALSE(window->fl_list_of_files);
}

TEST_F(StampingRoadTest, AListRunEndsItsFlagAlsoWhenAFileFails)
{
    const QString good = source(1, QStringLiteral("good.pdf"));
    const QString broken = src.filePath(QStringLiteral("broken.pdf"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a pdf at all");
    f.close();
    drop({broken, good});
    ASSERT_EQ(listWindows().size(), 1);
    QPointer<List_to_stamp> list = listWindows()[0];
    platform.expectCaution(Platform::CautionAnswer::Action);
    bool flagDuringRun = false;
    window->setRunObserver([&](const QString &, bool, const QStringList &) {
        flagDuringRun = flagDuringRun || window->fl_list_of_files;
    });
    list->findChild<QPushButton *>(QStringLiteral("PushButton2"))->click();
    EXPECT_TRUE(flagDuringRun);
    EXPECT_FALSE(window->fl_list_of_files);
    // The failed file counted for nothing: the good one carries 12.
    EXPECT_EQ(destFiles(), QStringList{QStringLiteral("good.pdf")});
    EXPECT_TRUE(test::pdfText(dest.filePath(QStringLiteral("good.pdf")), 1).contains(QStringLiteral("12")));
    EXPECT_EQ(number(), QStringLiteral("13"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.isNull());
}

TEST_F(StampingRoadTest, TheWindowTakesPdfFilesOnly)
{
    const QString text = src.filePath(QStringLiteral("notes.txt"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    drop({text});
    EXPECT_FALSE(lastDragAccepted);
    EXPECT_TRUE(destFiles().isEmpty());
    EXPECT_EQ(window->Label10->text(), Translation::dc_instructions());

    // A mixed drop brings only the PDF file, stamped at once.
    drop({text, source(1)});
    EXPECT_TRUE(listWindows().isEmpty());
    EXPECT_EQ(destFiles(), QStringList{QStringLiteral("x.pdf")});
}

TEST_F(StampingRoadTest, TheFileCommand)
{
    QAction *open = MenuBar1::instance()->item(QStringLiteral("FileOpen"));
    ASSERT_NE(open, nullptr);
    // Cancelled: nothing happens.
    platform.expectOpenFiles({});
    open->trigger();
    EXPECT_TRUE(destFiles().isEmpty());
    // One file: stamped at once.
    platform.expectOpenFiles({source(1)});
    open->trigger();
    EXPECT_EQ(destFiles(), QStringList{QStringLiteral("x.pdf")});
    EXPECT_TRUE(platform.fileFilters.last().contains(QStringLiteral("*.pdf")));
    // Two files: a list window.
    platform.expectOpenFiles({source(1, QStringLiteral("p.pdf")), source(1, QStringLiteral("q.pdf"))});
    open->trigger();
    EXPECT_EQ(listWindows().size(), 1);
}

TEST_F(StampingRoadTest, ListWindowCheckMarkResetAndClipboardAtQuit)
{
    drop({source(1)});
    Window_list *list = Window_list::shared();
    ASSERT_NE(list, nullptr);
    QAction *item = MenuBar1::instance()->item(QStringLiteral("EditListPieces"));
    ASSERT_NE(item, nullptr);
    item->setChecked(false);

    // The menu command shows the real list window with its check mark, and
    // hides it again.
    App::instance()->_EditListPieces_Action();
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(list->TextArea1()->toPlainText(), QStringLiteral("x\n"));
    App::instance()->_EditListPieces_Action();
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(item->isChecked());

    // Quitting puts the list on the clipboard and says so.
    platform.expectMessage(QStringLiteral("clipboard"));
    App::instance()->setPlatform(&platform);
    App::instance()->Event_Close();
    EXPECT_EQ(platform.clipboard, QStringLiteral("x\n"));

    // Reset empties the list and the window.
    platform.expectOkCancel(true);
    list->PushButton1_Action();
    EXPECT_EQ(programValues().list_of_pieces, QString());
    EXPECT_EQ(list->TextArea1()->toPlainText(), QString());
    App::instance()->setPlatform(nullptr);
}
