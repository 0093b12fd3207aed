#include "core/lock_free_moves.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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

} // namespace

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

std::optional<int> claimByExclusiveWays(int fromFolder, const char *from, int toFolder, const char *to,
                                        const FileSystemWays &ways, const MoveHooks &hooks)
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
        if (hooks.linked)
            hooks.linked();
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
    return std::nullopt;
}

int claimWithoutLock(int fromFolder, const char *from, int toFolder, const char *to, const FileSystemWays &ways,
                     const MoveHooks &hooks)
{
    if (const std::optional<int> claimed = claimByExclusiveWays(fromFolder, from, toFolder, to, ways, hooks))
        return *claimed;
    const EntryLook there = lookAt(toFolder, to);
    if (there.kind == EntryLook::Kind::Unreadable)
        return there.error;
    if (there.kind != EntryLook::Kind::Missing)
        return EEXIST;
    errno = 0;
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errorOr(EIO);
}

Pin::Pin(int folder, const char *name) : handle(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC))
{
    if (!handle.valid())
        error = errno == ENOENT ? ENOENT : errorOr(EIO);
    else
        identity = identityOfOpenFile(handle.get());
}

bool Pin::at(int folder, const char *name) const
{
    const EntryLook there = lookAt(folder, name);
    return identity && there.kind == EntryLook::Kind::File && there.identity.sameInode(*identity);
}

int moveAside(int folder, const char *name, const char *aside, const FileIdentity &is, const FileSystemWays &ways,
              NotedTemporary *note, const MoveHooks &hooks)
{
    const Pin moving(folder, name);
    if (moving.error != 0 || moving.identity != is)
        return moving.error != 0 ? moving.error : EEXIST;
    // Ours is the file checked, which the handle keeps; anything else found
    // aside came from `name`, and a signal gives it that name back.
    if (note) {
        note->setOurs(moving.handle.get());
        note->step(HiddenStep{HiddenHolds::Unknown, name});
    }
    if (hooks.checked)
        hooks.checked();
    int error = claimWithoutLock(folder, name, folder, aside, ways, hooks);
    if (error == 0 && !moving.at(folder, aside)) {
        // Another program's file took the name between the check and the
        // move: it gets its name back.
        claimWithoutLock(folder, aside, folder, name, ways);
        error = EEXIST;
    }
    if (note)
        note->done();
    return error;
}

} // namespace quillet
