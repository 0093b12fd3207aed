#pragma once

#include <QString>

namespace quillet {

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
    // reports its own failures to the user and throws nothing.
    virtual void numberPdfFile(const QString &path) = 0;
};

} // namespace quillet
