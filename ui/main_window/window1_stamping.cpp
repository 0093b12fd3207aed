// The stamping road of the main window: drops and the File command bring
// PDF files in, the engine's run stamps and finishes each of them from a
// snapshot of the window, and the window shows what the run gives back.

#include "ui/main_window/window1.h"

#include "core/file_types.h"
#include "core/stamp_settings.h"
#include "engine/stamping_run.h"
#include "platform/platform.h"
#include "ui/canvas.h"
#include "ui/dialogs/list_to_stamp.h"
#include "ui/dialogs/window_list.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

using namespace quillet;

// The callbacks capture this, so the host is only valid while the window lives. keepOptions writes
// a list's chosen options back into the same six fields that options was filled from.
ListToStampHost Window1::listToStampHost()
{
    ListToStampHost host;
    host.options = ListToStampOptions{nb_cara_todel, fl_delete_FXC, x_LTS, y_LTS, h_LTS,
                                      fl_list_of_files};
    host.keepOptions = [this](const ListToStampOptions &options) {
        nb_cara_todel = options.nb_cara_todel;
        fl_delete_FXC = options.fl_delete_FXC;
        x_LTS = options.x_LTS;
        y_LTS = options.y_LTS;
        h_LTS = options.h_LTS;
        fl_list_of_files = options.fl_list_of_files;
    };
    host.startRun = [this] { startStampingRun(); };
    host.numberPdfFile = [this](const QString &path) { numberFileOfRun(path); };
    return host;
}

// Only one shared list window is made: a later call returns at once. The new list is a child of
// this window and stays hidden until something shows it.
void Window1::createListWindow()
{
    if (Window_list::shared())
        return;
    auto *list = new Window_list(m_platform, this);
    list->hide();
    Window_list::setShared(list);
}

// Replaces any earlier observer; an empty one turns off the reports in numberFileOfRun.
void Window1::setRunObserver(RunObserver observer)
{
    m_runObserver = std::move(observer);
}

// The engine reads no control; it gets this snapshot instead. numberFileOfRun rebuilds it for each
// file, so a file in a list sees field 0 as the previous file's showRunResult left it.
StampRunInput Window1::stampRunInput() const
{
    const ProgramValues &values = programValues();
    StampRunInput in;
    in.settings = values.StampSettings;
    in.form = NumberForm{values.fl_sub_number, values.sep_sub_number};
    in.number = DataTF(0)->text();
    in.pageListChecked = CB_que_pages->isChecked();
    in.pageList = TextField1->text();
    in.allPagesChecked = CB_all_pages->isChecked();
    in.incrementChecked = CB_increment->isChecked();
    in.pattern = TextField2->text();
    in.h_tampon = calcul_h_tamponPDF();
    in.idx_line_max = values.idx_line_max;
    // Indices 0 to 6 cover all seven data and size fields; data[0] repeats number.
    for (int i = 0; i < 7; ++i) {
        in.data[std::size_t(i)] = DataTF(i)->text();
        in.sizes[std::size_t(i)] = SizeTF(i)->text();
    }
    in.fl_zero = fl_zero;
    in.fl_list_of_files = fl_list_of_files;
    in.fl_delete_FXC = fl_delete_FXC;
    in.nb_cara_todel = nb_cara_todel;
    return in;
}

// Opens a new run on m_written, then numbers the one file. The list host offers the same two steps
// separately through startRun and numberPdfFile.
void Window1::do_Number_pdf_file(const QString &path)
{
    startStampingRun();
    numberFileOfRun(path);
}

void Window1::startStampingRun()
{
    m_written.startRun();
}

// Passes the engine the path, a fresh snapshot, the window callbacks it may need during the stamp,
// and m_written. It then shows the result and reports it to the observer.
void Window1::numberFileOfRun(const QString &path)
{
    StampRunCalls calls;
    // Opens the folder dialog and then reads back whatever destination it left in the settings.
    calls.chooseFolder = [this] {
        do_choose_Folder();
        return programValues().StampSettings.dest_folder;
    };
    calls.focusSizeField = [this](int index) { focusSizeField(index); };
    calls.showPageList = [this](const QString &expanded) {
        TextField1->setText(expanded);
    };
    // The quillet:: prefix is required: unqualified, name lookup would find the member
    // do_Number_pdf_file first.
    const StampRunResult result =
        quillet::do_Number_pdf_file(path, stampRunInput(), calls, m_platform, m_written);
    showRunResult(result);
    // Called for every outcome, with whether this file was stamped and the result's written value.
    if (m_runObserver)
        m_runObserver(path, result.outcome == StampRunResult::Outcome::Stamped, result.written);
}

void Window1::focusSizeField(int index)
{
    // SizeTF may give null, and then nothing is focused.
    if (ControlSetField *field = SizeTF(index)) {
        field->setFocus();
        field->setSelection(0, kSizeSelectionLength);
    }
}

// fl_zero and fl_split_pieces are taken from every result; the number, text, preview and list
// change only for a stamped file.
void Window1::showRunResult(const StampRunResult &result)
{
    fl_zero = result.fl_zero;
    if (result.fl_split_pieces)
        programValues().fl_split_pieces = *result.fl_split_pieces;
    if (result.outcome != StampRunResult::Outcome::Stamped)
        return;
    if (result.nextNumber)
        DataTF(0)->setText(*result.nextNumber);
    Label10->setText(result.resultText);
    // A request, not a paint now: it joins any paint already asked for.
    Canvas1->update();
    // The same line is appended to the stored pieces list and sent to the list window.
    programValues().list_of_pieces += result.listLine;
    Window_list::showNewPiece(result.listLine);
}

void Window1::Event_DropObject(const QStringList &paths)
{
    // Zero or one path goes straight to a single-file run; value(0) yields an empty string rather
    // than failing on an empty list.
    if (paths.size() <= 1) {
        do_Number_pdf_file(paths.value(0));
        return;
    }
    // A child of the window: the list's calls never outlive it.
    List_to_stamp::openForFiles(paths, listToStampHost(), this);
}

bool Window1::_FileOpen_Action()
{
    // Returns true whether or not files were chosen; an empty choice does nothing.
    const QStringList files = m_platform.openFiles(pdf_type().nameFilter(), true);
    if (!files.isEmpty())
        Event_DropObject(files);
    return true;
}

namespace {

// The local PDF files a drag carries, in its order.
QStringList droppedPdfFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    // Only local files count. The test is on the file name alone, so a file's content is not
    // examined here.
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (pdf_type().matches(QFileInfo(path).fileName()))
            files.append(path);
    }
    return files;
}

} // namespace

void Window1::dragEnterEvent(QDragEnterEvent *event)
{
    // Enter and move both filter, so a drag carrying no PDF is refused while it is still over the
    // window.
    if (!droppedPdfFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void Window1::dragMoveEvent(QDragMoveEvent *event)
{
    if (!droppedPdfFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void Window1::dropEvent(QDropEvent *event)
{
    // The drop is filtered again, so non-PDF items among PDF ones are left out without notice.
    const QStringList files = droppedPdfFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Event_DropObject(files);
}
