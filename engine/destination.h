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

// The write test of `folder`: a new test file (a random variant of
// kWriteTestFileName) is made, written, closed and removed; a name that is
// taken is left alone and another tried, kNameAttempts times at most. On
// failure shows "Error : " (localised), the system's error number, a blank
// and its message, and returns false.
bool testFolderWritable(const QString &folder, Platform &platform);
// The same with the test files' names given by `nextName`; `afterMade`
// (tests) is called as soon as a test file is made.
bool testFolderWritable(const QString &folder, Platform &platform,
                        const std::function<QString()> &nextName,
                        const std::function<void()> &afterMade = {});

// The write test for a file at `path`: the test of its folder, never under
// `path` itself, which another program may take meanwhile.
bool test_OutputFile(const QString &path, Platform &platform);

// The same for a probe file ("folder/WQ_test_file.pdf", as the stamp-data
// reader names it): the test runs under random variants of the probe's name.
bool testWriteProbe(const QString &probePath, Platform &platform);

// The folder's name as the user knows it: its last path element, or the
// whole path for a root.
QString folderDisplayName(const QString &folder);

// Asks for the destination folder until a writable one is chosen or the
// dialog is cancelled; every answer becomes `dest_folder` at once (empty when
// cancelled). `showDestination` receives the destination label's new text:
// the folder's display name, or "Select a folder" (localised) after a cancel,
// which also beeps twice. A folder that fails the write test gives its
// message, two beeps and "Unable to write a file : Choose another folder!",
// then the dialog again.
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
// leading characters (none when negative) in a list run that asks for it.
QString outputBaseName(const QString &sourcePath, const OutputNaming &naming);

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
    // The name it could not have; empty when it has that name.
    QString wantedName;
    // The older file the stamped copy may replace, and only that one; none
    // when the name was free.
    std::optional<FileIdentity> replaceable;
    // The number as the name shows it, which no " (k)" counter may cut
    // into; none when the name holds no number.
    QStringList numbers;
};

// Chooses the output file for `sourcePath` and proves that its folder can be
// written. The name is the source's (outputBaseName), or the pattern name
// (do_NewName) when fl_add is set or the source's name is taken. One look
// decides what the name may do (decideName); a name to pass over gives way
// to the next usable one (freeNameIn). An older file is never opened here:
// the stamped copy replaces it once complete. Without `written`, no file
// counts as this session's. None when the user has been told why not:
// - no destination, or a name that names no file (empty, "." or ".."): two
//   beeps, "Error : Nil value";
// - the output would be the source file itself: two beeps and a message;
// - the pattern name, or a " (k)" name, cannot hold the number whole:
//   numberTooLongMessage;
// - a folder has the output's name, the older file is read-only, or the
//   folder cannot be written or looked into: the system's error.
std::optional<OutputFile> create_outputfile(const QString &sourcePath, const QString &number,
                                            const OutputNaming &naming, Platform &platform,
                                            WrittenFiles *written = nullptr);

} // namespace quillet
