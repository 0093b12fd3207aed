#pragma once

// What the stamping run and the finishing of a stamped file share: the
// run's input, its calls into the window, its working values and its
// result, and the messages both give.

#include "core/file_identity.h"
#include "core/stamp_settings.h"
#include "engine/destination_changes.h"
#include "engine/document_number.h"
#include "engine/font_size_check.h"
#include "engine/stamp_drawing.h"
#include "engine/placing.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillet {

// What the stamping run reads of the main window and of the program values,
// taken as one value when the run starts.
struct StampRunInput
{
    StampSettings settings;
    // fl_sub_number and sep_sub_number, as the number field's handler left
    // them.
    NumberForm form;
    // The number field (DataTF index 0).
    QString number;
    // The page-list check box (CB_que_pages) and the page-list field
    // (TextField1) as typed.
    bool pageListChecked = false;
    QString pageList;
    // The displayed states of CB_all_pages and CB_increment; the page loop
    // goes by fl_all_pages and fl_increment of the settings, the finishing
    // by these.
    bool allPagesChecked = false;
    bool incrementChecked = false;
    // The file-name pattern as typed (TextField2).
    QString pattern;
    // The preview's last measurements: the stamp height (0 before the first
    // paint) and the widest kind-1 line.
    double h_tampon = 0.0;
    std::int64_t idx_line_max = 0;
    // The seven stamp texts (DataTF) and size texts (SizeTF) as typed.
    StampFieldTexts data;
    StampFieldTexts sizes;
    // The window's memory of a leading zero, kept by the number increment.
    bool fl_zero = false;
    // A list run that removes leading characters from the source names.
    bool fl_list_of_files = false;
    bool fl_delete_FXC = false;
    std::int64_t nb_cara_todel = 2;
};

// The calls the run makes into the main window while it runs. Each may be
// left empty.
struct StampRunCalls
{
    // The entry checks: asks the user for the destination folder and returns
    // dest_folder as it then is (empty when none was chosen); gives a size
    // field the focus and selects its text (a zero size).
    std::function<QString()> chooseFolder;
    std::function<void(int index)> focusSizeField;
    // Shows the expanded page list in the page-list field. Called before the
    // stamping, so that the library's dialogs show it; it stays whatever
    // comes after.
    std::function<void(const QString &expanded)> showPageList;

    // Seams for tests, to change the file system at fixed points of the run:
    // the stamped pages are about to be written; the stamped file is
    // written and the finishing not begun; a piece is about to be written.
    std::function<void()> beforeWrite;
    std::function<void()> afterWrite;
    std::function<void(const QString &piece)> beforePieceWrite;
    // The stamped file was checked at its first name and is about to leave
    // it for the range name.
    std::function<void(const QString &first)> beforeRangeMove;
    // The range name was found free, or held by an older file, and is about
    // to be claimed.
    std::function<void(const QString &target)> beforeRangeRename;
    // The older file of the range name has just been swapped out of it and
    // is about to be removed.
    std::function<void(const QString &target)> afterRangeSwap;
    // The other moments of the claim of the range name (afterRangeSwap is
    // called with its `swapped`).
    MoveHooks rangeMoveHooks;
    // The pieces folder is made and still has its hidden name.
    std::function<void(const QString &hidden)> piecesFolderMade;
    // The run has just given an entry its name: the stamped file, a piece,
    // the range name, the pieces folder.
    std::function<void(const QString &path)> afterNamed;
    // The stamped file's creation time, which names the pieces folder; the
    // file system's when not set.
    std::function<QDateTime(const QString &file)> creationTime;
    // What the file system shows of each identity the run reads, of a name
    // or of a handle, in whichever layer (a file system that renumbers
    // files); as it is when not set.
    std::function<FileIdentity(const FileIdentity &)> renumbered;
    // The file system's ways of claiming and swapping names (tests pass
    // fewer, to run the fallbacks).
    FileSystemWays ways;
};

// The working values of one run (one set per file; nothing kept between
// files). What the window is told goes straight into the StampRunResult.
struct StampRun
{
    QString current_number;
    QString last_number;
    QString source_file;
    QString output_file;
    QString output_name;
    // The name the stamped file wanted, and the counter of the claim that
    // gave it its name (1: that name itself; k: its " (k)"). A name made
    // from it carries that counter, whatever its text shows.
    QString first_name;
    long long output_counter = 1;
    // The stamped file's, read from its own handle when it was written.
    std::optional<FileIdentity> output_identity;
    // A handle on the stamped file, open for reading from its write on: what
    // is read again of it (the pieces) is read through this, never by name.
    std::shared_ptr<const FileHandle> output_handle;
    int lastPage = 0;
    QStringList stamped_numbers;
    std::vector<int> stamped_pages;
    // What the run has changed in the destination, undone when the file
    // fails.
    DestinationChanges changes;
    // The session's record of the files it wrote, which each file the run
    // writes joins before its name shows it.
    WrittenFiles *written = nullptr;
    // The notes on names that were taken.
    QStringList notes;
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

    // What the window shows of the run, in this order.
    // fl_split_pieces for the program values: set once the run has read the
    // page list, whatever came after.
    std::optional<bool> fl_split_pieces;
    // The window's fl_zero as the run left it (also after a failure).
    bool fl_zero = false;
    // Only when Stamped: the next number for the number field (none when that
    // field was empty), the result text (Label10, then the preview's
    // repaint) and the line appended to list_of_pieces, with its line end
    // (then the list window shows the list).
    std::optional<QString> nextNumber;
    QString resultText;
    QString listLine;
};

// The fixed texts of the run that have no translation.
QString stampedWriteFailedMessage(const QString &path);
QString keptReplacingCopyMessage(const QString &path);
QString goneMessage(const QString &path);
QString sourceUnreadableMessage(const QString &path);
QString pageNotStampedMessage(const QString &path, int page);
QString unreadableNameMessage(const QString &path);
// "Nom : " name " --- Fichier : " path " --- Error : " the library's message:
// a new document could not be created on `path`.
QString createFailedMessage(const QString &name, const QString &path, const QString &error);

// The note of the result text for a name that was taken.
QString takenNote(const QString &wanted, const QString &used);

} // namespace quillet
