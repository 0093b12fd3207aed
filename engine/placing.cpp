#include "engine/placing.h"

#include "core/folded_name.h"
#include "core/output_mark.h"
#include "core/running_writers.h"
#include "engine/output_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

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

void WrittenFiles::noteNamed(const FileIdentity &identity, const QString &path)
{
    const QByteArray absolute = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    m_runNames.insert(foldedName(absolute));
    if (m_others)
        m_others->noteNamed(identity, absolute);
}

void WrittenFiles::markAsOutput(AtomicFile &file) const
{
    if (m_marks)
        quillet::markAsOutput(file);
}

long long WrittenFiles::searchFrom(const QString &key) const
{
    const auto it = m_searchEnds.find(key);
    return it == m_searchEnds.end() ? 2 : it->second;
}

bool WrittenFiles::earlierOutput(const FileIdentity &identity, const QString &path) const
{
    if (const auto it = m_runOf.find(key(identity)); it != m_runOf.end())
        return it->second != m_run;
    // Another session's output: its mark says the program wrote it, the
    // lists that no running Quillet holds it. A marked file of a program
    // that runs may be its work in progress.
    if (!m_marks || !m_others || path.isEmpty() || find(identity, path) != Finding::EarlierFile)
        return false;
    return markedAsOutput(AT_FDCWD, QFile::encodeName(path).constData(), identity);
}

void WrittenFiles::beginSearch() const
{
    if (m_others)
        m_others->beginSearch();
}

WrittenFiles::Finding WrittenFiles::find(const FileIdentity &identity, const QString &path) const
{
    const QByteArray absolute =
        path.isEmpty() ? QByteArray() : QFile::encodeName(QFileInfo(path).absoluteFilePath());
    if (const auto it = m_runOf.find(key(identity)); it != m_runOf.end())
        return it->second == m_run ? Finding::ThisRunsFile : Finding::EarlierFile;
    // A match keeps the file: names meet in any letter case.
    if (!absolute.isEmpty() && m_runNames.count(foldedName(absolute)) != 0)
        return Finding::ThisRunsFile;
    if (!m_others)
        return Finding::EarlierFile;
    if (!m_others->available())
        return Finding::UnknownFile;
    if (m_others->writtenByAnother(identity, absolute))
        return Finding::AnotherProgramsFile;
    return Finding::EarlierFile;
}

namespace {

// The source's identity, links followed: the output must not be the source
// under any name.
std::optional<FileIdentity> sourceIdentity(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = std::uint64_t(st.st_dev);
    identity.inode = std::uint64_t(st.st_ino);
    return identity;
}

} // namespace

NameRule outputNameRule(Placed placed, const QString &sourcePath, const WrittenFiles *written,
                        const QStringList &numbers)
{
    return NameRule{placed, written, sourceIdentity(sourcePath), numbers};
}

NameDecision decideName(const EntryLook &look, const QString &path, long long counter, const NameRule &rule)
{
    using Kind = EntryLook::Kind;
    const bool ownName = rule.placed == Placed::Output && counter <= 1;
    const auto refuseOrPass = [ownName](int error) {
        return ownName ? NameDecision{NameUse::Refuse, error} : NameDecision{NameUse::PassOver};
    };
    if (look.kind == Kind::Missing)
        return {NameUse::Free};
    if (look.kind == Kind::Unreadable)
        return ownName ? NameDecision{NameUse::Refuse, look.error} : NameDecision{NameUse::Free};
    if (look.kind == Kind::Folder)
        return refuseOrPass(EISDIR);
    const bool replaces = rule.placed == Placed::Output || rule.placed == Placed::Range;
    if (look.kind != Kind::File || !replaces || !rule.written)
        return {NameUse::PassOver};
    if (rule.source && rule.source->sameInode(look.identity))
        return refuseOrPass(0);
    // Only this program gives " (k)" names: a file there that it does not
    // know it wrote is the user's, whoever else may be asked.
    const bool earlier = counter > 1 ? rule.written->earlierOutput(look.identity, path)
                                     : rule.written->find(look.identity, path) == WrittenFiles::Finding::EarlierFile;
    if (!earlier)
        return {NameUse::PassOver};
    // A file its owner made read-only is not replaced (the writer refuses it).
    if ((look.mode & S_IWUSR) == 0)
        return refuseOrPass(EACCES);
    return {NameUse::Replace};
}

