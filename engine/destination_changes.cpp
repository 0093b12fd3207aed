#include "engine/destination_changes.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quillet {

namespace {

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Removes the folder at `path` when it is empty and still the folder
// `identity`. An empty folder swapped in between the look and the removal
// would go instead; with nothing in it, nothing is lost.
void removeFolderIfStill(const QString &path, const FileIdentity &identity)
{
    const EntryLook look = lookAt(path);
    if (look.kind == EntryLook::Kind::Folder && look.identity == identity)
        ::unlinkat(AT_FDCWD, QFile::encodeName(path).constData(), AT_REMOVEDIR);
}

} // namespace

DestinationChanges::Entry *DestinationChanges::find(const QString &path)
{
    const QString key = absolute(path);
    // The newest entry of that name: an older one may have been renamed away
    // and the name used again.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        if (it->path == key)
            return &*it;
    return nullptr;
}

void DestinationChanges::add(const QString &path, Kind kind, const std::optional<FileIdentity> &identity,
                             std::shared_ptr<const FileHandle> handle)
{
    if (handle && (!handle->valid() || !identity))
        handle.reset();
    if (handle)
        ++m_handles;
    m_entries.push_back(Entry{absolute(path), kind, identity, false, std::move(handle)});
}

bool DestinationChanges::roomForHandle() const
{
    // A quarter of the limit: the program's own files, the fonts and the
    // document being read need the rest.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlim_t share = limit.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_cur / 4;
    return m_handles < share;
}

std::optional<FileIdentity> DestinationChanges::identityNow(const Entry &entry) const
{
    if (!entry.identity)
        return std::nullopt;
    if (!entry.handle)
        return entry.identity;
    // The file the handle holds is the run's whatever its name; its inode
    // number cannot change while it is held.
    const std::optional<FileIdentity> now = identityOfOpenFile(entry.handle->get());
    if (!now)
        return entry.identity;
    return m_renumber ? m_renumber(*now) : *now;
}

bool DestinationChanges::stillThere(const Entry &entry) const
{
    const std::optional<FileIdentity> identity = identityNow(entry);
    EntryLook look = lookAt(entry.path);
    if (m_renumber && look.kind != EntryLook::Kind::Missing && look.kind != EntryLook::Kind::Unreadable)
        look.identity = m_renumber(look.identity);
    return identity && look.kind != EntryLook::Kind::Missing && look.identity == *identity;
}

void DestinationChanges::madeFile(const QString &path, const std::optional<FileIdentity> &identity,
                                  std::shared_ptr<const FileHandle> handle)
{
    add(path, Kind::NewFile, identity, std::move(handle));
}

void DestinationChanges::replacedOlderFile(const QString &path, const std::optional<FileIdentity> &identity,
                                           std::shared_ptr<const FileHandle> handle)
{
    add(path, Kind::ReplacingFile, identity, std::move(handle));
}

void DestinationChanges::madeFolder(const QString &path, const std::optional<FileIdentity> &identity)
{
    add(path, Kind::Folder, identity);
}

void DestinationChanges::renamed(const QString &from, const QString &to, bool replacedOlder)
{
    Entry *entry = find(from);
    if (!entry)
        return;
    entry->path = absolute(to);
    // The older file is gone: the copy is all the user has of it.
    if (replacedOlder && entry->kind == Kind::NewFile)
        entry->kind = Kind::ReplacingFile;
}

bool DestinationChanges::keepOnFailure(const QString &path)
{
    Entry *entry = find(path);
    if (!entry || entry->kind == Kind::Folder || !stillThere(*entry))
        return false;
    entry->keep = true;
    return true;
}

DestinationChanges::Left DestinationChanges::undo(const FileSystemWays &ways)
{
    Left left;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!it->identity)
            continue;
        if (it->kind == Kind::Folder) {
            removeFolderIfStill(it->path, *it->identity);
        } else if (it->kind == Kind::NewFile && !it->keep) {
            // As the system shows it now, without the tests' renumbering.
            std::optional<FileIdentity> now;
            if (it->handle)
                now = identityOfOpenFile(it->handle->get());
            removeIfStill(it->path, now ? *now : *it->identity, ways);
        }
    }
    for (const Entry &entry : m_entries) {
        if (entry.kind == Kind::Folder || (entry.kind == Kind::NewFile && !entry.keep))
            continue;
        // A replacing copy someone has removed or replaced since is no
        // longer left.
        if (!entry.keep && !stillThere(entry))
            continue;
        left.files.append(entry.path);
        if (!entry.keep)
            left.replacingCopies.append(entry.path);
    }
    m_entries.clear();
    m_handles = 0;
    return left;
}

QStringList DestinationChanges::lost() const
{
    QStringList files;
    for (const Entry &entry : m_entries)
        if (entry.kind != Kind::Folder && !stillThere(entry))
            files.append(entry.path);
    return files;
}

QStringList DestinationChanges::commit(QStringList *gone)
{
    QStringList files;
    // Only what is still the run's: another program's file that took the
    // name since is not reported as written.
    for (const Entry &entry : m_entries) {
        if (entry.kind == Kind::Folder)
            continue;
        if (stillThere(entry))
            files.append(entry.path);
        else if (gone)
            gone->append(entry.path);
    }
    m_entries.clear();
    m_handles = 0;
    return files;
}

} // namespace quillet
