#include "core/file_identity.h"

#include "core/error_text.h"
#include "core/file_handle.h"
#include "core/name_lock.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillet {

namespace {

std::atomic<bool> g_exclusiveRename{true};
std::atomic<bool> g_exchange{true};
std::atomic<bool> g_hardLinks{true};
std::atomic<int> g_exclusiveRenameAnswer{EINVAL};
std::atomic<int> g_exchangeAnswer{EINVAL};
std::atomic<int> g_hardLinksAnswer{EPERM};

// Room kept in a file name for what temporaryNameFor adds.
constexpr qsizetype kMaxTemporaryBase = 200;

int errorOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

FileIdentity identityOf(const struct statx &st)
{
    FileIdentity identity;
    // As stat gives it, so that both kinds of look agree.
    identity.device = std::uint64_t(makedev(st.stx_dev_major, st.stx_dev_minor));
    identity.inode = st.stx_ino;
    // Without a birth time, the last change of the content stands in: a
    // rename keeps it, so the file is still known under its new name.
    const struct statx_timestamp &born = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
    identity.bornSeconds = born.tv_sec;
    identity.bornNanoseconds = born.tv_nsec;
    return identity;
}

int statxAt(int folder, const char *name, int flags, struct statx *st, BirthTime birth)
{
    errno = 0;
    const unsigned born = birth == BirthTime::Asked ? STATX_BTIME : 0;
    if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | born, st) == 0) {
        // The system may give more than it was asked for.
        if (birth == BirthTime::Dropped)
            st->stx_mask &= ~unsigned(STATX_BTIME);
        return 0;
    }
    return errorOr(EIO);
}

} // namespace

void simulateFileSystemWays(const FileSystemWays &ways)
{
    g_exclusiveRename = ways.exclusiveRename;
    g_exchange = ways.exchange;
    g_hardLinks = ways.hardLinks;
    g_exclusiveRenameAnswer = ways.exclusiveRenameAnswer;
    g_exchangeAnswer = ways.exchangeAnswer;
    g_hardLinksAnswer = ways.hardLinksAnswer;
}

EntryLook lookAt(int folder, const char *name, BirthTime birth)
{
    EntryLook look;
    struct statx st;
    if (const int error = statxAt(folder, name, AT_SYMLINK_NOFOLLOW, &st, birth); error != 0) {
        if (error != ENOENT) {
            look.kind = EntryLook::Kind::Unreadable;
            look.error = error;
        }
        return look;
    }
    look.identity = identityOf(st);
    look.mode = st.stx_mode;
    if (S_ISREG(st.stx_mode))
        look.kind = EntryLook::Kind::File;
    else if (S_ISLNK(st.stx_mode))
        look.kind = EntryLook::Kind::Link;
    else if (S_ISDIR(st.stx_mode))
        look.kind = EntryLook::Kind::Folder;
    else
        look.kind = EntryLook::Kind::Other;
    return look;
}

EntryLook lookAt(const QString &path)
{
    if (path.isEmpty()) {
        EntryLook look;
        look.kind = EntryLook::Kind::Unreadable;
        look.error = ENOENT;
        return look;
    }
    return lookAt(AT_FDCWD, QFile::encodeName(path).constData());
}

std::optional<FileIdentity> identityOfOpenFile(int fd, BirthTime birth)
{
    struct statx st;
    if (statxAt(fd, "", AT_EMPTY_PATH, &st, birth) != 0)
        return std::nullopt;
    return identityOf(st);
}

namespace {

// Whether the fallback takes the lock of the name claimed: not when the
// caller holds it already, nor for a random name of our own.
enum class Lock { Take, Skip };

int claimName(int fromFolder, const char *from, int toFolder, const char *to, Lock lock)
{
    errno = 0;
    const int exclusive =
        !g_exclusiveRename ? g_exclusiveRenameAnswer.load()
        : ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0 ? 0
                                                                            : errorOr(EIO);
    if (exclusive == 0)
        return 0;
    if (exclusive != EINVAL && exclusive != ENOSYS)
        return exclusive;
    // A file system without the exclusive rename: a hard link refuses a
    // taken name as well.
    errno = 0;
    const int linked = !g_hardLinks ? g_hardLinksAnswer.load()
                       : ::linkat(fromFolder, from, toFolder, to, 0) == 0 ? 0
                                                                          : errorOr(EIO);
    if (linked == 0) {
        ::unlinkat(fromFolder, from, 0);
        return 0;
    }
    // EPERM: no hard links here, or a folder, which has none anywhere.
    if (linked != EPERM && linked != ENOTSUP && linked != ENOSYS)
        return linked;
    // Neither: the plain rename onto a name seen free, under the name's
    // lock, so that none of our programs puts a file there between the look
    // and the rename. A name locked by another is passed over. Where not
    // even the lock can be made, the name is still claimed as careful
    // programs do there: nothing is replaced on purpose, and the window is
    // two system calls wide.
    std::optional<NameLock> taken;
    if (lock == Lock::Take) {
        taken.emplace(toFolder, QByteArray(to));
        if (taken->state() == NameLock::State::Taken)
            return EEXIST;
    }
    const EntryLook there = lookAt(toFolder, to);
    if (there.kind == EntryLook::Kind::Unreadable)
        return there.error;
    if (there.kind != EntryLook::Kind::Missing)
        return EEXIST;
    errno = 0;
    if (::renameat(fromFolder, from, toFolder, to) == 0)
        return 0;
    return errorOr(EIO);
}

} // namespace

int renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to)
{
    return claimName(fromFolder, from, toFolder, to, Lock::Take);
}