QString randomVariantName(const QString &like)
{
    const qsizetype dot = like.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? like.left(dot) : like;
    const QString extension = dot > 0 ? like.mid(dot) : QString();
    QRandomGenerator *random = QRandomGenerator::system();
    const QString part = QString::number(random->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    return stem + QLatin1Char('-') + part + extension;
}

QString countedName(const QString &name, long long counter, const NameRule &rule)
{
    if (counter <= 1)
        return name;
    const qsizetype extension = rule.placed == Placed::PiecesFolder ? 0 : extensionLength(name);
    const QString stem = name.left(name.size() - extension);
    const QString ext = name.right(extension);
    const QString number = QStringLiteral(" (") + QString::number(counter) + QStringLiteral(")");
    const QString kept = cutToBytes(stem, kFileNameMaxBytes - fileNameBytes(number + ext));
    for (const QString &text : rule.numbers) {
        // A number that would lose its end: no name of this form can be
        // used; the whole one is refused.
        const qsizetype at = text.isEmpty() ? -1 : stem.lastIndexOf(text);
        if (at >= 0 && at + text.size() > kept.size())
            return stem + number + ext;
    }
    return kept + number + ext;
}

UsableName freeNameIn(const QString &folder, const QString &name, const NameRule &rule, long long from)
{
    if (rule.written)
        rule.written->beginSearch();
    const QDir dir(folder);
    const auto tryName = [&](const QString &candidate, long long counter) -> std::optional<UsableName> {
        const QString path = dir.filePath(candidate);
        const EntryLook look = lookAt(path);
        switch (decideName(look, path, counter, rule).use) {
        case NameUse::Free:
            return UsableName{candidate, counter, std::nullopt};
        case NameUse::Replace:
            return UsableName{candidate, counter, look.identity};
        default:
            return std::nullopt;
        }
    };
    if (from <= 1)
        if (std::optional<UsableName> usable = tryName(name, 1))
            return *usable;
    for (long long k = std::max(from, 2LL); k < std::numeric_limits<long long>::max(); ++k) {
        const QString candidate = countedName(name, k, rule);
        // Past the limit: it would cut into a number, and so would every
        // later counter.
        if (fileNameBytes(candidate) > kFileNameMaxBytes)
            return UsableName{candidate, k, std::nullopt, ENAMETOOLONG};
        if (std::optional<UsableName> usable = tryName(candidate, k))
            return *usable;
    }
    // Every counter taken: a name nobody can have chosen.
    return UsableName{randomVariantName(name), std::numeric_limits<long long>::max(), std::nullopt};
}

ClaimedName claimFreeName(const QString &folder, const QString &wanted,
                          const std::function<int(const UsableName &name)> &claim, const NameRule &rule,
                          long long from)
{
    ClaimedName claimed;
    claimed.error = EEXIST;
    for (int attempt = 0; claimed.error == EEXIST && attempt < kNameAttempts; ++attempt) {
        const UsableName usable = freeNameIn(folder, wanted, rule, from);
        claimed.name = usable.name;
        claimed.refused = usable.refusal != 0;
        claimed.error = claimed.refused ? usable.refusal : claim(usable);
        // Taken meanwhile: what has it now is left to its owner, unlooked at.
        from = usable.counter < std::numeric_limits<long long>::max() ? usable.counter + 1 : usable.counter;
    }
    return claimed;
}

bool placeFile(AtomicFile &file, const QString &wanted, long long counter, WrittenFiles &written,
               const NameRule &rule, PlacedName *placed)
{
    if (rule.placed == Placed::Output)
        written.markAsOutput(file);
    if (!file.finish())
        return false;
    // Ours before any name shows it: whoever sees it there knows it, by its
    // identity, and by the name it is about to get where the file system
    // shows it with another inode number (another spelling on FUSE exFAT).
    written.noteWritten(*file.identity());
    QString listed = QFileInfo(file.fileName()).absoluteFilePath();
    written.noteNamed(*file.identity(), listed);
    PlacedName placedAs{counter, false};
    bool named = file.commit();
    if (!named && file.nameTaken()) {
        const QDir folder = QFileInfo(file.fileName()).absoluteDir();
        const ClaimedName claimed = claimFreeName(
            folder.path(), wanted,
            [&](const UsableName &name) {
                placedAs.counter = name.counter;
                listed = folder.absoluteFilePath(name.name);
                written.noteNamed(*file.identity(), listed);
                if (file.commitAs(name.name, name.replaceable))
                    return 0;
                return file.nameTaken() ? EEXIST : file.error();
            },
            rule, counter < std::numeric_limits<long long>::max() ? counter + 1 : counter);
        named = claimed.error == 0;
        placedAs.refused = claimed.refused;
    }
    if (placed)
        *placed = placedAs;
    // Under Links::Follow the name it got is the link's final target.
    if (named && file.committedPath() != listed)
        written.noteNamed(*file.identity(), file.committedPath());
    return named;
}

} // namespace quillet
