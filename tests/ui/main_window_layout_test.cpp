/*
 * Checks the main window as built and after its start-up settings: where every control stands, its
 * fixed width and heights, initial texts and selections, tab order, tooltips, that captions fit
 * their controls, that nothing covers the preview at any height, that the font menu's open list
 * shows each family uncut, and that no line edit truncates long text. Each test works on the
 * fixture's `window`. Some first call openWindow to apply settings. Others build fresh windows
 * with makeWindow under a changed application font or style, and restore that font or style before
 * returning so later tests see the usual look.
 */
#include "main_window_test_fixture.h"

#include "pdf/font_matching.h"
#include "ui/bevel_button.h"
#include "ui/canvas.h"
#include "ui/disclosure_triangle.h"
#include "ui/segmented_control.h"
#include "core/translation.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QStyleOptionButton>

#include <functional>

using namespace quillet;

namespace {

// One expected rectangle, keyed by object name; the test finds the control through
// control<QWidget> and compares it with placeOf.
struct Place
{
    // Object name the control is looked up by; it also labels the failure trace.
    const char *name;
    // Expected rectangle in QRect's own order: left, top, width, height.
    int left, top, width, height;
};

// Every placed control, in content-area pixels.
const Place kPlaces[] = {
    {"Label22", 50, 258, 740, 20},      {"Canvas1", 20, 420, 760, 262},
    {"GroupBox1", 40, 12, 158, 226},    {"Canvas2", 60, 48, 118, 79},
    {"Canvas3", 60, 139, 118, 79},      {"Label18", 823, 270, 132, 56},
    {"Label10", 785, 330, 481, 306},    {"DisclosureTriangle1", 20, 258, 18, 18},
    {"Label17", 837, 166, 40, 20},      {"TextField6", 740, 749, 60, 22},
    {"Label23", 719, 750, 22, 20},      {"TextField7", 677, 748, 37, 22},
    {"GroupBox2", 40, 250, 720, 158},   {"SegmentedControl3", 60, 378, 118, 24},
    {"CB_gd_rond", 217, 291, 100, 20},  {"CB_petit_rond", 116, 291, 100, 20},
    {"Label11", 60, 291, 55, 20},       {"SegmentedControl2", 60, 348, 300, 24},
    {"SegmentedControl1", 60, 318, 300, 24}, {"Dest_Label", 156, 259, 190, 20},
    {"DestinationButton", 60, 258, 85, 20}, {"Label12", 142, 257, 10, 20},
    {"Label15", 588, 258, 23, 20},      {"TextField2", 472, 258, 247, 22},
    {"Label14", 356, 259, 90, 20},      {"CB_add", 451, 260, 21, 20},
    {"BevelButton2", 722, 347, 18, 22}, {"BevelButton1", 722, 318, 18, 22},
    {"Label20", 727, 292, 34, 20},      {"CB_display_stampedPDF", 451, 380, 187, 20},
    {"TextField4", 684, 292, 40, 22},   {"Label19", 631, 292, 50, 20},
    {"Label16", 451, 291, 58, 20},      {"TextField3", 512, 291, 40, 22},
    {"TextField1", 529, 347, 190, 22},  {"CB_que_pages", 451, 348, 78, 20},
    {"CB_increment", 584, 319, 135, 20}, {"CB_all_pages", 451, 319, 131, 20},
    {"PopupMenuFont", 264, 379, 166, 20}, {"Label21", 197, 378, 61, 20},
    {"PopupMenu1", 554, 293, 71, 20},   {"CheckBoxPDFA", 673, 380, 86, 20},
    {"CB_cadre_tr", 322, 291, 98, 20},  {"BevelButton3", 722, 258, 18, 22},
    {"GroupBox3", 238, 12, 522, 226},   {"Label13", 487, 45, 119, 34},
    {"Label9", 258, 209, 60, 20},       {"Label8", 598, 31, 101, 20},
    {"Label6", 258, 184, 60, 20},       {"Label5", 258, 159, 60, 20},
    {"Label4", 258, 134, 60, 20},       {"Label3", 258, 109, 60, 20},
    {"Label2", 258, 84, 60, 20},        {"Label1", 260, 52, 117, 20},
};

// What each row of a combo box's open list shows, scrolled into view one by
// one: the open list's own pixels. `open` opens the list.
QList<QImage> rowsShown(QComboBox &menu, const std::function<void()> &open)
{
    // The caller's step runs first, so each caller chooses how the popup opens; processEvents then
    // lets the popup lay out before any row is measured.
    open();
    QApplication::processEvents();
    QAbstractItemView *list = menu.view();
    // The highlight of the current row ends at the list's edge: no row is
    // highlighted, so a row's pixels are its text alone.
    list->selectionModel()->clear();
    // One image per row, in model order, so index i matches item i of the menu.
    QList<QImage> rows;
    for (int i = 0; i < menu.count(); ++i) {
        const QModelIndex row = list->model()->index(i, 0);
        // A row outside the visible part of the list has no pixels on screen, so each row is
        // scrolled into view before it is grabbed.
        list->scrollTo(row);
        QApplication::processEvents();
        // Clipping to the viewport means a row cut off by the list's right edge yields a narrower
        // image than the same row in a wider list.
        const QRect place = list->visualRect(row).intersected(list->viewport()->rect());
        rows << list->viewport()->grab(place).toImage();
    }
    // The popup is closed so a second call can open the same list afresh.
    menu.hidePopup();
    return rows;
}

} // namespace

