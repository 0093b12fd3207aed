#pragma once

#include "engine/stamp_drawing.h"
#include "engine/stamping_run.h"
#include "pdf/dynapdf.h"
#include "storage/preferences_location.h"
#include "ui/main_window/kept_ring_picture.h"
#include "ui/main_window/preview_font_metrics.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QLineEdit>
#include <QMainWindow>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

class BevelButton;
class Canvas;
class ColorPicker;
class DisclosureTriangle;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenuBar;
class QPainter;
class QPushButton;
class SegmentedControl;

namespace quillet {
class HttpDownloader;
struct ListToStampHost;
class Platform;
}

// A member of one of the window's two control sets: a text field that knows
// its index in its set (0 the document number, 1 to 6 the stamp lines).
class ControlSetField : public QLineEdit
{
    Q_OBJECT

public:
    ControlSetField(const QString &setName, int index, QWidget *parent);
    int index() const { return m_index; }

signals:
    void lostFocus();

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    int m_index;
};

// The main window: stamp data, settings, the stamp preview and the drop
// target for PDF files. One instance, created at start-up; the shell binds
// the File menu's commands to its handlers and ends the application when the
// window asks it to.
//
// Control conventions: a value that code gives a check box, popup menu, text
// field or the disclosure triangle raises that control's handler when the
// value changes, as a user's change does; selecting a segment from code
// raises nothing. Controls are placed in content-area pixels (below the menu
// bar) and carry their names as object names.
class Window1 : public QMainWindow
{
    Q_OBJECT

public:
    // The window shows menuBar, the application's own, and takes it as its
    // child.
    // `others`: what the product's other running processes write, which the
    // window's runs must not take for their own files.
    Window1(quillet::Platform &platform, QMenuBar *menuBar, quillet::RunningWriters &others,
            QWidget *parent = nullptr);
    ~Window1() override;

    quillet::Platform &platform() const { return m_platform; }

    // Own properties, with their start values.
    double h_tampon = 0.0;
    bool fl_list_of_files = false;
    bool fl_delete_FXC = false;
    long long nb_cara_todel = 2;
    long long x_LTS = 200;
    long long y_LTS = 150;
    long long h_LTS = 500;
    bool fl_zero = false;

    // --- frame (window1.cpp) ---------------------------------------------
    void Layout();
    void CreateControls();
    // Opening and closing (window1_storage.cpp). Opening sets the name
    // pattern, the list window and the desktop as destination, reads the
    // preferences (or shows the first-use message; Alt held at start skips
    // both and leaves no destination), refreshes the controls, fills the font
    // menu, checks the open-afterwards box when fl_display_stampedPDF is set
    // and sends the version request. Closing writes the preferences with the
    // window geometry and asks the application to quit (quitRequested), also
    // when the write fails.
    void Event_Open();
    void Event_Close();
    void Event_Paint(QPainter &painter);

    // Height of the content area (the window less its menu bar), the unit
    // of every place and height of the layout.
    int contentHeight() const;
    // Sets the content area's height and minimum height.
    void setContentHeight(int height);
    void setContentMinimumHeight(int height);
    int contentMinimumHeight() const;

    // --- control sets ----------------------------------------------------
    ControlSetField *DataTF(int index) const;
    ControlSetField *SizeTF(int index) const;

    // --- preview and kind selector (window1_preview.cpp) -------------------
    void Canvas1_Paint(Canvas &canvas, QPainter &g);
    bool Canvas1_MouseDown(Canvas &canvas, int x, int y);
    void Canvas2_Paint(Canvas &canvas, QPainter &g);
    void Canvas3_Paint(Canvas &canvas, QPainter &g);
    bool Canvas2_MouseDown(Canvas &canvas, int x, int y);
    void Canvas2_MouseUp(Canvas &canvas, int x, int y);
    void Canvas3_MouseUp(Canvas &canvas, int x, int y);
    // The stamp's axis on the preview (preview_x) at the last paint.
    double lastPreviewX() const { return m_lastPreviewX; }
    // What the preview keeps of its measures and layouts; tests count its
    // shapings.
    const quillet::PreviewTextCache &previewTextCache() const { return m_previewTextCache; }
    // Characters of the seal's ring handed to the draw call since the start;
    // tests count them.
    std::int64_t previewRingCharactersDrawn() const { return m_ringCharactersDrawn; }

