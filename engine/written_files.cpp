#include "engine/written_files.h"

#include "core/atomic_file.h"
#include "core/running_writers.h"

namespace quillet {

WrittenFiles::Key WrittenFiles::key(const FileIdentity &identity)
{
    return {identity.device, identity.inode, identity.bornSeconds, identity.bornNanoseconds};
}

void WrittenFiles::noteWritten(const FileIdentity &identity)
{
    m_runOf[key(identity)] = m_run;
    if (m_others)
        m_others->noteCommitted(identity);
}

long long WrittenFiles::searchFrom(const QString &key) const
{
    const auto it = m_searchEnds.find(key);
    return it == m_searchEnds.end() ? 2 : it->second;
}

void WrittenFiles::withdraw(const FileIdentity &identity)
{
    m_runOf.erase(key(identity));
    if (m_others)
        m_others->withdraw(identity);
}

void WrittenFiles::recordCommitOf(AtomicFile &file)
{
    file.recordWith([this](const FileIdentity &identity) { noteWritten(identity); },
                    [this](const FileIdentity &identity) { withdraw(identity); });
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

WrittenFiles::Finding WrittenFiles::find(const FileIdentity &identity) const
{
    if (const auto it = m_runOf.find(key(identity)); it != m_runOf.end())
        return it->second == m_run ? Finding::ThisRunsFile : Finding::EarlierFile;
    if (!m_others)
        return Finding::EarlierFile;
    if (!m_others->available())
        return Finding::UnknownFile;
    if (m_others->writtenByAnother(identity))
        return Finding::AnotherProgramsFile;
    return Finding::EarlierFile;
}

} // namespace quillet