// The seven stamp-line rows are checked apart from kPlaces, since their data fields all share one
// object name and so do their size fields.
TEST_F(MainWindowTest, EveryControlStandsAtItsPlace)
{
    for (const Place &p : kPlaces) {
        SCOPED_TRACE(p.name);
        auto *w = control<QWidget>(p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(placeOf(w), QRect(p.left, p.top, p.width, p.height));
    }
    // Tops of rows 0 to 6; rows 1 to 6 step by 25 pixels, and row 0's data field sits one pixel
    // higher (51) than its size field (52).
    static const int tops[7] = {52, 83, 108, 133, 158, 183, 208};
    for (int i = 0; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placeOf(window->SizeTF(i)), QRect(611, tops[i], 80, 22));
        // Row 0's data field starts further right and is narrower (378, width 105) than the other
        // rows' (321, width 278).
        const QRect data = i == 0 ? QRect(378, 51, 105, 22) : QRect(321, tops[i], 278, 22);
        EXPECT_EQ(placeOf(window->DataTF(i)), data);
        // index() must equal the row, because the shared object name alone cannot tell the seven
        // fields apart.
        EXPECT_EQ(window->DataTF(i)->index(), i);
        EXPECT_EQ(window->DataTF(i)->objectName(), QStringLiteral("DataTF"));
        EXPECT_EQ(window->SizeTF(i)->objectName(), QStringLiteral("SizeTF"));
    }
}

// Width is fixed by equal minimum and maximum at 800, while the content height starts at 682 and
// may shrink to 590.
TEST_F(MainWindowTest, WindowFrame)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillet : Digital stamp for pdf files"));
    EXPECT_EQ(window->width(), 800);
    EXPECT_EQ(window->minimumWidth(), 800);
    EXPECT_EQ(window->maximumWidth(), 800);
    EXPECT_EQ(window->contentHeight(), 682);
    EXPECT_EQ(window->contentMinimumHeight(), 590);
    // Public fields hold these values straight after the build, before openWindow runs.
    EXPECT_EQ(window->h_tampon, 0.0);
    EXPECT_EQ(window->nb_cara_todel, 2);
    EXPECT_EQ(window->x_LTS, 200);
    EXPECT_EQ(window->y_LTS, 150);
    EXPECT_EQ(window->h_LTS, 500);
    EXPECT_FALSE(window->fl_list_of_files);
    EXPECT_FALSE(window->fl_delete_FXC);
    EXPECT_FALSE(window->fl_zero);
}

// The heading of the size fields is drawn at 11 points whatever the size of
// the system's font.
TEST_F(MainWindowTest, TheFontSizeHeadingIsElevenPoints)
{
    EXPECT_EQ(window->Label8->text(), QStringLiteral("Font size :"));
    EXPECT_DOUBLE_EQ(window->Label8->font().pointSizeF(), 11.0);
    // The current application font is saved so it can be put back once every size has been tried.
    const QFont systemFont = QApplication::font();
    for (const double systemSize : {7.0, 9.0, 10.0, 13.0}) {
        SCOPED_TRACE(systemSize);
        QFont f = systemFont;
        f.setPointSizeF(systemSize);
        QApplication::setFont(f);
        // A fresh window is built for each system size, so the label's font is chosen while that
        // size is in force.
        const auto built = makeWindow();
        EXPECT_DOUBLE_EQ(built->Label8->font().pointSizeF(), 11.0);
        // Qt reports a pixel size of -1 when a font's size was set in points.
        EXPECT_EQ(built->Label8->font().pixelSize(), -1) << "a size in points, not pixels";
    }
    QApplication::setFont(systemFont);
}

