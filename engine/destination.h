#pragma once

#include "core/file_names.h"
#include "engine/placing.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillet {

class Platform;
struct StampSettings;

// The write test for a file at `path`: the test of `path`'s folder
// (testFolderWritable), never under `path` itself, which another program may
// take meanwhile; an existing file of that name is left alone. On failure
// shows "Error : " (localised), the system's error number, a blank and the
// system's message, and returns false; a file it created is always deleted
// again.
bool test_OutputFile(const QString &path, Platform &platform);

// The write test on a new test file in `folder` (see kWriteTestFileName).
// Shows the write test's message and returns false when the folder cannot
// be written.
bool testFolderWritable(const QString &folder, Platform &platform);
// The same with the test-file names given by `nextName`, one per attempt:
// a name that is taken (by another program's test, or any file) is left
// alone and the next one tried, kNameAttempts times at most. `afterMade`
// (tests) is called as soon as a test file is made.
bool testFolderWritable(const QString &folder, Platform &platform,
                        const std::function<QString()> &nextName,
                        const std::function<void()> &afterMade = {});

// The same for a probe file's path ("folder/WQ_test_file.pdf", as the
// stamp-data reader names it): the test runs in the probe's folder, under a
// random variant of the probe's name; an existing probe is left alone.
bool testWriteProbe(const QString &probePath, Platform &platform);

// The folder's name as the user knows it (its last path element; the whole
// path for a root).
QString folderDisplayName(const QString &folder);

// Asks for the destination folder until a writable one is chosen or the
// dialog is cancelled. Every answer becomes `dest_folder` at once (empty when
// cancelled). `showDestination` receives the destination label's new text:
// the folder's display name, or "Select a folder" (localised) after a cancel,
// which also beeps twice. A folder that fails the write test gives the write
// test's message, two beeps and "Unable to write a file : Choose another
// folder!", then the dialog again.
void do_choose_Folder(QString &dest_folder, const std::function<void(const QString &)> &showDestination,
                      Platform &platform);

// What the output naming reads of the settings and of the main window.
struct OutputNaming
{
    QString name_template;
    bool fl_add = true;
    QString dest_folder; // empty: no destination
    bool fl_list_of_files = false;
    bool fl_delete_FXC = false;
    std::int64_t nb_cara_todel = 2;
};

OutputNaming outputNaming(const StampSettings &settings, bool fl_list_of_files, bool fl_delete_FXC,
                          std::int64_t nb_cara_todel);

// The source's file name as the output naming uses it: less nb_cara_todel
// leading characters in a list run that asks for it.
QString outputBaseName(const QString &sourcePath, const OutputNaming &naming);

// Message shown, after two beeps, when the output would be the source file.
QString sourceIsOutputMessage(const QString &path);

// Message shown when a name of the output of `sourcePath` (the stamped
// file, a piece, the pieces folder, a " (k)" name) cannot hold its number
// whole: the output is refused.
QString numberTooLongMessage(const QString &sourcePath);

// The output file chosen for a source.
struct OutputFile
{
    QString file; // its absolute path
    QString name; // its file name
    long long counter = 1; // 1: the name wanted; k: its " (k)"
    // The name it could not have (something it may not replace had it);
    // empty when it has that name.
    QString wantedName;
    // The older file the stamped copy may replace; none when the name was
    // free: the write claims a free name without replacing, and replaces
    // only that file.
    std::optional<FileIdentity> replaceable;
    // The number as the name shows it, which no " (k)" counter may cut
    // into; none when the name holds no number.
    QStringList numbers;
};

// Chooses the output file for `sourcePath` and proves that it can be written.
// The name is the source's name (less nb_cara_todel leading characters in a
// list run that asks for it; a negative count removes none), or the pattern
// name (do_NewName) when fl_add is set or the source's name is taken in the
// destination. An existing file of that name is neither opened nor deleted:
// the stamped copy must replace it atomically once it is complete.
//
// One look at a name decides everything about it. A link there is never
// written through, nor is a FIFO, socket or device replaced, nor a file that
// `written` finds this run's, another running program's, or unknown (the
// other processes cannot be known): the output then takes the next usable
// name (freeNameIn), where this run's search for the same name ended last.
// Without `written`, no file counts as this session's.
// None when nothing was written and the user has been told why:
// - no destination, or a name that names no file (empty, "." or ".."): two
//   beeps, "Error : Nil value";
// - the output would be the source file itself: two beeps,
//   sourceIsOutputMessage;
// - the pattern name cannot hold the number whole (numberFitsFileName),
//   nor can a " (k)" name: numberTooLongMessage;
// - the older file to replace is read-only, the folder cannot be written
//   or looked into, or a folder has the output's name: the write test's
//   message, or the system's.
std::optional<OutputFile> create_outputfile(const QString &sourcePath, const QString &number,
                                            const OutputNaming &naming, Platform &platform,
                                            WrittenFiles *written = nullptr);

} // namespace quillet