    // --- settings handlers (window1_handlers.cpp) ------------------------
    void SegmentedControl1_Action(int index);
    void SegmentedControl2_Action(int index);
    void SegmentedControl3_Action(int index);
    void ColorPicker1_ColorSelected(const QColor &colour);
    void CB_gd_rond_Action();
    void CB_petit_rond_Action();
    void CB_cadre_tr_Action();
    void TextField4_TextChange();
    void TextField3_TextChange();
    void PopupMenu1_Change();
    void PopupMenuFont_Change();
    // A row chosen in the menu, changed or not: the row already shown for a
    // font_name that has none is taken as a choice.
    void PopupMenuFont_Activated(int row);
    void CB_all_pages_Action();
    void CB_que_pages_Action();
    void CB_increment_Action();
    void CB_add_Action();
    void CB_display_stampedPDF_Action();
    void TextField2_TextChange();
    void TextField6_TextChange();
    void TextField7_TextChange();
    void DestinationButton_Action();
    void BevelButton1_Action();
    void BevelButton2_Action();
    void BevelButton3_Action();
    void DataTF_TextChange(ControlSetField &member);
    void DataTF_LostFocus(ControlSetField &member);
    void SizeTF_TextChange(ControlSetField &member);
    void DisclosureTriangle1_Action();

    // Fills the font menu with the PDF layer's font families, sorted,
    // selecting the row of font_name as it is added; without one, the row
    // of the family the stamp is printed in.
    void fillFontMenu();
    // The font the preview draws and measures with: font_name once the PDF
    // layer took it; until then (a stored font it does not know) the PDF
    // font the stamp is printed in.
    QString previewFontName() const;

    // --- stamp data, preferences, version check (window1_storage.cpp) -----
    // A stamp-data file: 36 lines, or 42 with withGeometry (the preferences,
    // which also place the list window and the main window). The new file
    // replaces the old one only once completely written. Read and write
    // errors are told to the user in a message box; a failed read leaves the
    // settings as they were. Callers of load_stamp_data run updateUI after.
    void save_stamp_data(const QString &file, bool withGeometry);
    void load_stamp_data(const QString &file, bool withGeometry);
    // Whether the stamp data may be saved: always.
    bool stampDataOK() const { return true; }
    // The File menu's "LoadStampData" and "SaveStampData"; always true.
    bool _LoadStampData_Action();
    bool _SaveStampData_Action();
    // The version reply: a message when it names a newer version. The
    // status is not looked at; a failed request has no handler.
    void FileDownloader_FileReceived(const QUrl &url, int httpStatus, const QByteArray &body);
    // Seams for tests: where the preferences live (the user's folders unless
    // set) and the version request's address (an empty one sends nothing).
    void setPreferencesLocation(const quillet::PreferencesLocation &location)
    {
        m_prefsLocation = location;
    }
    void setVersionUrl(const QUrl &url) { m_versionUrl = url; }
    // The screens' available areas, the primary screen's first, that the
    // preferences' window places are kept on (today's screens unless set).
    void setScreenAreas(const QList<QRect> &areas) { m_screenAreas = areas; }

    // --- refresh methods (window1_refresh.cpp) ---------------------------
    void updateTF();
    void updateUI();
    void updateDelta_Y();

    // --- engine doors (window1_engine.cpp) --------------------------------

    // The PDF layer's best system font for a name (the run's cached answer),
    // asked of a plain document made for the query; nothing when none
    // matches. The font menu's check.
    std::optional<quillet::DynaPDFSysFontMBS> FindBestDynaPDFFontForFont(const QString &name);
    // Chooses the destination folder and shows it in Dest_Label.
    void do_choose_Folder();
    // The stamp height the last preview paint measured (0 before any paint).
    double calcul_h_tamponPDF() const { return h_tampon; }

