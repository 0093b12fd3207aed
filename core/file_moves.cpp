#include "core/file_moves.h"

#include "core/error_text.h"
#include "core/name_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace quillet {

namespace {

// " (k)" names tried for another program's file left under a hidden name.
constexpr int kVisibleNameAttempts = 64;

int errorOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Whether claim takes the lock of the name it claims on its last fallback:
// not when the caller holds it already.
enum class Lock { Take, Skip };

// What the signal's note of a hidden name is told; none where there is none.
void step(NotedTemporary *note, HiddenHolds holds, const char *other = nullptr, bool swap = false,
          int older = -1)
{
    if (note)
        note->step(HiddenStep{holds, other, swap, older});
}

void done(NotedTemporary *note)
{
    if (note)
        note->done();
}

// What the hidden name holds once a call has returned, no call following.
void settled(NotedTemporary *note, HiddenHolds holds, const char *other = nullptr)
{
    step(note, holds, other);
    done(note);
}

bool isNote(const NotedTemporary *note, const char *name)
{
    return note && note->noted() && std::strcmp(note->name(), name) == 0;
}

int claim(int fromFolder, const char *from, int toFolder, const char *to, const FileSystemWays &ways, Lock lock,
          const MoveHooks &hooks = {})
{
    if (const std::optional<int> claimed = claimByExclusiveWays(fromFolder, from, toFolder, to, ways, hooks))
        return *claimed;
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

// claim, with the note of the hidden `from` told that ours goes to `to`.
int claimNoted(int folder, const char *from, const char *to, const FileSystemWays &ways, Lock lock,
               NotedTemporary *note, const MoveHooks &hooks = {})
{
    step(note, HiddenHolds::Ours, to);
    const int error = claim(folder, from, folder, to, ways, lock, hooks);
    done(note);
    return error;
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

// "NAME (k).EXT" for the file of another program that a failed swap back
// left under our hidden name `from`: a name of its own that shows it,
// claimed only while free. Empty when none could be had.
QByteArray giveVisibleName(int folder, const char *from, const QByteArray &name, const FileSystemWays &ways)
{
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray extension = dot > 0 ? name.mid(dot) : QByteArray();
    for (int k = 2; k < kVisibleNameAttempts + 2; ++k) {
        const QByteArray candidate = stem + " (" + QByteArray::number(k) + ")" + extension;
        if (candidate.size() > NAME_MAX)
            break;
        const int error = claim(folder, from, folder, candidate.constData(), ways, Lock::Take);
        if (error == 0)
            return candidate;
        if (error != EEXIST)
            break;
    }
    return QByteArray();
}

// Puts `from` in place of the regular file `replacing` at `to` (see
// moveChecked); `note` is that of `from`, or none.
Move replace(int folder, const char *from, const char *to, const FileIdentity &replacing,
             const FileSystemWays &ways, NotedTemporary *note, const MoveHooks &hooks)
{
    Move result;
    const Pin older(folder, to);
    if (older.error == ENOENT) {
        result.error = claimNoted(folder, from, to, ways, Lock::Take, note, hooks);
        return result;
    }
    if (older.error != 0 || older.identity != replacing) {
        result.error = older.error != 0 ? older.error : EEXIST;
        return result;
    }
    // Until the swap is seen done, `from` holds ours or what came out of
    // `to`: the handler tells them apart by the handles.
    step(note, HiddenHolds::Unknown, to, true, older.handle.get());
    if (hooks.checked)
        hooks.checked();
    const int swapped = exchange(folder, from, to, ways);
    done(note);
    if (swapped != 0)
        settled(note, HiddenHolds::Ours, to); // nothing swapped: ours, going to `to`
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
            result.error = lock.stillHeld() ? claimNoted(folder, from, to, ways, Lock::Skip, note, hooks) : EEXIST;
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
        step(note, HiddenHolds::Ours, to);
        errno = 0;
        result.error = ::renameat(folder, from, folder, to) == 0 ? 0 : errorOr(EIO);
        done(note);
        result.replaced = result.error == 0;
        return result;
    }
    if (swapped == ENOENT) {
        result.error = claimNoted(folder, from, to, ways, Lock::Take, note, hooks);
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
        // old one. Until that swap is seen done, the handler looks.
        step(note, HiddenHolds::Unknown, to, true, older.handle.get());
        const int back = hooks.swapBack ? hooks.swapBack() : 0;
        result.error = back != 0 ? back : exchange(folder, from, to, ways);
        done(note);
        if (result.error == 0) {
            settled(note, HiddenHolds::Ours, to);
            result.error = EEXIST;
            return result;
        }
        // Ours has the name, and stays there: it is written. The other
        // program's file gets a name of its own that shows it, if it can.
        step(note, HiddenHolds::Another);
        result.error = 0;
        result.displaced = giveVisibleName(folder, from, QByteArray(to), ways);
        done(note);
        result.displacedHidden = result.displaced.isEmpty();
        if (result.displacedHidden)
            result.displaced = QByteArray(from);
        return result;
    }
    // The older file decided on, under our hidden name: it goes.
    step(note, HiddenHolds::DecidedOlder);
    if (::unlinkat(folder, from, 0) != 0)
        result.leftover = QStringLiteral("the older file could not be removed from %1 (%2)")
                              .arg(QFile::decodeName(from), systemErrorText(errno));
    done(note);
    result.replaced = true;
    return result;
}

} // namespace

int claimName(int fromFolder, const char *from, int toFolder, const char *to, const FileSystemWays &ways,
              const MoveHooks &hooks)
{
    return claim(fromFolder, from, toFolder, to, ways, Lock::Take, hooks);
}

Move moveChecked(int folder, const char *from, const char *to, const std::optional<FileIdentity> &fromIs,
                 const std::optional<FileIdentity> &replacing, const FileSystemWays &ways, NotedTemporary *hidden,
                 const MoveHooks &hooks)
{
    Move result;
    NotedTemporary *fromNote = isNote(hidden, from) ? hidden : nullptr;
    NotedTemporary *toNote = isNote(hidden, to) ? hidden : nullptr;
    std::optional<Pin> moving;
    if (fromIs) {
        moving.emplace(folder, from);
        if (moving->error != 0 || moving->identity != fromIs) {
            result.error = moving->error != 0 ? moving->error : EEXIST;
            return result;
        }
        // Ours is the file checked, which the handle keeps.
        if (toNote)
            toNote->setOurs(moving->handle.get());
    }
    if (replacing) {
        result = replace(folder, from, to, *replacing, ways, fromNote, hooks);
    } else {
        // Moved to a hidden name, it may be a file put at `from` just
        // before: the handler looks, and gives such a file its name back.
        step(fromNote, HiddenHolds::Ours, to);
        step(toNote, HiddenHolds::Unknown, from);
        if (hooks.checked)
            hooks.checked();
        result.error = claim(folder, from, folder, to, ways, Lock::Take, hooks);
        done(fromNote);
        done(toNote);
    }
    if (result.error == 0 && moving && !moving->at(folder, to)) {
        // Another program's file took `from` between the check and the
        // move: it gets its name back.
        step(toNote, HiddenHolds::Unknown, from);
        claim(folder, to, folder, from, ways, Lock::Take);
        done(toNote);
        result = Move();
        result.error = EEXIST;
    }
    return result;
}

QString displacedText(const QString &path, const QString &displacedPath, bool hidden)
{
    return (hidden ? QStringLiteral("Another program put a file at %1 just before the stamped file took that "
                                    "name; it could not be given its name back and is under the hidden name %2")
                   : QStringLiteral("Another program put a file at %1 just before the stamped file took that "
                                    "name; that file is now %2"))
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(displacedPath));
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
    // A signal meanwhile removes the file aside, which was to go, or gives
    // another's its name back.
    NotedTemporary noted(folder.get(), aside.constData());
    if (const int moved = moveAside(folder.get(), name.constData(), aside.constData(), identity, ways, &noted, hooks);
        moved != 0)
        return moved;
    step(&noted, HiddenHolds::Ours);
    const int removed = ::unlinkat(folder.get(), aside.constData(), 0) == 0 ? 0 : errorOr(EIO);
    done(&noted);
    if (removed == 0)
        return 0;
    noted.setPutBackAs(name.constData());
    claimNoted(folder.get(), aside.constData(), name.constData(), ways, Lock::Skip, &noted);
    return removed;
}


} // namespace quillet