// The state right after the build, before the settings are brought in.
TEST_F(MainWindowTest, InitialStateOfTheControls)
{
    // Expected default sizes for rows 0 to 6; only row 0 differs from its neighbours, at 20.
    static const char *const sizes[7] = {"20", "14", "12", "10", "10", "10", "10"};
    static const char *const cues[7] = {"", "MARTIN & ASSOCIATES LLP", "Associated Lawyers",
                                        "42 Bd du Palais", "75000 PARIS",
                                        "Tél : 01 23 45 67 89 - Fax : 01 23 45 67 90",
                                        "Mail : contact@example.com"};
    // Size fields carry text and no cue; data fields start empty and show only their cue.
    for (int i = 0; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(window->SizeTF(i)->text(), QString::fromLatin1(sizes[i]));
        EXPECT_EQ(window->SizeTF(i)->placeholderText(), QString());
        EXPECT_EQ(window->DataTF(i)->text(), QString());
        EXPECT_EQ(window->DataTF(i)->placeholderText(), QString::fromUtf8(cues[i]));
    }

    EXPECT_EQ(window->SegmentedControl3->selectedSegment(), 0);
    EXPECT_EQ(window->SegmentedControl2->selectedSegment(), 2);
    EXPECT_EQ(window->SegmentedControl1->selectedSegment(), 0);
    // SegmentedControl1 has six segments, each 50 pixels wide.
    const QStringList titles1 = {"Black", "Red", "Green", "Blue", "Grey", "..."};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(window->SegmentedControl1->segmentTitle(i), titles1[i]);
        EXPECT_EQ(window->SegmentedControl1->segmentWidth(i), 50);
    }
    // "Inter." appears at segments 1 and 3, so titles are checked by position.
    const QStringList titles2 = {"Left", "Inter.", "Center", "Inter.", "Right"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(window->SegmentedControl2->segmentTitle(i), titles2[i]);
    EXPECT_EQ(window->SegmentedControl3->segmentTitle(0), QStringLiteral("En haut"));
    EXPECT_EQ(window->SegmentedControl3->segmentTitle(1), QStringLiteral("Below"));

    // The count is asserted first so the itemText calls cannot read past the end.
    ASSERT_EQ(window->PopupMenu1->count(), 2);
    EXPECT_EQ(window->PopupMenu1->itemText(0), QStringLiteral("pixels"));
    EXPECT_EQ(window->PopupMenu1->itemText(1), QStringLiteral("cm"));
    EXPECT_EQ(window->PopupMenu1->currentIndex(), 0);
    // The font menu stays empty until openWindow fills it with the system families.
    EXPECT_EQ(window->PopupMenuFont->count(), 0);

    EXPECT_EQ(window->TextField1->text(), QStringLiteral("1"));
    EXPECT_FALSE(window->TextField1->isEnabled());
    EXPECT_FALSE(window->CB_increment->isEnabled());
    // Hidden after the build; OpeningWithStartUpSettings shows it visible once settings apply.
    EXPECT_TRUE(window->CB_cadre_tr->isHidden());
    EXPECT_TRUE(window->CheckBoxPDFA->isHidden());
    EXPECT_FALSE(window->CheckBoxPDFA->isEnabled());
    EXPECT_FALSE(window->CheckBoxPDFA->isChecked());
    // The build-time name pattern differs from the one openWindow leaves in this field.
    EXPECT_EQ(window->TextField2->text(), QStringLiteral("Pièce #x - #f"));
    EXPECT_EQ(window->Dest_Label->text(), QStringLiteral("Untitled"));
    EXPECT_EQ(window->Label11->text(), QStringLiteral("Circles :"));
    EXPECT_FALSE(window->TextField6->isEnabled());
    EXPECT_FALSE(window->TextField7->isEnabled());
    // Every listed box starts unchecked; the object name is streamed so a failure names the box.
    for (QCheckBox *box : {window->CB_gd_rond, window->CB_petit_rond, window->CB_add,
                           window->CB_all_pages, window->CB_increment, window->CB_que_pages,
                           window->CB_display_stampedPDF, window->CB_cadre_tr})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();

    // Settings start unfolded: the triangle is set, Label22 is hidden and GroupBox2 is shown.
    EXPECT_TRUE(window->DisclosureTriangle1->value());
    EXPECT_TRUE(window->Label22->isHidden());
    EXPECT_FALSE(window->GroupBox2->isHidden());
    EXPECT_EQ(window->Label10->text(), Translation::dc_instructions());
    EXPECT_EQ(window->GroupBox3->title(), QStringLiteral("Stamp data :"));
    EXPECT_EQ(window->GroupBox1->title(), QStringLiteral("Kind of stamp :"));
    for (BevelButton *b : {window->BevelButton1, window->BevelButton2, window->BevelButton3}) {
        EXPECT_EQ(b->text(), QStringLiteral("?"));
        EXPECT_EQ(b->toolTip(), QStringLiteral("To choose the incrementing options"));
    }
    // These three take no keyboard focus, which the tab-order test relies on when it skips NoFocus
    // widgets.
    EXPECT_EQ(window->Canvas2->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window->Canvas3->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window->DisclosureTriangle1->focusPolicy(), Qt::NoFocus);
}

