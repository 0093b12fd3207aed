#include "engine/destination_changes.h"

#include "engine/destination.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillet {

namespace {

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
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

void DestinationChanges::add(const QString &path, Kind kind)
{
    m_entries.push_back(Entry{absolute(path), kind, false});
}

void DestinationChanges::madeFile(const QString &path)
{
    add(path, Kind::NewFile);
}

void DestinationChanges::replacedOlderFile(const QString &path)
{
    add(path, Kind::ReplacingFile);
}

void DestinationChanges::madeFolder(const QString &path)
{
    add(path, Kind::Folder);
}

void DestinationChanges::renamed(const QString &from, const QString &to)
{
    if (Entry *entry = find(from))
        entry->path = absolute(to);
}

bool DestinationChanges::keepOnFailure(const QString &path)
{
    Entry *entry = find(path);
    if (!entry || entry->kind == Kind::Folder || !QFileInfo::exists(entry->path))
        return false;
    entry->keep = true;
    return true;
}

DestinationChanges::Left DestinationChanges::undo(RunMemory &memory)
{
    Left left;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->kind == Kind::Folder)
            QDir().rmdir(it->path);
        else if (it->kind == Kind::NewFile && !it->keep)
            QFile::remove(it->path);
    }
    for (const Entry &entry : m_entries) {
        if (entry.kind == Kind::Folder || (entry.kind == Kind::NewFile && !entry.keep))
            continue;
        // A replacing copy someone has removed since is no longer left.
        if (!entry.keep && !QFileInfo::exists(entry.path))
            continue;
        left.files.append(entry.path);
        if (!entry.keep)
            left.replacingCopies.append(entry.path);
    }
    for (const QString &file : std::as_const(left.files))
        memory.remember(file);
    m_entries.clear();
    return left;
}

QStringList DestinationChanges::commit(RunMemory &memory)
{
    QStringList files;
    for (const Entry &entry : m_entries) {
        memory.remember(entry.path);
        if (entry.kind != Kind::Folder && QFileInfo::exists(entry.path))
            files.append(entry.path);
    }
    m_entries.clear();
    return files;
}

} // namespace quillet
