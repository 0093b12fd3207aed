// Building the main window's controls: places, captions, initial states and
// the hooking of their handlers. Places are content-area pixels, also for
// controls inside a group box.

#include "ui/main_window/window1.h"

#include "core/translation.h"
#include "storage/http_downloader.h"
#include "storage/stamp_data.h"
#include "ui/bevel_button.h"
#include "ui/canvas.h"
#include "ui/color_picker.h"
#include "ui/disclosure_triangle.h"
#include "ui/popup_menu.h"
#include "ui/segmented_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QValidator>

#include <limits>

using namespace quillet;

namespace {

// Sets the Qt object name and hands back the same pointer, so that creating and naming a control
// fits in one expression. The name is what QObject::findChild and style sheet selectors match.
template <typename T>
T *named(T *control, const char *name)
{
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

// Labels show static text only. No selection and no focus means Tab passes over them, so
// setTabOrders can leave them out. The default alignment is left, centred vertically.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *label = named(new QLabel(text, parent), name);
    label->setAlignment(align);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

// StrongFocus lets a check box take focus both by Tab and by click, so it can hold its place in
// the chain that setTabOrders builds.
QCheckBox *makeCheckBox(QWidget *parent, const char *name, const QString &caption)
{
    auto *box = named(new QCheckBox(caption, parent), name);
    box->setFocusPolicy(Qt::StrongFocus);
    return box;
}

QLineEdit *makeTextField(QWidget *parent, const char *name, const QString &text)
{
    auto *field = named(new QLineEdit(text, parent), name);
    // No length limit: Qt's default of 32767 would cut a long page list
    // where the field stops, and the cut list names other pages.
    field->setMaxLength(std::numeric_limits<int>::max());
    return field;
}

// Refuses, whole, an edit that would make a stored text longer than a
// stamp-data line may be: the text stays as it was. A field's own length
// limit would cut a paste silently instead.
class StoredLineValidator final : public QValidator
{
public:
    using QValidator::QValidator;
    // Only the length is checked, and the cursor position is ignored. A text exactly
    // kMaxLineLength long is accepted; one character more returns Invalid, and QLineEdit then
    // drops the whole edit.
    State validate(QString &input, int &) const override
    {
        return input.size() > stampdata::kMaxLineLength ? Invalid : Acceptable;
    }
};

} // namespace

// Must run after the create functions, because it reads the field members and m_DataTF/m_SizeTF; a
// slot not yet filled would be dereferenced.
void Window1::limitStoredFields()
{
    std::vector<QLineEdit *> stored{TextField2, TextField6, TextField7};
    // Starts at 1: the document number field, m_DataTF[0], gets no validator. Only the six stamp
    // lines do.
    for (int i = 1; i <= 6; ++i)
        stored.push_back(m_DataTF[std::size_t(i)]);
    // All seven size fields, 0 to 6, are limited.
    for (int i = 0; i <= 6; ++i)
        stored.push_back(m_SizeTF[std::size_t(i)]);
    // A single validator serves every field. QLineEdit does not take ownership of a validator, so
    // it is parented to the window and lives as long as the window does.
    auto *validator = new StoredLineValidator(this);
    for (QLineEdit *field : stored)
        field->setValidator(validator);
}

// Converts content-area pixels into the parent's coordinates by subtracting the parent's position.
// Example: Canvas2 at (60, 48) inside GroupBox1 at (40, 12) ends up at (20, 36). This holds only
// one level deep, and the group box must already be placed: until then its pos() is (0, 0) and its
// children would land offset.
void Window1::place(QWidget *control, int left, int top, int width, int height) const
{
    QPoint origin(0, 0);
    // A control with no parent, or one sitting directly in the content area, keeps origin (0, 0)
    // and is placed as given.
    if (QWidget *parent = control->parentWidget(); parent && parent != m_content)
        origin = parent->pos();
    control->setGeometry(left - origin.x(), top - origin.y(), width, height);
}

// The preview, the kind group and the labels beside the preview.
void Window1::_CreateControls0()
{
    Label22 = makeLabel(m_content, "Label22", Translation::dc_show_hide_settings());
    // Same row as DisclosureTriangle1 at (20, 258), just to its right.
    place(Label22, 50, 258, 740, 20);
    // Not transparent: it paints the window's grey behind its text.
    QPalette grey = Label22->palette();
    grey.setColor(QPalette::Window, QColor(220, 220, 220));
    Label22->setPalette(grey);
    // Without auto-fill, QLabel ignores the palette's Window colour and the grey would not be
    // painted.
    Label22->setAutoFillBackground(true);
    Label22->setVisible(false);

    Canvas1 = named(new Canvas(m_content), "Canvas1");
    place(Canvas1, 20, 420, 760, 262);
    Canvas1->onPaint([this](Canvas &c, QPainter &g) { Canvas1_Paint(c, g); });
    // The mouse-down handler's result is passed back to the canvas, unlike paint, which returns
    // nothing.
    Canvas1->onMouseDown([this](Canvas &c, int x, int y) { return Canvas1_MouseDown(c, x, y); });

    GroupBox1 = named(new QGroupBox(Translation::dc_kind_stamp(), m_content), "GroupBox1");
    GroupBox1->setToolTip(Translation::dc_help_chooseStamp());
    // Placed before Canvas2 and Canvas3 are created, as place() needs for children of a group box.
    place(GroupBox1, 40, 12, 158, 226);

    Canvas2 = named(new Canvas(GroupBox1), "Canvas2");
    place(Canvas2, 60, 48, 118, 79);
    Canvas2->onPaint([this](Canvas &c, QPainter &g) { Canvas2_Paint(c, g); });
    Canvas2->onMouseDown([this](Canvas &c, int x, int y) { return Canvas2_MouseDown(c, x, y); });
    Canvas2->onMouseUp([this](Canvas &c, int x, int y) { Canvas2_MouseUp(c, x, y); });

    Canvas3 = named(new Canvas(GroupBox1), "Canvas3");
    place(Canvas3, 60, 139, 118, 79);
    Canvas3->onPaint([this](Canvas &c, QPainter &g) { Canvas3_Paint(c, g); });
    // Both canvases share the mouse-down handler, which learns which one was pressed from c; their
    // mouse-up handlers differ.
    Canvas3->onMouseDown([this](Canvas &c, int x, int y) { return Canvas2_MouseDown(c, x, y); });
    Canvas3->onMouseUp([this](Canvas &c, int x, int y) { Canvas3_MouseUp(c, x, y); });

    // Beyond the right edge: never seen, read by nothing.
    Label18 = makeLabel(m_content, "Label18",
                        QStringLiteral("Pour Windows :\nréduire les contrôles segmentés\n"
                                       "de 14 pixels"));
    Label18->setWordWrap(true);
    place(Label18, 823, 270, 132, 56);

    // Holds the preview's message; only its first 15 pixels lie inside the
    // window, the preview draws its text.
    Label10 = makeLabel(m_content, "Label10", Translation::dc_instructions(), Qt::AlignCenter);
    Label10->setWordWrap(true);
    place(Label10, 785, 330, 481, 306);

    // Owned by the window, without a place; it follows no redirect.
    FileDownloader = new HttpDownloader(this);
    FileDownloader->setObjectName(QStringLiteral("FileDownloader"));
    // Only the reply is heard: a request that fails says nothing.
    connect(FileDownloader, &HttpDownloader::received, this, &Window1::FileDownloader_FileReceived);
}

// The settings group.
void Window1::_CreateControls1()
{
    GroupBox2 = named(new QGroupBox(m_content), "GroupBox2");
    place(GroupBox2, 40, 250, 720, 158);
    // g is only shorthand; every place() below still takes content-area pixels, offset by
    // GroupBox2's (40, 250).
    QWidget *g = GroupBox2;

    SegmentedControl3 = named(new SegmentedControl(g), "SegmentedControl3");
    SegmentedControl3->addSegment(Translation::dc_Up(), 59, true);
    SegmentedControl3->addSegment(Translation::dc_Below(), 59);
    // The width comes from sizeHint, so it is read after all segments are added and follows their
    // widths; the height stays 24.
    place(SegmentedControl3, 60, 378, SegmentedControl3->sizeHint().width(), 24);
    connect(SegmentedControl3, &SegmentedControl::segmentChosen, this,
            &Window1::SegmentedControl3_Action);

    CB_gd_rond = makeCheckBox(g, "CB_gd_rond", QStringLiteral("transparent"));
    CB_gd_rond->setToolTip(Translation::dc_help_bigCircle());
    place(CB_gd_rond, 217, 291, 100, 20);
    // The lambda drops toggled's bool, so the handler reads the state itself. toggled also fires
    // when code calls setChecked, so setting the box in code runs the handler too.
    connect(CB_gd_rond, &QCheckBox::toggled, this, [this] { CB_gd_rond_Action(); });

    CB_petit_rond = makeCheckBox(g, "CB_petit_rond", QStringLiteral("transparent"));
    CB_petit_rond->setToolTip(Translation::dc_help_littleCircle());
    place(CB_petit_rond, 116, 291, 100, 20);
    connect(CB_petit_rond, &QCheckBox::toggled, this, [this] { CB_petit_rond_Action(); });

    Label11 = makeLabel(g, "Label11", Translation::dc_circles());
    place(Label11, 60, 291, 55, 20);

    SegmentedControl2 = named(new SegmentedControl(g), "SegmentedControl2");
    SegmentedControl2->addSegment(Translation::dc_left(), 60);
    SegmentedControl2->addSegment(QStringLiteral("Inter."), 60);
    SegmentedControl2->addSegment(Translation::dc_center(), 60, true);
    SegmentedControl2->addSegment(QStringLiteral("Inter."), 60);
    SegmentedControl2->addSegment(Translation::dc_right(), 60);
    place(SegmentedControl2, 60, 348, SegmentedControl2->sizeHint().width(), 24);
    connect(SegmentedControl2, &SegmentedControl::segmentChosen, this,
            &Window1::SegmentedControl2_Action);

    SegmentedControl1 = named(new SegmentedControl(g), "SegmentedControl1");
    SegmentedControl1->addSegment(Translation::dc_black(), 50, true);
    SegmentedControl1->addSegment(Translation::dc_red(), 50);
    SegmentedControl1->addSegment(Translation::dc_green(), 50);
    SegmentedControl1->addSegment(Translation::dc_blue(), 50);
    SegmentedControl1->addSegment(Translation::dc_grey(), 50);
    SegmentedControl1->addSegment(QStringLiteral("..."), 50);
    place(SegmentedControl1, 60, 318, SegmentedControl1->sizeHint().width(), 24);
    connect(SegmentedControl1, &SegmentedControl::segmentChosen, this,
            &Window1::SegmentedControl1_Action);

    // Shows "Untitled" until do_choose_Folder writes the chosen folder's text into it through its
    // callback.
    Dest_Label = makeLabel(g, "Dest_Label", QStringLiteral("Untitled"));
    Dest_Label->setToolTip(Translation::dc_help_folder());
    place(Dest_Label, 156, 259, 190, 20);

    DestinationButton = named(new QPushButton(Translation::dc_destination(), g),
                              "DestinationButton");
    DestinationButton->setToolTip(Translation::dc_help_destination());
    DestinationButton->setAutoDefault(false);
    // With neither default nor auto-default set, pressing Return in a text field does not click
    // this button.
    DestinationButton->setDefault(false);
    place(DestinationButton, 60, 258, 85, 20);
    connect(DestinationButton, &QPushButton::clicked, this, [this] { DestinationButton_Action(); });

    Label12 = makeLabel(g, "Label12", QStringLiteral(":"), Qt::AlignRight | Qt::AlignVCenter);
    place(Label12, 142, 257, 10, 20);

    // Created before TextField2, so the field covers it.
    Label15 = makeLabel(g, "Label15", QString());
    place(Label15, 588, 258, 23, 20);

    TextField2 = makeTextField(g, "TextField2", QStringLiteral("Pièce #x - #f"));
    place(TextField2, 472, 258, 247, 22);
    // textChanged fires for edits made in code as well, so setText on this field runs the handler.
    connect(TextField2, &QLineEdit::textChanged, this, [this] { TextField2_TextChange(); });

    Label14 = makeLabel(g, "Label14", Translation::dc_File_names(),
                        Qt::AlignRight | Qt::AlignVCenter);
    place(Label14, 356, 259, 90, 20);

    // It has no caption of its own; Label14, just to its left, reads as its caption.
    CB_add = makeCheckBox(g, "CB_add", QString());
    CB_add->setToolTip(Translation::dc_help_add());
    place(CB_add, 451, 260, 21, 20);
    connect(CB_add, &QCheckBox::toggled, this, [this] { CB_add_Action(); });

    BevelButton2 = named(new BevelButton(QStringLiteral("?"), g), "BevelButton2");
    BevelButton2->setToolTip(Translation::dc_help_inc_Options());
    place(BevelButton2, 722, 347, 18, 22);
    // Each "?" button stands at the end of a row: BevelButton3 at 258 (file names), BevelButton1
    // at 318 (all pages), BevelButton2 at 347 (pages). All three show the same tooltip.
    connect(BevelButton2, &QToolButton::clicked, this, [this] { BevelButton2_Action(); });

    BevelButton1 = named(new BevelButton(QStringLiteral("?"), g), "BevelButton1");
    BevelButton1->setToolTip(Translation::dc_help_inc_Options());
    place(BevelButton1, 722, 318, 18, 22);
    connect(BevelButton1, &QToolButton::clicked, this, [this] { BevelButton1_Action(); });

    Label20 = makeLabel(g, "Label20", QStringLiteral("°"));
    // Sits right after TextField4 (684 + 40 = 724), marking the angle's unit.
    place(Label20, 727, 292, 34, 20);

    CB_display_stampedPDF = makeCheckBox(g, "CB_display_stampedPDF",
                                         Translation::dc_open_tampfiles());
    place(CB_display_stampedPDF, 451, 380, 187, 20);
    connect(CB_display_stampedPDF, &QCheckBox::toggled, this,
            [this] { CB_display_stampedPDF_Action(); });

    TextField4 = makeTextField(g, "TextField4", QString());
    place(TextField4, 684, 292, 40, 22);
    connect(TextField4, &QLineEdit::textChanged, this, [this] { TextField4_TextChange(); });

    Label19 = makeLabel(g, "Label19", QStringLiteral("Angle ="));
    place(Label19, 631, 292, 50, 20);

    Label16 = makeLabel(g, "Label16", QStringLiteral("Delta Y ="));
    place(Label16, 451, 291, 58, 20);

    TextField3 = makeTextField(g, "TextField3", QString());
    // Ends at x = 552; PopupMenu1 at 554 follows it in the same row.
    place(TextField3, 512, 291, 40, 22);
    connect(TextField3, &QLineEdit::textChanged, this, [this] { TextField3_TextChange(); });

    TextField1 = makeTextField(g, "TextField1", QStringLiteral("1"));
    TextField1->setToolTip(Translation::dc_help_data_onlyPages());
    TextField1->setEnabled(false);
    // Starts disabled with "1". CB_que_pages, to its left at 451, serves as its caption. No
    // handler is hooked to it.
    place(TextField1, 529, 347, 190, 22);

    CB_que_pages = makeCheckBox(g, "CB_que_pages", QStringLiteral("Page(s) :"));
    CB_que_pages->setToolTip(Translation::dc_help_onlyPages());
    place(CB_que_pages, 451, 348, 78, 20);
    connect(CB_que_pages, &QCheckBox::toggled, this, [this] { CB_que_pages_Action(); });

    CB_increment = makeCheckBox(g, "CB_increment", Translation::dc_and_incrementing());
    CB_increment->setToolTip(Translation::dc_help_andIncrementing());
    // Starts disabled, to the right of CB_all_pages in the same row.
    CB_increment->setEnabled(false);
    place(CB_increment, 584, 319, 135, 20);
    connect(CB_increment, &QCheckBox::toggled, this, [this] { CB_increment_Action(); });

    CB_all_pages = makeCheckBox(g, "CB_all_pages", Translation::dc_allPages());
    CB_all_pages->setToolTip(Translation::dc_help_allPages());
    place(CB_all_pages, 451, 319, 131, 20);
    connect(CB_all_pages, &QCheckBox::toggled, this, [this] { CB_all_pages_Action(); });

    // Its open list is as wide as the longest family; the closed menu keeps
    // its place and size.
    PopupMenuFont = named(new PopupMenu(g), "PopupMenuFont");
    place(PopupMenuFont, 264, 379, 166, 20);
    // Hooked while the menu is still empty, so adding the first family later moves the index from
    // -1 to 0 and runs PopupMenuFont_Change.
    connect(PopupMenuFont, &QComboBox::currentIndexChanged, this,
            [this] { PopupMenuFont_Change(); });

    Label21 = makeLabel(g, "Label21", Translation::dc_Font(), Qt::AlignRight | Qt::AlignVCenter);
    place(Label21, 197, 378, 61, 20);

    PopupMenu1 = named(new QComboBox(g), "PopupMenu1");
    // Rows go in before the handler is hooked: the first row selects itself.
    PopupMenu1->addItem(QStringLiteral("pixels"));
    PopupMenu1->addItem(QStringLiteral("cm"));
    PopupMenu1->setCurrentIndex(0);
    place(PopupMenu1, 554, 293, 71, 20);
    connect(PopupMenu1, &QComboBox::currentIndexChanged, this, [this] { PopupMenu1_Change(); });

    CheckBoxPDFA = makeCheckBox(g, "CheckBoxPDFA", QStringLiteral("PDF/A"));
    CheckBoxPDFA->setVisible(false);
    CheckBoxPDFA->setEnabled(false);
    // Hidden and disabled, with no handler hooked.
    place(CheckBoxPDFA, 673, 380, 86, 20);

    CB_cadre_tr = makeCheckBox(g, "CB_cadre_tr", QStringLiteral("transparent"));
    // Hidden, although its handler is hooked and it takes part in the tab chain.
    CB_cadre_tr->setVisible(false);
    place(CB_cadre_tr, 322, 291, 98, 20);
    connect(CB_cadre_tr, &QCheckBox::toggled, this, [this] { CB_cadre_tr_Action(); });

    BevelButton3 = named(new BevelButton(QStringLiteral("?"), g), "BevelButton3");
    BevelButton3->setToolTip(Translation::dc_help_inc_Options());
    place(BevelButton3, 722, 258, 18, 22);
    connect(BevelButton3, &QToolButton::clicked, this, [this] { BevelButton3_Action(); });

    // GroupBox3 sits directly in the content area, so it does not depend on GroupBox2's position.
    createStampDataGroup();
}

// The stamp data group: the document number, six stamp lines and their
// font sizes.
void Window1::createStampDataGroup()
{
    GroupBox3 = named(new QGroupBox(Translation::dc_stamp_data(), m_content), "GroupBox3");
    // Placed before the fields and labels inside it are created.
    place(GroupBox3, 238, 12, 522, 226);
    QWidget *g = GroupBox3;

    Label13 = makeLabel(g, "Label13", Translation::dc_number_example());
    place(Label13, 487, 45, 119, 34);

    // Index 0 is the document number's size, and 1 to 6 are the lines'.
    static const char *const kSizes[7] = {"20", "14", "12", "10", "10", "10", "10"};
    // Row 0 sits at 52, beside the number field; rows 1 to 6 step by 25 from 83. For example, i =
    // 3 gives 133, the same top as DataTF 3.
    static const int kSizeTops[7] = {52, 83, 108, 133, 158, 183, 208};
    // Built from 6 down to 0. Focus order does not follow this, because setTabOrders sets it
    // explicitly.
    for (int i = 6; i >= 0; --i) {
        auto *member = new ControlSetField(QStringLiteral("SizeTF"), i, g);
        // m_SizeTF must hold at least seven slots, indexed 0 to 6.
        m_SizeTF[std::size_t(i)] = member;
        place(member, 611, kSizeTops[i], 80, 22);
        // The text is set before textChanged is connected, so these starting sizes do not run
        // SizeTF_TextChange. The validator is also not attached yet; limitStoredFields does that
        // later.
        member->setText(QString::fromLatin1(kSizes[i]));
        connect(member, &QLineEdit::textChanged, this,
                [this, member] { SizeTF_TextChange(*member); });
    }

    // The cue goes in as placeholder text, so every data field starts empty. Each field stores
    // itself at its index, and both its edits and its loss of focus reach the window with the
    // field itself.
    auto makeData = [this, g](int index, const QString &cue, int left, int top, int width) {
        auto *member = new ControlSetField(QStringLiteral("DataTF"), index, g);
        m_DataTF[std::size_t(index)] = member;
        member->setPlaceholderText(cue);
        place(member, left, top, width, 22);
        connect(member, &QLineEdit::textChanged, this,
                [this, member] { DataTF_TextChange(*member); });
        connect(member, &ControlSetField::lostFocus, this,
                [this, member] { DataTF_LostFocus(*member); });
    };

    makeData(6, Translation::dc_cue_mail(), 321, 208, 278);

    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    Label9 = makeLabel(g, "Label9", Translation::dc_line_6(), right);
    place(Label9, 258, 209, 60, 20);
    Label8 = makeLabel(g, "Label8", Translation::dc_font_size(), Qt::AlignCenter);
    // 11 points whatever the system's font size, which is often smaller than
    // that already.
    QFont heading = Label8->font();
    heading.setPointSizeF(11.0);
    Label8->setFont(heading);
    // The size column's heading, placed above the size fields at 611.
    place(Label8, 598, 31, 101, 20);

    // Sample contents shown as placeholders while the fields are empty.
    makeData(5, QStringLiteral("Tél : 01 23 45 67 89 - Fax : 01 23 45 67 90"), 321, 183, 278);
    makeData(4, QStringLiteral("75000 PARIS"), 321, 158, 278);
    makeData(3, QStringLiteral("42 Bd du Palais"), 321, 133, 278);
    makeData(2, Translation::dc_cue_AssociatedLawyers(), 321, 108, 278);
    makeData(1, Translation::dc_cue_meOtherLLP(), 321, 83, 278);
    // The document number: narrower, with no placeholder. Label13, to its right at 487, shows an
    // example instead.
    makeData(0, QString(), 378, 51, 105);

    Label6 = makeLabel(g, "Label6", Translation::dc_line_5(), right);
    place(Label6, 258, 184, 60, 20);
    Label5 = makeLabel(g, "Label5", Translation::dc_line_4(), right);
    place(Label5, 258, 159, 60, 20);
    Label4 = makeLabel(g, "Label4", Translation::dc_line_3(), right);
    place(Label4, 258, 134, 60, 20);
    Label3 = makeLabel(g, "Label3", Translation::dc_line_2(), right);
    place(Label3, 258, 109, 60, 20);
    Label2 = makeLabel(g, "Label2", Translation::dc_line_1(), right);
    place(Label2, 258, 84, 60, 20);
    Label1 = makeLabel(g, "Label1", Translation::dc_doc_number());
    place(Label1, 260, 52, 117, 20);
}

// The disclosure triangle, the colour picker and the controls beyond the
// visible window.
void Window1::_CreateControls2()
{
    DisclosureTriangle1 = named(new DisclosureTriangle(m_content), "DisclosureTriangle1");
    DisclosureTriangle1->setToolTip(Translation::dc_click_show_hide_prefs());
    // Level with Label22 at the start of the settings row.
    place(DisclosureTriangle1, 20, 258, 18, 18);
    connect(DisclosureTriangle1, &DisclosureTriangle::action, this,
            &Window1::DisclosureTriangle1_Action);

    // Owned by the window and never placed; its choice arrives through colorSelected.
    ColorPicker1 = new ColorPicker(true, this);
    ColorPicker1->setObjectName(QStringLiteral("ColorPicker1"));
    ColorPicker1->setParentWindow(this);
    connect(ColorPicker1, &ColorPicker::colorSelected, this, &Window1::ColorPicker1_ColorSelected);

    Label17 = makeLabel(m_content, "Label17", QStringLiteral("pixels"));
    // At x = 837 it lies, like Label18, beyond the 800-pixel content width that Label10's comment
    // implies.
    place(Label17, 837, 166, 40, 20);

    // A row below the built height: hidden, so that a window made taller
    // than 748 does not show it over the preview.
    TextField6 = makeTextField(m_content, "TextField6", QString());
    TextField6->setEnabled(false);
    TextField6->setVisible(false);
    place(TextField6, 740, 749, 60, 22);
    connect(TextField6, &QLineEdit::textChanged, this, [this] { TextField6_TextChange(); });

    Label23 = makeLabel(m_content, "Label23", QStringLiteral("..."));
    Label23->setVisible(false);
    // Hidden, in the same row below the built height as TextField6 and TextField7.
    place(Label23, 719, 750, 22, 20);

    TextField7 = makeTextField(m_content, "TextField7", QString());
    TextField7->setEnabled(false);
    TextField7->setVisible(false);
    place(TextField7, 677, 748, 37, 22);
    // Like TextField6, it is hidden and disabled but still has its handler and a place in the tab
    // chain.
    connect(TextField7, &QLineEdit::textChanged, this, [this] { TextField7_TextChange(); });
}

// Focus runs through the stamp data group (number, lines, then sizes), then
// the settings group (its four text fields first).
void Window1::setTabOrders()
{
    // Must run after all create functions, because every entry is read here. 7 data fields, 7
    // sizes and 24 settings controls make 38 widgets.
    std::vector<QWidget *> chain;
    for (int i = 0; i <= 6; ++i)
        chain.push_back(m_DataTF[std::size_t(i)]);
    for (int i = 0; i <= 6; ++i)
        chain.push_back(m_SizeTF[std::size_t(i)]);
    // Labels, canvases and DisclosureTriangle1 are left out. Hidden or disabled controls stay in
    // the list, and Qt skips them while tabbing.
    const std::initializer_list<QWidget *> settings = {
        TextField2,        TextField3,    TextField4,     TextField1,   SegmentedControl3,
        CB_gd_rond,        CB_petit_rond, SegmentedControl2, SegmentedControl1,
        DestinationButton, CB_add,        BevelButton2,   BevelButton1, CB_display_stampedPDF,
        CB_que_pages,      CB_increment,  CB_all_pages,   PopupMenuFont, PopupMenu1,
        CheckBoxPDFA,      CB_cadre_tr,   BevelButton3,   TextField6,   TextField7};
    chain.insert(chain.end(), settings.begin(), settings.end());
    // setTabOrder(a, b) puts b right after a; chaining each neighbouring pair, 37 calls for 38
    // widgets, gives one continuous order.
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}