// What updateUI leaves with the start-up settings.
TEST_F(MainWindowTest, OpeningWithStartUpSettings)
{
    // openWindow applies the start-up settings through updateUI before anything is checked.
    openWindow();
    EXPECT_TRUE(window->CB_add->isChecked());
    EXPECT_TRUE(window->CB_cadre_tr->isChecked());
    EXPECT_FALSE(window->CB_cadre_tr->isHidden());
    EXPECT_FALSE(window->CB_petit_rond->isChecked());
    EXPECT_FALSE(window->CB_gd_rond->isChecked());
    EXPECT_FALSE(window->CB_all_pages->isChecked());
    EXPECT_FALSE(window->CB_increment->isChecked());
    EXPECT_TRUE(window->CB_display_stampedPDF->isChecked());
    EXPECT_EQ(window->TextField3->text(), QStringLiteral("0"));
    EXPECT_EQ(window->TextField4->text(), QStringLiteral("0"));
    // Settings rewrite captions as well as states: the label turns singular and CB_gd_rond gets a
    // new text.
    EXPECT_EQ(window->Label11->text(), QStringLiteral("Circle :"));
    EXPECT_EQ(window->CB_gd_rond->text(), QStringLiteral("with frame"));
    // The pattern holds two spaces after the word, and the comparison is exact.
    EXPECT_EQ(window->TextField2->text(), QStringLiteral("Piece  #x - #f"));
    EXPECT_EQ(window->SegmentedControl1->selectedSegment(), 0);
    EXPECT_EQ(window->SegmentedControl2->selectedSegment(), 2);
    EXPECT_EQ(window->SegmentedControl3->selectedSegment(), 0);
    // Row i of the font menu is system font i.
    const QStringList families = quillet::SystemFontFamilies();
    // Count is asserted first so the loop cannot index past either list, and ASSERT inside the
    // loop stops at the first mismatch instead of reporting every shifted row.
    ASSERT_EQ(window->PopupMenuFont->count(), families.size());
    for (int i = 0; i < families.size(); ++i)
        ASSERT_EQ(window->PopupMenuFont->itemText(i), families[i]);
}

// Walks nextInFocusChain from the first data field, skipping NoFocus widgets, and expects data
// rows 1 to 6, then size rows 0 to 6, then four settings fields.
TEST_F(MainWindowTest, TabOrderRunsThroughNumberLinesThenSizes)
{
    QWidget *w = window->DataTF(0);
    for (int i = 1; i <= 6; ++i) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        EXPECT_EQ(w, window->DataTF(i)) << i;
    }
    for (int i = 0; i <= 6; ++i) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        EXPECT_EQ(w, window->SizeTF(i)) << i;
    }
    // Then the settings group's four text fields.
    for (QWidget *expected : std::initializer_list<QWidget *>{window->TextField2, window->TextField3,
                                                              window->TextField4, window->TextField1}) {
        // TextField1 comes after TextField4 in the chain, not in name order.
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        EXPECT_EQ(w, expected) << expected->objectName().toStdString();
    }
}

