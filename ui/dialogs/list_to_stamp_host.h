#pragma once

#include <QString>

#include <functional>
#include <utility>

namespace quillet {

class RunMemory;

// What a files-to-stamp list reads and writes of the main window, so that the
// list does not depend on the window class. The main window implements it
// over its own properties (nb_cara_todel, fl_delete_FXC, x_LTS, y_LTS,
// h_LTS, fl_list_of_files) and its stamping run; it must outlive every list
// window it hands itself to.
class ListToStampHost
{
public:
    virtual ~ListToStampHost() = default;

    // nb_cara_todel and fl_delete_FXC: how many leading characters a list run
    // removes from the source names, and whether it does.
    virtual long long nbCaraTodel() const = 0;
    virtual void setNbCaraTodel(long long count) = 0;
    virtual bool deleteFXC() const = 0;
    virtual void setDeleteFXC(bool remove) = 0;

    // x_LTS, y_LTS, h_LTS: the remembered left, top and height of the list
    // window.
    virtual long long xLTS() const = 0;
    virtual long long yLTS() const = 0;
    virtual long long hLTS() const = 0;
    virtual void setLTSPlace(long long left, long long top, long long height) = 0;

    // fl_list_of_files: a list run is in progress.
    virtual void setListOfFiles(bool running) = 0;

    // do_Number_pdf_file on one file: returns when that file is done. It
    // reports its own failures to the user and throws nothing. `memory` is
    // the list run's, the same for each of its files.
    virtual void numberPdfFile(const QString &path, RunMemory &memory) = 0;
};

// The interface over any window whose public members are named after the
// properties (nb_cara_todel, fl_delete_FXC, x_LTS, y_LTS, h_LTS,
// fl_list_of_files), with the stamping run of one file given as a function.
// Keep it as long as the window: list windows hold on to it.
template <class Window>
class ListToStampHostOf final : public ListToStampHost
{
public:
    ListToStampHostOf(Window &window,
                      std::function<void(const QString &, RunMemory &)> numberPdfFile)
        : m_window(window)
        , m_numberPdfFile(std::move(numberPdfFile))
    {
    }

    long long nbCaraTodel() const override { return m_window.nb_cara_todel; }
    void setNbCaraTodel(long long count) override { m_window.nb_cara_todel = count; }
    bool deleteFXC() const override { return m_window.fl_delete_FXC; }
    void setDeleteFXC(bool remove) override { m_window.fl_delete_FXC = remove; }
    long long xLTS() const override { return m_window.x_LTS; }
    long long yLTS() const override { return m_window.y_LTS; }
    long long hLTS() const override { return m_window.h_LTS; }
    void setLTSPlace(long long left, long long top, long long height) override
    {
        m_window.x_LTS = left;
        m_window.y_LTS = top;
        m_window.h_LTS = height;
    }
    void setListOfFiles(bool running) override { m_window.fl_list_of_files = running; }
    void numberPdfFile(const QString &path, RunMemory &memory) override
    {
        if (m_numberPdfFile)
            m_numberPdfFile(path, memory);
    }

private:
    Window &m_window;
    std::function<void(const QString &, RunMemory &)> m_numberPdfFile;
};

} // namespace quillet
