#pragma once

#include "core/atomic_file.h"
#include "core/file_names.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillet {

class Platform;
struct StampSettings;

// How many test-file names are tried while another test holds the name.
inline constexpr int kWriteTestAttempts = 16;

// `like`'s name with a random part before its extension: "stem-RANDOM.ext".
QString randomVariantName(const QString &like);

// The files and folders that one drop or list run has put in the
// destination, under their final names, so that a later file of the same
// run never replaces an earlier one. Whoever loops over the files owns it; a
// run of one file has its own.
class RunMemory
{
public:
    void remember(const QString &path);
    // True when `path` names an entry this run put there that is still there.
    bool wrote(const QString &path) const;

private:
    static QString key(const QString &path);
    QSet<QString> m_paths;
};

// How freeNameIn counts: "stem (2).ext" or "stem-2.ext".
enum class CounterStyle { Parenthesised, Dashed };

// The name under which `name` can be created in `folder` without replacing
// anything, nor writing through a link: `name` itself when no file, folder
// or link has it, else "stem (2).ext", "stem (3).ext"... or, dashed,
// "stem-2.ext"... (a folder name gets the counter at its end). The stem
// gives way where the counter would pass the file-name limit. Never fails.
QString freeNameIn(const QString &folder, const QString &name, bool isFolder,
                   CounterStyle style = CounterStyle::Parenthesised);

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
// alone and the next one tried, kWriteTestAttempts times at most.
bool testFolderWritable(const QString &folder, Platform &platform,
                        const std::function<QString()> &nextName);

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

// True when both paths name one existing file on disk, also through links,
// hard links and differently spelt paths. False when either does not exist.
bool isSameFile(const QString &a, const QString &b);

// Message shown, after two beeps, when the output would be the source file.
QString sourceIsOutputMessage(const QString &path);

// True when the regular file at `path` may be another program's work in
// progress, so not an earlier run's file to replace: this process did not
// write it, and either another program made or changed it since this one
// began (its status change is not earlier than programStart(); the change
// time, since no program can set it back), or another Quillet wrote it that
// is still running, or that ran beside this one (writers::).
bool appearedWhileRunning(const QString &path);

// Chooses the output file for `sourcePath` and proves that it can be written.
// The name is the source's name (less nb_cara_todel leading characters in a
// list run that asks for it; a negative count removes none), or the pattern
// name (do_NewName) when fl_add is set or the source's name is taken in the
// destination. On true, `file` is the output's absolute path and `name` its
// file name. An existing file of that name is neither opened nor deleted: the
// stamped copy must replace it atomically once it is complete. A link of
// that name is never written through, and neither a file that `memory` says
// this run wrote nor one that appearedWhileRunning is replaced: the output
// then takes the free name (freeNameIn), and `wantedName`, when given,
// receives the name it could not have (it is emptied otherwise).
// `replaceable`, when given, receives the identity of the older file that
// the stamped copy may replace, none when the name was free: the write
// claims a free name without replacing, and replaces only that file.
// On false nothing was written and the user has been told why:
// - no destination, or a name that names no file (empty, "." or ".."): two
//   beeps, "Error : Nil value";
// - the output would be the source file itself: two beeps,
//   sourceIsOutputMessage;
// - the folder cannot be written, or a folder has the output's name: the
//   write test's message.
bool create_outputfile(QString &file, QString &name, const QString &sourcePath, const QString &number,
                       const OutputNaming &naming, Platform &platform,
                       const RunMemory *memory = nullptr, QString *wantedName = nullptr,
                       std::optional<FileIdentity> *replaceable = nullptr);

} // namespace quillet