Replacement replaceFile(int folder, const char *from, const char *to, const FileIdentity &known,
                        const std::function<void()> &beforeSwap, const std::function<void()> &afterSwap,
                        const std::function<void()> &beforeRename, const std::function<void()> &swapMissing)
{
    Replacement result;
    // A handle on what has the name keeps its inode number from going to
    // another file until the check after the swap.
    const int pinned = ::openat(folder, to, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pinned < 0) {
        result.error = errno == ENOENT ? renameNoReplace(folder, from, folder, to) : errorOr(EIO);
        return result;
    }
    const FileHandle pin(pinned);
    const std::optional<FileIdentity> seen = identityOfOpenFile(pinned);
    if (!seen || *seen != known) {
        result.error = EEXIST;
        return result;
    }
    if (beforeSwap)
        beforeSwap();
    const int swapped = exchangeNames(folder, from, to);
    if (swapped == EINVAL) {
        if (swapMissing)
            swapMissing();
        // A file system that cannot swap: under the name's lock, the file
        // is checked again, then renamed over, so that none of our programs
        // replaces it between the two. A name another holds, or one whose
        // lock cannot be made, is not replaced: the file takes another.
        const NameLock lock(folder, QByteArray(to));
        if (!lock.held()) {
            result.error = EEXIST;
            return result;
        }
        const EntryLook now = lookAt(folder, to);
        if (now.kind == EntryLook::Kind::Missing) {
            result.error = claimName(folder, from, folder, to, Lock::Skip);
            return result;
        }
        if (now.kind == EntryLook::Kind::Unreadable) {
            result.error = now.error;
            return result;
        }
        if (!(now.kind == EntryLook::Kind::File && now.identity == known)) {
            result.error = EEXIST;
            return result;
        }
        if (beforeRename)
            beforeRename();
        errno = 0;
        if (::renameat(folder, from, folder, to) != 0)
            result.error = errorOr(EIO);
        else
            result.replaced = true;
        return result;
    }
    if (swapped == ENOENT) {
        result.error = renameNoReplace(folder, from, folder, to);
        return result;
    }
    if (swapped != 0) {
        result.error = swapped;
        return result;
    }
    if (afterSwap)
        afterSwap();
    const EntryLook out = lookAt(folder, from);
    if (!(out.kind == EntryLook::Kind::File && out.identity.sameInode(*seen))) {
        // Not the file that was found: it gets its name back, and ours its
        // old one.
        if (const int error = exchangeNames(folder, from, to); error != 0) {
            result.error = error;
            result.fromHoldsAnother = true;
            result.leftover = QStringLiteral("the file that had the name meanwhile is now %1")
                                  .arg(QFile::decodeName(from));
            return result;
        }
        result.error = EEXIST;
        return result;
    }
    if (::unlinkat(folder, from, 0) != 0) {
        const QString why = systemErrorText(errno);
        result.leftover = QStringLiteral("the older file could not be removed from %1 (%2)")
                              .arg(QFile::decodeName(from), why);
    }
    result.replaced = true;
    return result;
}

int exchangeNames(int folder, const char *a, const char *b)
{
    errno = 0;
    const int error = !g_exchange ? g_exchangeAnswer.load()
                      : ::renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0 ? 0
                                                                                : errorOr(EIO);
    return error == ENOSYS ? EINVAL : error;
}

QByteArray temporaryNameFor(const QByteArray &name)
{
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    qsizetype end = std::min(name.size(), kMaxTemporaryBase);
    while (end > 0 && end < name.size() && (std::uint8_t(name[end]) & 0xC0) == 0x80)
        --end;
    QByteArray result = "." + name.left(end) + ".quillet-temporary.";
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < 12; ++i)
        result += kAlphabet[random->bounded(int(sizeof kAlphabet - 1))];
    return result;
}

Removal removeIfStill(const QString &path, const FileIdentity &identity,
                      const std::function<void()> &beforeMoveAside)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folderPath = slash > 0 ? target.left(slash) : QByteArray("/");
    const QByteArray name = target.mid(slash + 1);
    if (name.isEmpty())
        return Removal::Failed;

    const int folder = ::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return errno == ENOENT ? Removal::Gone : Removal::Failed;
    const FileHandle folderHandle(folder);
    // Checked and moved aside under the name's lock, so that none of our
    // programs puts its file there in between on a file system without the
    // swap. A name another holds keeps its file; where no lock can be made,
    // the move aside and the check after it still keep another's file.
    const NameLock lock(folder, name);
    if (lock.state() == NameLock::State::Taken)
        return Removal::Failed;
    // A handle on the file keeps its inode number from going to another
    // file while we look.
    const int pinned = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pinned < 0)
        return errno == ENOENT ? Removal::Gone : Removal::Failed;
    const FileHandle pin(pinned);
    Removal result = Removal::NotThatFile;
    const std::optional<FileIdentity> seen = identityOfOpenFile(pinned);
    if (seen && *seen == identity) {
        if (beforeMoveAside)
            beforeMoveAside();
        const QByteArray aside = temporaryNameFor(name);
        const int moved = claimName(folder, name.constData(), folder, aside.constData(), Lock::Skip);
        if (moved == ENOENT) {
            result = Removal::Gone;
        } else if (moved != 0) {
            result = Removal::Failed;
        } else {
            const EntryLook there = lookAt(folder, aside.constData());
            if (there.kind != EntryLook::Kind::Missing && there.identity.sameInode(*seen)) {
                if (::unlinkat(folder, aside.constData(), 0) == 0) {
                    result = Removal::Removed;
                } else {
                    result = Removal::Failed;
                    claimName(folder, aside.constData(), folder, name.constData(), Lock::Skip);
                }
            } else {
                // Another program's file took the name in between: it gets
                // its name back.
                claimName(folder, aside.constData(), folder, name.constData(), Lock::Skip);
            }
        }
    }
    return result;
}

} // namespace quillet