// Every caption is readable in the fonts of this desktop: its text fits in
// the control's width.
TEST_F(MainWindowTest, EveryCaptionFits)
{
    // Only single-line, non-wrapping, non-empty labels are measured here; Label13's two lines get
    // their own check at the end.
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->wordWrap() || label->text().isEmpty() || label->text().contains(QLatin1Char('\n')))
            continue;
        const QString name = label->objectName();
        // Label17 and Label22 are left out of the width check.
        if (name == QLatin1String("Label17") || name == QLatin1String("Label22"))
            continue;
        // horizontalAdvance uses the label's own font, so the check follows whatever font the
        // desktop gives it.
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_LE(textWidth, label->width()) << name.toStdString();
    }
    for (QCheckBox *box : window->findChildren<QCheckBox *>()) {
        if (box->text().isEmpty())
            continue;
        // For check boxes the style's sizeHint, which counts the indicator and its spacing, is
        // compared rather than the bare text width.
        EXPECT_LE(box->sizeHint().width(), box->width()) << box->objectName().toStdString();
    }
    for (auto *s : {window->SegmentedControl1, window->SegmentedControl2, window->SegmentedControl3})
        for (int i = 0; i < s->segmentCount(); ++i)
            EXPECT_LE(s->fontMetrics().horizontalAdvance(s->segmentTitle(i)) + 8, s->segmentWidth(i))
                << s->segmentTitle(i).toStdString();
    QPushButton *button = window->DestinationButton;
    // The destination button needs the same 8-pixel margin beyond its caption.
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
    // The two lines of the number example fit their label.
    const QStringList lines = window->Label13->text().split(QLatin1Char('\n'));
    for (const QString &line : lines)
        EXPECT_LE(window->Label13->fontMetrics().horizontalAdvance(line), window->Label13->width());
    // Both lines must also fit in height: with a 16-pixel line height, 2 × 16 = 32 is within the
    // label's 34.
    EXPECT_LE(lines.size() * window->Label13->fontMetrics().height(), window->Label13->height());
}

TEST_F(MainWindowTest, Tooltips)
{
    // Object names paired with the tooltip they must carry; the last two must have none.
    const std::pair<const char *, QString> cases[] = {
        {"GroupBox1", Translation::dc_help_chooseStamp()},
        {"DisclosureTriangle1", Translation::dc_click_show_hide_prefs()},
        {"CB_gd_rond", Translation::dc_help_bigCircle()},
        {"CB_petit_rond", Translation::dc_help_littleCircle()},
        {"Dest_Label", Translation::dc_help_folder()},
        {"DestinationButton", Translation::dc_help_destination()},
        {"CB_add", Translation::dc_help_add()},
        {"TextField1", Translation::dc_help_data_onlyPages()},
        {"CB_que_pages", Translation::dc_help_onlyPages()},
        {"CB_increment", Translation::dc_help_andIncrementing()},
        {"CB_all_pages", Translation::dc_help_allPages()},
        {"CB_cadre_tr", QString()},
        {"PopupMenuFont", QString()},
    };
    // The name is streamed with each assertion so a failure says which control is wrong.
    for (const auto &[name, tip] : cases) {
        auto *w = control<QWidget>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->toolTip(), tip) << name;
    }
}

// However tall the user makes the window, with the settings shown or folded,
// no control stands over the preview: the row built below the window's
// first height stays out of sight.
TEST_F(MainWindowTest, NothingStandsOverThePreviewInATallWindow)
{
    // Settings are applied and the window is shown so layout and visibility are real before
    // heights change.
    openWindow();
    window->show();
    // Both folded and unfolded settings are tried at every height.
    for (const bool settingsShown : {true, false}) {
        window->DisclosureTriangle1->setValue(settingsShown);
        for (const int extra : {0, 66, 90, 400, 900}) {
            // Heights start 92 above the minimum: with 590 the first is 682, the built height,
            // then 748, 772, 1082 and 1572.
            const int height = window->contentMinimumHeight() + 92 + extra;
            SCOPED_TRACE(testing::Message()
                         << "settings shown " << settingsShown << ", height " << height);
            window->setContentHeight(height);
            QApplication::processEvents();
            ASSERT_EQ(window->contentHeight(), height);
            const QRect preview = placeOf(window->Canvas1);
            // QRect::bottom is inclusive, so bottom()+1 is the first row below the preview; a
            // preview ending at the content edge gives exactly the height.
            ASSERT_EQ(preview.bottom() + 1, height) << "the preview reaches the bottom edge";
            for (QWidget *w : window->centralWidget()->findChildren<QWidget *>()) {
                // The preview and its own children are skipped, as are widgets hidden relative to
                // the central widget, so a control kept below the first height fails only if it
                // becomes visible.
                if (w == window->Canvas1 || window->Canvas1->isAncestorOf(w)
                    || !w->isVisibleTo(window->centralWidget()))
                    continue;
                EXPECT_FALSE(placeOf(w).intersects(preview)) << w->objectName().toStdString();
            }
        }
    }
}