    // --- seams -------------------------------------------------------------
    // The PDF layer's best font for a name, nothing when it has none. The
    // default asks the layer's font matching; tests give their own.
    using FontMatcher = std::function<std::optional<quillet::DynaPDFSysFontMBS>(const QString &)>;
    void setFontMatcher(FontMatcher matcher) { m_fontMatcher = std::move(matcher); }
    // Opens a help or option window modally; the default builds the real
    // dialogs. Tests record the request instead.
    enum class HelpWindow { NumberingOptions, PageList, FileNames };
    using HelpShower = std::function<void(HelpWindow)>;
    void setHelpShower(HelpShower shower) { m_helpShower = std::move(shower); }

signals:
    // The window closed and wrote its preferences: the application ends.
    void quitRequested();

public:
    // --- controls ------------------------------------------------------------
    // Preview area, kind group and window-level controls.
    QLabel *Label22 = nullptr;
    Canvas *Canvas1 = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    Canvas *Canvas2 = nullptr;
    Canvas *Canvas3 = nullptr;
    QLabel *Label18 = nullptr;
    QLabel *Label10 = nullptr;
    // The version request's HTTP client; the window's opening sends it.
    quillet::HttpDownloader *FileDownloader = nullptr;
    DisclosureTriangle *DisclosureTriangle1 = nullptr;
    ColorPicker *ColorPicker1 = nullptr;
    QLabel *Label17 = nullptr;
    QLineEdit *TextField6 = nullptr;
    QLabel *Label23 = nullptr;
    QLineEdit *TextField7 = nullptr;

    // Settings group.
    QGroupBox *GroupBox2 = nullptr;
    SegmentedControl *SegmentedControl3 = nullptr;
    QCheckBox *CB_gd_rond = nullptr;
    QCheckBox *CB_petit_rond = nullptr;
    QLabel *Label11 = nullptr;
    SegmentedControl *SegmentedControl2 = nullptr;
    SegmentedControl *SegmentedControl1 = nullptr;
    QLabel *Dest_Label = nullptr;
    QPushButton *DestinationButton = nullptr;
    QLabel *Label12 = nullptr;
    QLabel *Label15 = nullptr;
    QLineEdit *TextField2 = nullptr;
    QLabel *Label14 = nullptr;
    QCheckBox *CB_add = nullptr;
    BevelButton *BevelButton2 = nullptr;
    BevelButton *BevelButton1 = nullptr;
    QLabel *Label20 = nullptr;
    QCheckBox *CB_display_stampedPDF = nullptr;
    QLineEdit *TextField4 = nullptr;
    QLabel *Label19 = nullptr;
    QLabel *Label16 = nullptr;
    QLineEdit *TextField3 = nullptr;
    QLineEdit *TextField1 = nullptr;
    QCheckBox *CB_que_pages = nullptr;
    QCheckBox *CB_increment = nullptr;
    QCheckBox *CB_all_pages = nullptr;
    QComboBox *PopupMenuFont = nullptr;
    QLabel *Label21 = nullptr;
    QComboBox *PopupMenu1 = nullptr;
    QCheckBox *CheckBoxPDFA = nullptr;
    QCheckBox *CB_cadre_tr = nullptr;
    BevelButton *BevelButton3 = nullptr;

    // Stamp data group.
    QGroupBox *GroupBox3 = nullptr;
    QLabel *Label13 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label1 = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // window1_controls.cpp: the preview area and kind group, the settings
    // group, the stamp data group and the remaining window-level controls.
    void _CreateControls0();
    void _CreateControls1();
    void _CreateControls2();
    void createStampDataGroup();
    void setTabOrders();
    // The fields whose texts the stamp-data file stores take no more than
    // one of its lines holds.
    void limitStoredFields();

    // Places a control in content-area pixels whatever its parent.
    void place(QWidget *control, int left, int top, int width, int height) const;

    // Reads a typed number in the user's number format; 0 when none.
    static double readNumber(const QString &text);
    // The preview's font size of a SizeTF member.
    double previewSize(int index) const;

