#pragma once

#include <QDialog>
#include <QRect>
#include <QStringList>

#include <functional>

namespace quillet {

// The main window's properties that a files-to-stamp list reads when it
// opens and hands back from Stamp.
struct ListToStampOptions
{
    // How many leading characters a list run removes from the source names,
    // and whether it does.
    long long nb_cara_todel = 2;
    bool fl_delete_FXC = false;
    // The remembered left, top and height of the list window.
    long long x_LTS = 200;
    long long y_LTS = 150;
    long long h_LTS = 500;
    // A list run is in progress: true from Stamp until its last file is
    // done, whatever happens to the files.
    bool fl_list_of_files = false;
};

// What a files-to-stamp list takes from the window that opens it: the
// properties as they stand, and two calls, each may be left empty.
struct ListToStampHost
{
    ListToStampOptions options;
    // The properties to keep: called as the run starts (fl_list_of_files
    // set) and again as it ends (fl_list_of_files clear).
    std::function<void(const ListToStampOptions &)> keepOptions;
    // The list's run begins: called once, before its first file.
    std::function<void()> startRun;
    // do_Number_pdf_file on one file of the list's run: returns when that
    // file is done. It reports its own failures to the user and throws
    // nothing.
    std::function<void(const QString &path)> numberPdfFile;
};

} // namespace quillet

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// The files-to-stamp list of an intake of several PDF files: the user puts
// the rows into the order in which they are to be numbered (by dragging, or
// by the sort button), chooses whether the output names lose leading
// characters, then starts the run with Stamp or gives it up with Undo. A
// floating window kept in front, left only through Stamp or Undo; one per
// intake, released once its run has ended or been given up.
class List_to_stamp : public QDialog
{
    Q_OBJECT

public:
    explicit List_to_stamp(quillet::ListToStampHost host, QWidget *parent = nullptr);
    ~List_to_stamp() override;

    // The intake of several files: a new list window with one row per file in
    // the given order, placed at the host's remembered place (corrected
    // against the available area of the main screen by placeOnScreen),
    // preset with the host's option, and shown without blocking. The window
    // deletes itself when it is done.
    static List_to_stamp *openForFiles(const QStringList &paths, quillet::ListToStampHost host,
                                       QWidget *parent = nullptr);
    // The same against a given available screen area.
    static List_to_stamp *openForFiles(const QStringList &paths, quillet::ListToStampHost host,
                                       const QRect &availableArea, QWidget *parent = nullptr);

    // Where a list window asked for at `wanted` goes on a screen whose
    // available area is `available` wide and high: a window that would pass
    // the right edge or start left of 0 goes back to left 200; one that would
    // pass the bottom edge or start above 0 goes back to top 150 with height
    // 500. It is not shifted by the amount of the overlap.
    static QRect placeOnScreen(const QRect &wanted, const QSize &available);

    // The count of a count field's text: its leading decimal number
    // (leadingNumber), truncated toward zero; 0 when the text does not begin
    // with one.
    static long long countFromText(const QString &text);

    // Adds a row: the file's name in the visible column, its full native path
    // in the hidden one.
    void addFile(const QString &path);
    // The hidden paths, top row first.
    QStringList paths() const;

    QTreeWidget *Listbox1() const { return m_Listbox1; }
    QCheckBox *CheckBox1() const { return m_CheckBox1; }
    QLineEdit *TextField1() const { return m_TextField1; }

    void Layout();
    void _CreateControls0();
    // Sorts the rows by file name, ascending, each row whole.
    void PushButton1_Action();
    // Writes the option and this window's place into the host, then stamps
    // the rows in list order, one at a time; hides the window afterwards.
    void PushButton2_Action();
    // Empties the list and hides the window; writes and stamps nothing.
    void PushButton3_Action();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Escape is Undo.
    void reject() override;

private:
    void finish();

    quillet::ListToStampHost m_host;
    QTreeWidget *m_Listbox1 = nullptr;
    QPushButton *m_PushButton1 = nullptr;
    QPushButton *m_PushButton2 = nullptr;
    QPushButton *m_PushButton3 = nullptr;
    QGroupBox *m_GroupBox1 = nullptr;
    QCheckBox *m_CheckBox1 = nullptr;
    QLineEdit *m_TextField1 = nullptr;
    QLabel *m_Label1 = nullptr;
    bool m_running = false;
    bool m_done = false;
};
