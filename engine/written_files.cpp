/*
 * Records which run of the session wrote each output, keyed by file identity, along with the
 * absolute names the current run gave its files, and decides what an output may do to a regular
 * file found at its name. When a RunningWriters is attached, each noted or named file is also
 * reported there, and find consults it for files this session did not write. startRun advances the
 * run number that noteWritten stores and find compares.
 */
#include "engine/written_files.h"

#include "core/running_writers.h"

#include <QFile>
#include <QFileInfo>

namespace quillet {

WrittenFiles::Key WrittenFiles::key(const FileIdentity &identity)
{
    // Device, inode and birth time together: the same inode number with another birth time is
    // another file.
    return {identity.device, identity.inode, identity.bornSeconds, identity.bornNanoseconds};
}

void WrittenFiles::noteWritten(const FileIdentity &identity)
{
    m_runOf[key(identity)] = m_run;
    if (m_others)
        m_others->noteCommitted(identity);
}

void WrittenFiles::noteNamed(const FileIdentity &identity, const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_runNames.insert(absolute);
    if (m_others)
        m_others->noteNamed(identity, QFile::encodeName(absolute));
}

long long WrittenFiles::searchFrom(const QString &key) const
{
    const auto it = m_searchEnds.find(key);
    // Gives 2 when this run has not yet searched after this key.
    return it == m_searchEnds.end() ? 2 : it->second;
}

bool WrittenFiles::wroteInEarlierRun(const FileIdentity &identity) const
{
    const auto it = m_runOf.find(key(identity));
    return it != m_runOf.end() && it->second != m_run;
}

void WrittenFiles::beginSearch() const
{
    if (m_others)
        m_others->beginSearch();
}

WrittenFiles::Finding WrittenFiles::find(const FileIdentity &identity, const QString &path) const
{
    const QString absolute = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    // The session's own record decides first: this run's file is kept, and an earlier run's file
    // may be replaced.
    if (const auto it = m_runOf.find(key(identity)); it != m_runOf.end())
        return it->second == m_run ? Finding::ThisRunsFile : Finding::EarlierFile;
    // A name this run gave counts as its file even when the inode number changed since.
    if (!absolute.isEmpty() && m_runNames.count(absolute) != 0)
        return Finding::ThisRunsFile;
    if (!m_others)
        return Finding::EarlierFile;
    // Returned when the other processes' lists cannot be read, so the file is kept rather than
    // replaced.
    if (!m_others->available())
        return Finding::UnknownFile;
    if (m_others->writtenByAnother(identity, QFile::encodeName(absolute)))
        return Finding::AnotherProgramsFile;
    return Finding::EarlierFile;
}

} // namespace quillet
