// The stamping road of the main window: drops and the File command bring
// PDF files in, the engine's run stamps and finishes each of them, reading
// and writing the window through a small host.

#include "ui/main_window/window1.h"

#include "core/file_types.h"
#include "core/stamp_settings.h"
#include "engine/run_pdf.h"
#include "engine/stamping_run.h"
#include "platform/platform.h"
#include "ui/canvas.h"
#include "ui/dialogs/list_to_stamp.h"
#include "ui/dialogs/list_to_stamp_host.h"
#include "ui/dialogs/window_list.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <limits>

using namespace quillet;

// What the run and the files-to-stamp lists read and write of the window.
class Window1::StampingHost final : public QObject, public quillet::StampingHost
{
public:
    explicit StampingHost(Window1 &window)
        : QObject(&window)
        , w(window)
        , listHost(window, [&window](const QString &path, RunMemory &memory) {
            window.do_Number_pdf_file(path, memory);
        })
    {
    }

    Platform &platform() override { return w.m_platform; }
    QString numberText() const override { return w.DataTF(0)->text(); }
    void setNumberText(const QString &text) override { w.DataTF(0)->setText(text); }
    bool pageListChecked() const override { return w.CB_que_pages->isChecked(); }
    QString pageListText() const override { return w.TextField1->text(); }
    void setPageListText(const QString &text) override
    {
        // An expanded list can be far longer than a line edit keeps by
        // default; cut short, it would name other pages.
        w.TextField1->setMaxLength(std::numeric_limits<int>::max());
        w.TextField1->setText(text);
    }
    bool allPagesChecked() const override { return w.CB_all_pages->isChecked(); }
    bool incrementChecked() const override { return w.CB_increment->isChecked(); }
    QString patternText() const override { return w.TextField2->text(); }
    void setResultText(const QString &text) override { w.Label10->setText(text); }
    // A request, not a paint now: it joins any paint already asked for, and
    // the run goes on without waiting for the preview.
    void repaintPreview() override { w.Canvas1->update(); }
    void showListOfPieces() override { Window_list::showListOfPieces(); }
    double hTampon() const override { return w.calcul_h_tamponPDF(); }
    std::int64_t idxLineMax() const override { return programValues().idx_line_max; }
    StampFieldTexts dataTexts() const override
    {
        StampFieldTexts texts;
        for (int i = 0; i < 7; ++i)
            texts[std::size_t(i)] = w.DataTF(i)->text();
        return texts;
    }
    StampFieldTexts sizeTexts() const override
    {
        StampFieldTexts texts;
        for (int i = 0; i < 7; ++i)
            texts[std::size_t(i)] = w.SizeTF(i)->text();
        return texts;
    }
    void focusSizeField(int index) override
    {
        if (ControlSetField *field = w.SizeTF(index)) {
            field->setFocus();
            field->setSelection(0, kSizeSelectionLength);
        }
    }
    void chooseFolder() override
    {
        if (w.m_folderChooser)
            w.m_folderChooser();
        else
            w.do_choose_Folder();
    }
    bool &flZero() override { return w.fl_zero; }
    bool listOfFiles() const override { return w.fl_list_of_files; }
    bool deleteFXC() const override { return w.fl_delete_FXC; }
    std::int64_t nbCaraTodel() const override { return w.nb_cara_todel; }

    Window1 &w;
    // The files-to-stamp lists hold on to it; it lives as long as the window.
    ListToStampHostOf<Window1> listHost;
};

Window1::StampingRoadSetUp::StampingRoadSetUp(Window1 &window)
{
    window.m_stampingHost = new StampingHost(window);
    window.setAcceptDrops(true);
    window.createListWindow();
}

void Window1::createListWindow()
{
    if (Window_list::shared())
        return;
    auto *list = new Window_list(m_platform, this);
    list->hide();
    programValues().win_list = list;
    connect(list, &QObject::destroyed, [list] {
        if (programValues().win_list == list)
            programValues().win_list = nullptr;
    });
}

void Window1::setRunObserver(RunObserver observer)
{
    m_runObserver = std::move(observer);
}

void Window1::init_pdf(DynaPDFMBS &pdf)
{
    quillet::init_pdf(pdf);
}

void Window1::do_Number_pdf_file(const QString &path)
{
    RunMemory memory;
    do_Number_pdf_file(path, memory);
}

void Window1::do_Number_pdf_file(const QString &path, RunMemory &memory)
{
    const StampRunResult result = quillet::do_Number_pdf_file(path, *m_stampingHost, memory);
    if (m_runObserver)
        m_runObserver(path, result.outcome == StampRunResult::Outcome::Stamped, result.written);
}

void Window1::Event_DropObject(const QStringList &paths)
{
    if (paths.size() <= 1) {
        do_Number_pdf_file(paths.value(0));
        return;
    }
    List_to_stamp::openForFiles(paths, m_stampingHost->listHost, this);
}

bool Window1::_FileOpen_Action()
{
    const QStringList files = m_platform.openFiles(pdf_type().nameFilter(), true);
    if (files.isEmpty())
        return true;
    if (files.size() <= 1)
        do_Number_pdf_file(files.first());
    else
        List_to_stamp::openForFiles(files, m_stampingHost->listHost, this);
    return true;
}

namespace {

// The local PDF files a drag carries, in its order.
QStringList droppedPdfFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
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
    const QStringList files = droppedPdfFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Event_DropObject(files);
}
