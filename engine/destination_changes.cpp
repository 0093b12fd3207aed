#include "engine/destination_changes.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quillet {

DestinationChanges::Entry *DestinationChanges::find(const QString &path)
{
    const QString key = QFileInfo(path).absoluteFilePath();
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
    m_entries.push_back(Entry{QFileInfo(path).absoluteFilePath(), kind, identity, false, std::move(handle)});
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

bool DestinationChanges::roomForHandle() const
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlim_t share = limit.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : limit.rlim_cur / 4;
    return m_handles < share;
}

void DestinationChanges::renamed(const QString &from, const QString &to, bool replacedOlder)
{
    Entry *entry = find(from);
    if (!entry)
        return;
    entry->path = QFileInfo(to).absoluteFilePath();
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

// Whether the entry is still at its path as the run left it. A file the
// record holds a handle on is known through it: its inode number cannot
// change while it is held.
bool DestinationChanges::stillThere(const Entry &entry) const
{
    if (!entry.identity)
        return false;
    const std::optional<FileIdentity> held =
        entry.handle ? identityOfOpenFile(entry.handle->get()) : std::nullopt;
    const EntryLook look = lookAt(entry.path);
    if (look.kind == EntryLook::Kind::Missing || look.kind == EntryLook::Kind::Unreadable)
        return false;
    return look.identity == held.value_or(*entry.identity);
}

DestinationChanges::Left DestinationChanges::undo(const FileSystemWays &ways)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (!it->identity)
            continue;
        if (it->kind == Kind::Folder) {
            // Only while empty and still the run's: an empty folder swapped
            // in between the look and the removal would go instead, and with
            // it nothing is lost.
            const EntryLook look = lookAt(it->path);
            if (look.kind == EntryLook::Kind::Folder && look.identity == *it->identity)
                ::unlinkat(AT_FDCWD, QFile::encodeName(it->path).constData(), AT_REMOVEDIR);
        } else if (it->kind == Kind::NewFile && !it->keep) {
            // As its handle shows it now: the number recorded may have gone.
            const std::optional<FileIdentity> held =
                it->handle ? identityOfOpenFile(it->handle->get()) : std::nullopt;
            removeIfStill(it->path, held.value_or(*it->identity), ways);
        }
    }
    Left left;
    for (const Entry &entry : m_entries) {
        if (entry.keep) {
            left.files.append(entry.path);
        } else if (entry.kind == Kind::ReplacingFile && stillThere(entry)) {
            left.files.append(entry.path);
            left.replacingCopies.append(entry.path);
        }
    }
    m_entries.clear();
    m_handles = 0;
    return left;
}

// The files still there as the run left them; `gone`, when given, receives
// the others: another program's file that has taken a name since is not the
// run's.
QStringList DestinationChanges::filesStillThere(QStringList *gone) const
{
    QStringList files;
    for (const Entry &entry : m_entries) {
        if (entry.kind == Kind::Folder)
            continue;
        if (stillThere(entry))
            files.append(entry.path);
        else if (gone)
            gone->append(entry.path);
    }
    return files;
}

QStringList DestinationChanges::lost() const
{
    QStringList gone;
    filesStillThere(&gone);
    return gone;
}

QStringList DestinationChanges::commit(QStringList *gone)
{
    const QStringList files = filesStillThere(gone);
    m_entries.clear();
    m_handles = 0;
    return files;
}

} // namespace quillet