// The font menu's open list is as wide as its longest family: every row
// shows what it shows in a list with room to spare, in the styles and fonts a
// desktop may give the window. The closed menu keeps its size.
TEST_F(MainWindowTest, TheFontMenusListShowsEveryFamilyWhole)
{
    // One desktop look to try: a style name and a font size for the menu.
    struct Look
    {
        const char *style;
        double points; // 0: the application's font
    };
    // The style goes back for the tests that follow, whatever happens here.
    struct StyleBack
    {
        // The style's name is captured when the guard is built, before the loop changes the style.
        const QString name = QApplication::style()->name();
        // The destructor runs on every exit, including an ASSERT's early return, so the next test
        // gets the style back.
        ~StyleBack() { QApplication::setStyle(name); }
    } styleBack;
    // Two styles at the application font, then Windows with the menu's font raised to 15 points.
    for (const Look look : {Look{"Fusion", 0}, Look{"Windows", 0}, Look{"Windows", 15}}) {
        SCOPED_TRACE(testing::Message() << look.style << " " << look.points);
        // The application's style as a desktop sets it, before the window is
        // built.
        QApplication::setStyle(QString::fromLatin1(look.style));
        // A new window replaces the fixture's, so it is built under the style just set.
        window = makeWindow();
        openWindow();
        window->show();
        QComboBox *menu = window->PopupMenuFont;
        ASSERT_GT(menu->count(), 0);
        // Zero points leaves the menu's font as built.
        if (look.points > 0) {
            QFont font = menu->font();
            font.setPointSizeF(look.points);
            menu->setFont(font);
        }
        QAbstractItemView *list = menu->view();
        // The first pass opens the list through the menu's own showPopup, at whatever width the
        // window gives it.
        const QList<QImage> shown = rowsShown(*menu, [&] { menu->showPopup(); });
        // Opening the list must not change the closed menu from its 166 by 20 place.
        EXPECT_EQ(menu->size(), QSize(166, 20));
        // The same list opened far wider than any family needs.
        const QList<QImage> roomy = rowsShown(*menu, [&] {
            // A 2000-pixel minimum makes the list wider than any family needs; calling
            // QComboBox::showPopup by name skips any override in the menu's own class.
            list->setMinimumWidth(2000);
            menu->QComboBox::showPopup();
        });
        ASSERT_EQ(shown.size(), menu->count());
        ASSERT_EQ(roomy.size(), menu->count());
        for (int i = 0; i < menu->count(); ++i) {
            // A row cut by the list's edge is narrower than its roomy twin, since rowsShown clips
            // to the viewport.
            ASSERT_GE(roomy[i].width(), shown[i].width());
            // The shown row must equal the roomy row's top-left part of the same size; for
            // example, a 150-pixel shown row must match the first 150 pixels of its twin.
            EXPECT_TRUE(shown[i] == roomy[i].copy(QRect(QPoint(0, 0), shown[i].size())))
                << menu->itemText(i).toStdString() << " is cut at " << shown[i].width()
                << " pixels";
        }
    }
}

// No text field keeps Qt's default limit of 32767 characters: a stamp line,
// a size, the name pattern or a page list longer than that is kept whole,
// whether typed, pasted or read from a stamp-data file.
TEST_F(MainWindowTest, NoTextFieldCutsLongText)
{
    // 40000 is above 32767, so a field still at Qt's default limit would keep only 32767
    // characters.
    const QString text(40000, QLatin1Char('7'));
    const QList<QLineEdit *> fields = window->findChildren<QLineEdit *>();
    // The seven DataTF and seven SizeTF fields alone make 14.
    ASSERT_GE(fields.size(), 14);
    for (QLineEdit *field : fields) {
        // The index property is added to the trace to tell apart fields that share an object name.
        SCOPED_TRACE(field->objectName().toStdString() + " "
                     + field->property("index").toString().toStdString());
        // setText and insert are both tried, as they are two separate ways a value can enter the
        // field.
        field->setText(text);
        EXPECT_EQ(field->text().size(), text.size());
        field->clear();
        field->insert(text);
        EXPECT_EQ(field->text().size(), text.size());
    }
}
