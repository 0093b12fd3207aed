#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quillet {

class RunMemory;

// What one file's run has changed in the destination, recorded as each
// change happens, and what becomes of it when the run ends: on failure the
// run's own files and folders go again, newest first; on success they are
// what the run wrote. Paths are taken as given and kept absolute.
//
// Two kinds of file stay after a failure: a stamped copy that replaced an
// older file of the same name (the older file is gone, so the copy is all
// the user has of it), under whatever name it has by then; and a file the
// run asked to keep (keepOnFailure). Nothing the record does not hold is
// ever removed.
class DestinationChanges
{
public:
    // A file the run created under a name that was free.
    void madeFile(const QString &path);
    // A complete file of the run took the place of an older file of the
    // same name.
    void replacedOlderFile(const QString &path);
    // The run gave its entry `from` the name `to`. A rename of an entry the
    // record does not hold changes nothing in it.
    void renamed(const QString &from, const QString &to);
    // A folder the run created.
    void madeFolder(const QString &path);
    // The run's file at `path` stays whole under this name even when the run
    // fails (the user is told so). False, and nothing kept, when the record
    // holds no file there or the file is gone.
    bool keepOnFailure(const QString &path);

    // What a failed run leaves in the destination.
    struct Left
    {
        // Every file that stays, in the order it was made; the run's memory
        // holds them.
        QStringList files;
        // Those that stay only because they replaced an older file, with no
        // keepOnFailure: the user has yet to hear of them.
        QStringList replacingCopies;
    };
    // The run failed: removes its files, then folders that are empty, newest
    // first, but for the two kinds that stay, which are remembered in
    // `memory`. Removals that fail are not retried; a folder another
    // program has put something in stays. Empties the record.
    Left undo(RunMemory &memory);

    // The run succeeded: remembers every file and folder of the record in
    // `memory`, and returns the files that are there, in the order they were
    // made. Empties the record.
    QStringList commit(RunMemory &memory);

private:
    enum class Kind { NewFile, ReplacingFile, Folder };
    struct Entry
    {
        QString path;
        Kind kind = Kind::NewFile;
        bool keep = false;
    };
    Entry *find(const QString &path);
    void add(const QString &path, Kind kind);

    std::vector<Entry> m_entries;
};

} // namespace quillet
