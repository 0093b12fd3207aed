#include "core/file_moves.h"

#include "core/error_text.h"
#include "core/name_lock.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace quillet {

namespace {

// Room kept in a file name for what temporaryNameFor adds.
constexpr qsizetype kMaxTemporaryBase = 200;

int errorOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Whether claim takes the lock of the name it claims on its last fallback:
// not when the caller holds it already.
enum class Lock { Take, Skip };

int claim(int fromFolder, const char *from, int toFolder, const char *to, const FileSystemWays &ways, Lock lock)
{
    errno = 0;
    const int exclusive = !ways.exclusiveRename ? ways.exclusiveRenameAnswer
                          : ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0 ? 0
                                                                                                 : errorOr(EIO);
    if (exclusive == 0)
        return 0;
    if (exclusive != EINVAL && exclusive != ENOSYS)
        return exclusive;
    // A file system without the exclusive rename: a hard link refuses a
    // taken name as well.
    errno = 0;
    const int linked = !ways.hardLinks ? ways.hardLinksAnswer
                       : ::linkat(fromFolder, from, toFolder, to, 0) == 0 ? 0
                                                                          : errorOr(EIO);
    if (linked == 0) {
        // `from` goes only while it is still the file now at `to`: another
        // program's file renamed onto it meanwhile keeps its name.
        const EntryLook left = lookAt(fromFolder, from);
        const EntryLook linkedTo = lookAt(toFolder, to);
        if (left.kind == EntryLook::Kind::File && linkedTo.kind == EntryLook::Kind::File
            && left.identity.sameInode(linkedTo.identity))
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
    if (there.kind != EntryLook::Kind::Missing || (taken && taken->held() && !taken->stillHeld()))
        return EEXIST;
    errno = 0;
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errorOr(EIO);
}

// Swaps `a` and `b` in one step; EINVAL: the file system cannot.
int exchange(int folder, const char *a, const char *b, const FileSystemWays &ways)
{
    errno = 0;
    const int error = !ways.exchange ? ways.exchangeAnswer
                      : ::renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0 ? 0
                                                                                : errorOr(EIO);
    return error == ENOSYS ? EINVAL : error;
}

// A handle that keeps the inode number of what has `name` from going to
// another file while it is held, and what it is.
struct Pin
{
    FileHandle handle;
    std::optional<FileIdentity> identity;
    int error = 0;

    Pin(int folder, const char *name)
        : handle(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
        if (!handle.valid())
            error = errno == ENOENT ? ENOENT : errorOr(EIO);
        else
            identity = identityOfOpenFile(handle.get());
    }
    // `name` holds the pinned file.
    bool at(int folder, const char *name) const
    {
        const EntryLook there = lookAt(folder, name);
        return identity && there.kind == EntryLook::Kind::File && there.identity.sameInode(*identity);
    }
};

// Puts `from` in place of the regular file `replacing` at `to` (see
// moveChecked).
Move replace(int folder, const char *from, const char *to, const FileIdentity &replacing,
             const FileSystemWays &ways, const MoveHooks &hooks)
{
    Move result;
    const Pin older(folder, to);
    if (older.error == ENOENT) {
        result.error = claim(folder, from, folder, to, ways, Lock::Take);
        return result;
    }
    if (older.error != 0 || older.identity != replacing) {
        result.error = older.error != 0 ? older.error : EEXIST;
        return result;
    }
    if (hooks.checked)
        hooks.checked();
    const int swapped = exchange(folder, from, to, ways);
    if (swapped == EINVAL) {
        if (hooks.swapMissing)
            hooks.swapMissing();
        // Under the name's lock the file is checked again, then renamed
        // over, so that none of our programs replaces it between the two.
        const NameLock lock(folder, QByteArray(to));
        if (!lock.held()) {
            result.error = EEXIST;
            return result;
        }
        const EntryLook now = lookAt(folder, to);
        if (now.kind == EntryLook::Kind::Missing) {
            result.error = lock.stillHeld() ? claim(folder, from, folder, to, ways, Lock::Skip) : EEXIST;
            return result;
        }
        if (now.kind == EntryLook::Kind::Unreadable || now.kind != EntryLook::Kind::File
            || now.identity != replacing) {
            result.error = now.kind == EntryLook::Kind::Unreadable ? now.error : EEXIST;
            return result;
        }
        if (hooks.underLock)
            hooks.underLock();
        // Taken from its name meanwhile (see NameLock::stillHeld), the lock
        // guards nothing: another of our programs may be where this one is.
        if (!lock.stillHeld()) {
            result.error = EEXIST;
            return result;
        }
        errno = 0;
        result.error = ::renameat(folder, from, folder, to) == 0 ? 0 : errorOr(EIO);
        result.replaced = result.error == 0;
        return result;
    }
    if (swapped == ENOENT) {
        result.error = claim(folder, from, folder, to, ways, Lock::Take);
        return result;
    }
    if (swapped != 0) {
        result.error = swapped;
        return result;
    }
    if (hooks.swapped)
        hooks.swapped();
    if (!older.at(folder, from)) {
        // Not the file that was found: it gets its name back, and ours its
        // old one.
        result.error = exchange(folder, from, to, ways);
        if (result.error != 0) {
            result.fromHoldsAnother = true;
            result.leftover = QStringLiteral("the file that had the name meanwhile is now %1")
                                  .arg(QFile::decodeName(from));
        } else {
            result.error = EEXIST;
        }
        return result;
    }
    if (::unlinkat(folder, from, 0) != 0)
        result.leftover = QStringLiteral("the older file could not be removed from %1 (%2)")
                              .arg(QFile::decodeName(from), systemErrorText(errno));
    result.replaced = true;
    return result;
}

} // namespace

int claimName(int fromFolder, const char *from, int toFolder, const char *to, const FileSystemWays &ways)
{
    return claim(fromFolder, from, toFolder, to, ways, Lock::Take);
}

namespace {

// moveChecked; `fromLock` tells whether the caller holds the lock of `from`,
// which a file given its name back is claimed under.
Move move(int folder, const char *from, const char *to, const std::optional<FileIdentity> &fromIs,
          const std::optional<FileIdentity> &replacing, const FileSystemWays &ways, const MoveHooks &hooks,
          Lock fromLock)
{
    Move result;
    std::optional<Pin> moving;
    if (fromIs) {
        moving.emplace(folder, from);
        if (moving->error != 0 || moving->identity != fromIs) {
            result.error = moving->error != 0 ? moving->error : EEXIST;
            return result;
        }
    }
    if (replacing) {
        result = replace(folder, from, to, *replacing, ways, hooks);
    } else {
        if (hooks.checked)
            hooks.checked();
        result.error = claim(folder, from, folder, to, ways, Lock::Take);
    }
    if (result.error == 0 && moving && !moving->at(folder, to)) {
        // Another program's file took `from` between the check and the
        // move: it gets its name back.
        claim(folder, to, folder, from, ways, fromLock);
        result = Move();
        result.error = EEXIST;
    }
    return result;
}

} // namespace

Move moveChecked(int folder, const char *from, const char *to, const std::optional<FileIdentity> &fromIs,
                 const std::optional<FileIdentity> &replacing, const FileSystemWays &ways, const MoveHooks &hooks)
{
    return move(folder, from, to, fromIs, replacing, ways, hooks, Lock::Take);
}

int removeIfStill(const QString &path, const FileIdentity &identity, const FileSystemWays &ways,
                  const MoveHooks &hooks)
{
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray name = target.mid(slash + 1);
    if (name.isEmpty())
        return EINVAL;
    const FileHandle folder(
        ::open(slash > 0 ? target.left(slash).constData() : "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return errorOr(EIO);
    // Checked and moved aside under the name's lock, so that none of our
    // programs puts its file there in between on a file system without the
    // swap. A name another holds keeps its file; where no lock can be made,
    // the move aside and the check after it still keep another's file.
    const NameLock lock(folder.get(), name);
    if (lock.state() == NameLock::State::Taken)
        return EBUSY;
    const QByteArray aside = temporaryNameFor(name);
    const Move moved =
        move(folder.get(), name.constData(), aside.constData(), identity, std::nullopt, ways, hooks, Lock::Skip);
    if (moved.error != 0)
        return moved.error;
    if (::unlinkat(folder.get(), aside.constData(), 0) == 0)
        return 0;
    const int error = errorOr(EIO);
    claim(folder.get(), aside.constData(), folder.get(), name.constData(), ways, Lock::Skip);
    return error;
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

} // namespace quillet