    // The font check of the font menu's handler, for one name: sets
    // font_name, font_pdf and font_style when the PDF layer has a match.
    bool applyFontMatch(const QString &name);
    // After font_name changed other than through the menu: the menu shows it
    // and the PDF font follows it. A font the PDF layer cannot use is
    // refused (with the message when tellUser) and the former font stays.
    void syncFontToSettings(bool tellUser);
    // Selects, silently, the row of the family the stamp is printed in
    // (font_pdf and font_style as the PDF layer resolves them).
    void showStampFontRow();

    void repaintPreview();
    // While a file is read into the fields, the preview waits for the last
    // of them: each field would paint a stamp nobody sees.
    bool m_previewHeld = false;

    quillet::Platform &m_platform;
    QMenuBar *m_menuBar;
    QWidget *m_content = nullptr;
    int m_barHeight = 0;
    std::array<ControlSetField *, 7> m_DataTF{};
    std::array<ControlSetField *, 7> m_SizeTF{};
    double m_lastPreviewX = 0.0;
    quillet::PreviewTextCache m_previewTextCache;
    // The stamp's layout at the last paint, and what it was made from.
    struct KeptLayout
    {
        bool kind1 = true;
        QString font;
        quillet::PreviewTexts texts;
        quillet::PreviewOptions options;
        quillet::PreviewLayout layout;
    };
    std::optional<KeptLayout> m_keptLayout;
    // The picture with the seal's ring, kept while what the ring's pixels
    // depend on stays.
    quillet::KeptRingPicture m_ringPicture;
    std::int64_t m_ringCharactersDrawn = 0;
    // The font name whose PDF font was last worked out, and the last name
    // checked outside the menu (matched or not).
    QString m_matchedFont;
    QString m_checkedFont;
    FontMatcher m_fontMatcher;
    HelpShower m_helpShower;
    // Unset: the user's folders and the maker's site.
    std::optional<quillet::PreferencesLocation> m_prefsLocation;
    std::optional<QUrl> m_versionUrl;
    std::optional<QList<QRect>> m_screenAreas;

    // --- stamping road (window1_stamping.cpp) ------------------------------
public:
    // Stamps one source file (an empty path: the item carried no file) and
    // finishes it; returns when the file is done. Failures are told to the
    // user; a file that fails leaves nothing and does not move the number.
    void do_Number_pdf_file(const QString &path);
    // A run of several files begins (a files-to-stamp list): none of its
    // files replaces what an earlier one wrote.
    void startStampingRun();
    // One file of the run started last.
    void numberFileOfRun(const QString &path);
    // The PDF files of one drop: one is stamped at once, several open a new
    // files-to-stamp list in the order of the drop.
    void Event_DropObject(const QStringList &paths);
    // The "FileOpen" command: the same for the files chosen in the open
    // dialog. Always true.
    bool _FileOpen_Action();
    // Creates the hidden list window of stamped pieces (win_list) unless one
    // exists; the window's opening calls it.
    void createListWindow();
    // What the stamping run reads of the window and the program values, as
    // they stand now.
    quillet::StampRunInput stampRunInput() const;
    // The entry check's answer to a zero size: gives that size field the
    // focus and selects its text.
    void focusSizeField(int index);
    // Hears the end of every run: the source, whether it was stamped and
    // the files kept (the stamped file, then each piece). For the test driver.
    using RunObserver =
        std::function<void(const QString &source, bool stamped, const QStringList &written)>;
    void setRunObserver(RunObserver observer);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Shows the result of a run: fl_zero and fl_split_pieces, then, for a
    // stamped file, the next number, the result text and the list of pieces.
    void showRunResult(const quillet::StampRunResult &result);
    // What a new files-to-stamp list reads and writes of the window: its
    // list properties as they stand, and its stamping run.
    quillet::ListToStampHost listToStampHost();
    RunObserver m_runObserver;
    // The files this window's runs wrote: the session's record.
    quillet::WrittenFiles m_written;
};
