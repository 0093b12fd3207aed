#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace quillet {

class Platform;
struct StampSettings;

// The name of the file that proves a folder writable. When a file of that
// name is already there it is left alone and a free variant is used.
inline constexpr char kWriteTestFileName[] = "WQ_test_file.pdf";

// `name` when no file, folder or link of that name is in `folder`, else the
// first free "stem-2.ext", "stem-3.ext"... Never fails.
QString unusedFileName(const QString &folder, const QString &name);

// The write test: creates `path` as a new file, writes one line
// ("Test write file - Quillet" and the line ending) and deletes it again.
// Never opens an existing file: when `path` exists the test fails. On
// failure shows "Error : " (localised), the system's error number, a blank
// and the system's message, and returns false; a file it created is always
// deleted again.
bool test_OutputFile(const QString &path, Platform &platform);

// The write test on a new test file in `folder` (see kWriteTestFileName).
// Shows the write test's message and returns false when the folder cannot
// be written.
bool testFolderWritable(const QString &folder, Platform &platform);

// The same for a probe file's path ("folder/WQ_test_file.pdf", as the
// stamp-data reader names it): the test runs in the probe's folder, under the
// probe's name when it is free, else under a free variant; an existing probe
// is left alone.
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

// True when both paths name one existing file on disk, also through links,
// hard links and differently spelt paths. False when either does not exist.
bool isSameFile(const QString &a, const QString &b);

// Message shown, after two beeps, when the output would be the source file.
QString sourceIsOutputMessage(const QString &path);

// Chooses the output file for `sourcePath` and proves that it can be written.
// The name is the source's name (less nb_cara_todel leading characters in a
// list run that asks for it; a negative count removes none), or the pattern
// name (do_NewName) when fl_add is set or the source's name is taken in the
// destination. On true, `file` is the output's absolute path and `name` its
// file name. An existing file of that name is neither opened nor deleted: the
// stamped copy must replace it atomically once it is complete.
// On false nothing was written and the user has been told why:
// - no destination, or a name that names no file (empty, "." or ".."): two
//   beeps, "Error : Nil value";
// - the output would be the source file itself: two beeps,
//   sourceIsOutputMessage;
// - the folder cannot be written, or a folder has the output's name: the
//   write test's message.
bool create_outputfile(QString &file, QString &name, const QString &sourcePath, const QString &number,
                       const OutputNaming &naming, Platform &platform);

} // namespace quillet
