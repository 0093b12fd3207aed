#pragma once

#include "engine/destination.h"
#include "engine/font_size_check.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace quillet {

class Platform;

// What the stamping run reads and writes of the main window, so that the run
// needs no widget. The main window implements it over its controls; tests
// give a fake. Every call is made on the user-interface thread, inside the
// run.
class StampingHost
{
public:
    virtual ~StampingHost();

    virtual Platform &platform() = 0;

    // The number field (DataTF index 0). Writing it is the proposal of the
    // next number.
    virtual QString numberText() const = 0;
    virtual void setNumberText(const QString &text) = 0;

    // The page-list check box (CB_que_pages) and the page-list field
    // (TextField1), which the run overwrites with the expanded list.
    virtual bool pageListChecked() const = 0;
    virtual QString pageListText() const = 0;
    virtual void setPageListText(const QString &text) = 0;

    // The displayed states of CB_all_pages and CB_increment.
    virtual bool allPagesChecked() const = 0;
    virtual bool incrementChecked() const = 0;

    // The file-name pattern as typed (TextField2).
    virtual QString patternText() const = 0;

    // The result text the preview shows (Label10), and the preview's repaint.
    virtual void setResultText(const QString &text) = 0;
    virtual void repaintPreview() = 0;

    // Puts list_of_pieces into the list window, shown or hidden.
    virtual void showListOfPieces() = 0;

    // The preview's last measurements: the stamp height (0 before the first
    // paint) and the widest kind-1 line.
    virtual double hTampon() const = 0;
    virtual std::int64_t idxLineMax() const = 0;

    // The seven stamp texts (DataTF) and size texts (SizeTF) as typed.
    virtual StampFieldTexts dataTexts() const = 0;
    virtual StampFieldTexts sizeTexts() const = 0;
    // Gives a size field the focus and selects its text (a zero size).
    virtual void focusSizeField(int index) = 0;

    // Asks the user for the destination folder (dest_folder may stay empty).
    virtual void chooseFolder() = 0;

    // The window's fl_zero, kept by the number increment alone.
    virtual bool &flZero() = 0;

    // fl_list_of_files, fl_delete_FXC and nb_cara_todel: a list run that
    // removes leading characters from the source names.
    virtual bool listOfFiles() const = 0;
    virtual bool deleteFXC() const = 0;
    virtual std::int64_t nbCaraTodel() const = 0;
};

// The working values of one run (one set per file; nothing kept between
// files).
struct StampRun
{
    int h = 0;
    QString current_number;
    QString last_number;
    QString source_file;
    QString output_file;
    QString output_name;
    int pageCount = 0;
    int lastPage = 0;
    std::uint32_t colour = 0;
    QStringList stamped_numbers;
    std::vector<int> stamped_pages;
    QString created_names;
    // Beyond the run's own values: every file and folder this run has put
    // in the destination (removed again when the file fails), and the notes
    // on names that were taken.
    QStringList written;
    QStringList createdFolders;
    QStringList notes;
    // The stamped file when it replaced an older file of the same name: kept
    // even when the finishing fails, since the older file is gone.
    QString replacedOlderFile;
    // Set when the finishing failed in a way that leaves the stamped file
    // whole under its first name: it is kept (the user has been told).
    bool keepStampedFile = false;
    // The number the output name was made from.
    QString name_number;
};

// How one run ended.
struct StampRunResult
{
    enum class Outcome {
        Stamped,    // written and counted: result text, list line, next number
        NotPdf,     // no file, or not of the PDF type: nothing done, nothing shown
        Stopped,    // an entry check refused (and told the user why)
        Failed,     // the import, a write or a rename failed (the user was told)
        Cancelled,  // the user answered cancel in the PDF library's error dialog
    };
    Outcome outcome = Outcome::Stopped;
    // The files kept in the destination (the stamped file under its final
    // name, then each piece), absolute paths of files that are there. Empty
    // unless Stamped.
    QStringList written;
};

// The fixed texts of the run that have no translation.
QString stampedWriteFailedMessage(const QString &path);
QString keptReplacingCopyMessage(const QString &path);
QString sourceUnreadableMessage(const QString &path);
QString unreadableNameMessage(const QString &path);

// The note of the result text for a name that was taken.
QString takenNote(const QString &wanted, const QString &used);

// True when `path` names no file because its name came from bytes that are
// not valid in the system's encoding: it does not exist, and it holds the
// replacement character or does not survive encoding and decoding.
bool hasUnreadableName(const QString &path);

// Stamps one source file (sourcePath empty: the item carried no file) with
// the settings of programValues() and the host's fields, then finishes it:
// pieces or range name, opening with the default application, the next
// number, the result text and the list line.
//
// Failure contract: a run that is not Stamped leaves nothing new in the
// destination (files it had written are removed again; a file of the same
// name that was there before is only replaced by a complete stamped copy,
// which then stays even when the finishing fails, and the user is told; so
// does the stamped file when only its pieces folder or its range name could
// not be made, under its first name), does not move the number and changes
// neither the result text nor the list of pieces. Every failure has been
// told to the user (by the library's error dialog, the entry checks, or a
// message of the run), except NotPdf, which is silent, and Cancelled, which
// the user chose. Never throws.
//
// `memory` holds what the earlier files of the same drop or list run wrote:
// none of it is replaced (the output takes a free name, and says so), and
// what this file leaves in the destination is added to it.
StampRunResult do_Number_pdf_file(const QString &sourcePath, StampingHost &host, RunMemory &memory);
// A run of one file.
StampRunResult do_Number_pdf_file(const QString &sourcePath, StampingHost &host);

// The range name of a one-member number: the output name with " to N"
// (localised "to") put before the first occurrence of sep_name, or before
// the extension when the name holds no sep_name. Made safe as a file name.
QString rangeName(const QString &outputName, const QString &sepName, const QString &lastNumber);

} // namespace quillet
