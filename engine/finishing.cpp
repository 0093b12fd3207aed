#include "engine/finishing.h"

#include "core/atomic_file.h"
#include "core/error_text.h"
#include "core/file_identity.h"
#include "core/file_moves.h"
#include "core/interrupted_writes.h"
#include "core/translation.h"
#include "engine/destination.h"
#include "engine/document_number.h"
#include "engine/output_names.h"
#include "engine/placing.h"
#include "engine/run_pdf.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

using Outcome = StampRunResult::Outcome;

QString at(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

template <typename Hook, typename... Args>
void callHook(const Hook &hook, const Args &...args)
{
    if (hook)
        hook(args...);
}

// Tells the user `message`: the run has failed.
Outcome failWith(Platform &platform, const QString &message)
{
    platform.messageBox(message);
    return Outcome::Failed;
}

// "WHAT: PATH (the system's words for `error`)", then, when the stamped file
// is still there, that it stays after the failure, and where.
QString failureText(StampRun &run, const QString &what, const QString &path, int error,
                    bool underHiddenName = false)
{
    QString text = what + QStringLiteral(": ") + QDir::toNativeSeparators(path) + QStringLiteral(" (") +
                   systemErrorText(error) + QStringLiteral(")");
    if (run.changes.keepOnFailure(run.output_file))
        text += QStringLiteral("\nThe stamped file was kept ") +
                (underHiddenName ? QStringLiteral("under a hidden name, its first name being taken")
                                 : QStringLiteral("under its first name")) +
                QStringLiteral(": ") + QDir::toNativeSeparators(run.output_file);
    return text;
}

void noteIfTaken(StampRun &run, const QString &wanted, const QString &used)
{
    if (used != wanted)
        run.notes.append(takenNote(wanted, used));
}

// -1 (errno set) when the folder cannot be opened.
int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

QDateTime creationTime(const QString &file)
{
    const QFileInfo info(file);
    const QDateTime t = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    return (t.isValid() ? t : QDateTime::currentDateTime()).toLocalTime();
}

// Makes the pieces folder, into `folder`; Failed when it cannot be (the user
// was told). It is made under a hidden name of its own and recorded with the
// identity its own handle gives before its name shows it: whatever has that
// name afterwards is never taken for the run's.
Outcome makePiecesFolder(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                         Platform &platform, QString &folder)
{
    const QString dest = in.settings.dest_folder;
    const QDateTime created =
        calls.creationTime ? calls.creationTime(run.output_file) : creationTime(run.output_file);
    const QString wanted = safeFileName(piecesFolderName(run.stamped_numbers, created));
    const auto failed = [&](int error, const QString &name) {
        return failWith(platform, failureText(run, QStringLiteral("The folder of the pieces could not be created"),
                                              at(dest, name), error));
    };

    const FileHandle destFd(openFolder(dest));
    if (!destFd.valid())
        return failed(errno, wanted);
    const QByteArray hidden = temporaryNameFor(QFile::encodeName(wanted));
    // Noted before it exists: a signal that ends the program before the
    // folder has its name takes it along (only while it is empty).
    NotedTemporary noted(destFd.get(), hidden.constData());
    if (::mkdirat(destFd.get(), hidden.constData(), 0777) != 0)
        return failed(errno, wanted);
    const QString hiddenPath = at(dest, QFile::decodeName(hidden));
    callHook(calls.piecesFolderMade, hiddenPath);
    std::optional<FileIdentity> made;
    if (const FileHandle fd(::openat(destFd.get(), hidden.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        fd.valid())
        made = identityOfOpenFile(fd.get());
    if (!made) {
        const int error = errno != 0 ? errno : EIO;
        ::unlinkat(destFd.get(), hidden.constData(), AT_REMOVEDIR);
        return failed(error, wanted);
    }
    run.changes.madeFolder(hiddenPath, made);

    // The numbers, before the date: what a counter never cuts into.
    const NameRule rule{Placed::PiecesFolder, nullptr, std::nullopt,
                        {wanted.left(wanted.lastIndexOf(QLatin1Char('_')))}};
    const ClaimedName claimed = claimFreeName(
        dest, wanted,
        [&](const UsableName &name) {
            return claimName(destFd.get(), hidden.constData(), destFd.get(),
                             QFile::encodeName(name.name).constData(), calls.ways);
        },
        rule);
    if (claimed.refused)
        return failWith(platform, numberTooLongMessage(run.source_file));
    if (claimed.error != 0)
        return failed(claimed.error, claimed.name);
    folder = at(dest, claimed.name);
    noted.forget();
    run.changes.renamed(hiddenPath, folder);
    callHook(calls.afterNamed, folder);
    noteIfTaken(run, wanted, claimed.name);
    return Outcome::Stamped;
}

// Cuts the stamped file into one file per stamped page's piece: from that
// page to the page before the next stamped one.
Outcome splitIntoPieces(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                        Platform &platform, QStringList &toOpen)
{
    QString folder;
    if (const Outcome made = makePiecesFolder(run, in, calls, platform, folder); made != Outcome::Stamped)
        return made;
    RunPdf split(platform);
    split.SetImportFlags(DynaPDFMBS::ImportFlagsAll);
    // The stamped file stays open as the import source across each piece's
    // CreateNewPDF, which would otherwise close it.
    split.SetUseGlobalImpFiles(true);
    // The file this run wrote, whatever has its name by now.
    split.OpenImportHandle(run.output_handle ? run.output_handle->get() : -1, run.output_file, 0, QString());
    const int total = split.cancelled ? -1 : split.GetInPageCount();
    if (split.cancelled)
        return Outcome::Cancelled;
    if (total <= 0) {
        if (split.errorCount == 0)
            platform.messageBox(sourceUnreadableMessage(run.output_file));
        return Outcome::Failed;
    }

    const qsizetype count = run.stamped_numbers.size();
    for (qsizetype k = 0; k < count; ++k) {
        const QString wanted = fitFileName(pieceFileName(run.stamped_numbers[k]), 4); // ".pdf" kept
        const NameRule rule{Placed::Piece, nullptr, std::nullopt, {safeFileName(run.stamped_numbers[k])}};
        const UsableName usable = freeNameIn(folder, wanted, rule);
        QString piece = at(folder, usable.name);
        if (usable.refusal != 0)
            return failWith(platform, numberTooLongMessage(run.source_file));
        if (!split.CreateNewPDF(piece))
            return failWith(platform, createFailedMessage(usable.name, piece, split.GetErrorMessage()));
        // Free now; taken by the time it is written, the next free name
        // (only free names: the folder is the run's own). A handle on it is
        // kept, while the run has room for one: the piece is then checked
        // through it at the end.
        AtomicFile file(piece, AtomicFile::Links::Refuse, calls.ways);
        file.claimOnly();
        if (calls.afterNamed)
            file.afterRename(calls.afterNamed);
        if (run.changes.roomForHandle())
            file.keepHandle();
        const int first = run.stamped_pages[std::size_t(k)];
        const int last = k + 1 < count ? run.stamped_pages[std::size_t(k + 1)] - 1 : total;
        split.ImportPDFPage(first, 1.0, 1.0);
        for (int p = first + 1; p <= last && !split.cancelled; ++p) {
            platform.debugLog(QString::number(p));
            split.Append();
            split.ImportPageEx(p, 1.0, 1.0);
            split.EndPage();
        }
        if (!split.cancelled)
            callHook(calls.beforePieceWrite, piece);
        const int errorsBefore = split.errorCount;
        bool written = !split.cancelled && split.CloseFileInto(file);
        PlacedName placed;
        if (written && !placeFile(file, wanted, usable.counter, *run.written, rule, &placed)) {
            file.cancel();
            split.ReportWriteFailure(piece, placed.refused ? systemErrorText(ENAMETOOLONG) : file.errorString());
            written = false;
        }
        if (split.cancelled)
            return Outcome::Cancelled;
        if (!written) {
            if (split.errorCount == errorsBefore)
                platform.messageBox(stampedWriteFailedMessage(piece));
            return Outcome::Failed;
        }
        piece = file.committedPath();
        const int handle = file.takeHandle();
        noteIfTaken(run, wanted, QFileInfo(piece).fileName());
        run.changes.madeFile(piece, file.identity(),
                             handle >= 0 ? std::make_shared<const FileHandle>(handle) : nullptr);
        toOpen.append(piece);
    }
    return Outcome::Stamped;
}

void noteRangeDoesNotFit(StampRun &run)
{
    run.notes.append(QStringLiteral("The first and last numbers do not fit in one file "
                                    "name; the file keeps its first name."));
}

// The range name the stamped file wants, before any " (k)"; in `numbers`
// what no counter may cut into, and in `counter` the counter its claim
// starts from. Empty when the numbers do not fit in a name (a note says so).
// A range name made from the first name carries the counter the first
// name's claim picked (" (k)" is then a counter of the program's, whatever
// the source's name holds); a two-member number's is a new pattern name.
QString wantedRangeName(StampRun &run, const StampRunInput &in, QStringList &numbers, long long &counter)
{
    const StampSettings &s = in.settings;
    const QString firstName = run.first_name;
    counter = 1;
    const qsizetype sep =
        in.form.sep_sub_number.isEmpty() ? -1 : run.current_number.lastIndexOf(in.form.sep_sub_number);
    // A two-member number names the file by its first member; when the
    // separator is not in the number after all, the one-member range is the
    // sound reading.
    if (in.form.fl_sub_number && sep >= 0) {
        const QString member = run.current_number.left(sep);
        numbers = QStringList{safeFileName(member)};
        return do_NewName(s.name_template, QFileInfo(run.source_file).fileName(), member);
    }
    const QString insert = rangeInsert(run.last_number);
    numbers = QStringList{safeFileName(run.name_number), safeFileName(insert)};
    counter = run.output_counter;
    const QString wanted = rangeName(firstName, s.sep_name, run.last_number);
    if (fileNameBytes(wanted) <= kFileNameMaxBytes)
        return wanted;

    // Too long for the file system: the output name is made again with as
    // much less of the source's name as the range needs, but never less of
    // the numbers or the extension.
    const qsizetype range = fileNameBytes(insert);
    const QString base =
        outputBaseName(run.source_file, outputNaming(s, in.fl_list_of_files, in.fl_delete_FXC, in.nb_cara_todel));
    // The name with nothing left of the source's but its extension.
    const QString least = do_NewName(s.name_template, base.right(extensionLength(base)), run.name_number);
    const QString shorter =
        rangeName(do_NewName(s.name_template, base, run.name_number, kFileNameMaxBytes - range), s.sep_name,
                  run.last_number);
    if (fileNameBytes(least) + range > kFileNameMaxBytes || fileNameBytes(shorter) > kFileNameMaxBytes
        || shorter.startsWith(QLatin1Char('.'))
        || !shorter.endsWith(firstName.right(extensionLength(firstName)))
        || !shorter.contains(safeFileName(insert))) {
        noteRangeDoesNotFit(run);
        return QString();
    }
    return shorter;
}

// The stamped file on its way to its range name: where it is, and as what.
struct RangeMove
{
    QString folder;
    std::optional<FileHandle> folderFd; // open from the move aside on
    QString first;      // its first name's path
    QByteArray from;    // its first name
    QByteArray hidden;  // the hidden name of its own it goes through
    QString hiddenPath;
    FileIdentity ours;
    // The hidden name in the signal's table, from before the move aside on:
    // a signal puts the stamped file back under its first name.
    std::unique_ptr<NotedTemporary> note;
};

// "The stamped file could not be renamed to: …" for `name` in the folder.
Outcome rangeRenameFailed(StampRun &run, Platform &platform, const QString &folder, int error,
                          const QString &name, bool underHiddenName = false)
{
    return failWith(platform, failureText(run, QStringLiteral("The stamped file could not be renamed to"),
                                          at(folder, name), error, underHiddenName));
}

// Another program has removed or replaced the stamped file at its first
// name: nothing of ours is left to rename.
Outcome stampedFileLost(StampRun &run, Platform &platform)
{
    return failWith(platform, goneMessage(run.output_file));
}

// Moves the stamped file from its first name to a hidden one of its own,
// checked there as the file the run wrote; Stamped when it is there (the
// run's changes say so), otherwise the user has been told.
Outcome moveAsideForRange(StampRun &run, const StampRunCalls &calls, Platform &platform,
                          const QString &wanted, RangeMove &move)
{
    const QFileInfo output(run.output_file);
    move.first = output.absoluteFilePath();
    move.folder = output.absolutePath();
    move.folderFd.emplace(openFolder(move.folder));
    if (!move.folderFd->valid())
        return errno == ENOENT ? stampedFileLost(run, platform)
                               : rangeRenameFailed(run, platform, move.folder, errno, wanted);
    // Ours as the handle the run holds shows it now: where a file system
    // renumbers files, the number recorded at the write may have gone.
    std::optional<FileIdentity> ours = run.output_identity;
    if (run.output_handle && run.output_handle->valid())
        if (const std::optional<FileIdentity> now = identityOfOpenFile(run.output_handle->get()))
            ours = now;
    if (!ours)
        return stampedFileLost(run, platform);
    move.ours = *ours;
    move.from = QFile::encodeName(output.fileName());
    move.hidden = temporaryNameFor(move.from);
    move.hiddenPath = at(move.folder, QFile::decodeName(move.hidden));
    move.note = std::make_unique<NotedTemporary>(move.folderFd->get(), move.hidden.constData());
    move.note->setPutBackAs(move.from.constData());
    MoveHooks aside;
    aside.checked = [&] { callHook(calls.beforeRangeMove, move.first); };
    const int asideError = moveChecked(move.folderFd->get(), move.from.constData(), move.hidden.constData(), ours,
                                       std::nullopt, calls.ways, move.note.get(), aside)
                               .error;
    if (asideError != 0)
        return asideError == ENOENT || asideError == EEXIST
                   ? stampedFileLost(run, platform)
                   : rangeRenameFailed(run, platform, move.folder, asideError, wanted);
    run.changes.renamed(move.first, move.hiddenPath);
    return Outcome::Stamped;
}

// What the claim of the range name gave.
struct RangeClaim
{
    ClaimedName claimed;
    bool replacedOlder = false;
    QString displaced; // where another program's file went, when it could not be given its name back
};

// Claims the range name `wanted` at `counter`, or the next usable one, for
// the stamped file under its hidden name. An older output of the range name
// is replaced, as at the first name; what may not be replaced keeps its
// name and the file takes the next usable one.
RangeClaim claimRangeName(StampRun &run, const StampRunCalls &calls, const RangeMove &move,
                          const QString &wanted, long long counter, const NameRule &rule)
{
    RangeClaim result;
    result.claimed = claimFreeName(
        move.folder, wanted,
        [&](const UsableName &usable) {
            const QString target = at(move.folder, usable.name);
            callHook(calls.beforeRangeRename, target);
            // Listed at that name before the name shows it.
            if (run.written)
                run.written->noteNamed(move.ours, target);
            MoveHooks hooks = calls.rangeMoveHooks;
            hooks.swapped = [&] {
                callHook(calls.afterRangeSwap, target);
                callHook(calls.rangeMoveHooks.swapped);
            };
            const QByteArray name = QFile::encodeName(usable.name);
            const Move moved = moveChecked(move.folderFd->get(), move.hidden.constData(), name.constData(),
                                           std::nullopt, usable.replaceable, calls.ways, move.note.get(), hooks);
            if (!moved.displaced.isEmpty()) {
                // Ours has the name; the file that took it just before
                // could not be given it back.
                result.displaced = displacedText(target, at(move.folder, QFile::decodeName(moved.displaced)),
                                                 moved.displacedHidden);
                return 0;
            }
            result.replacedOlder = moved.replaced;
            return moved.error;
        },
        rule, counter);
    return result;
}

// Gives the stamped file its first name back from its hidden one, unless
// something has taken that; true when it has it. The run's changes and
// output_file say where it is.
bool putBackUnderFirstName(StampRun &run, const StampRunCalls &calls, const RangeMove &move)
{
    const bool back = claimName(move.folderFd->get(), move.hidden.constData(), move.folderFd->get(),
                                move.from.constData(), calls.ways)
                      == 0;
    if (back)
        run.changes.renamed(move.hiddenPath, move.first);
    else
        run.output_file = move.hiddenPath;
    return back;
}

// Gives the stamped file the name of its number range. The file renamed is
// the one the run wrote, known by the identity its own handle gives: checked
// at its first name, moved from there to a hidden one of its own, checked
// again, and claimed at the range name from there. An older file it swaps
// out of the range name thus comes out under that hidden name, which no
// program takes for an older output, never under the first name.
Outcome renameToRange(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                      Platform &platform)
{
    QStringList numbers;
    long long counter = 1;
    const QString wanted = wantedRangeName(run, in, numbers, counter);
    // A two-member number whose pattern name is the first name: the file
    // has it, or its " (k)", already.
    if (wanted.isEmpty() || wanted == run.first_name)
        return Outcome::Stamped;
    const NameRule rule = outputNameRule(Placed::Range, run.source_file, run.written, numbers);
    const QString firstTried = countedName(wanted, counter, rule);
    // The first name's " (k)" leaves no room for both numbers.
    if (fileNameBytes(firstTried) > kFileNameMaxBytes) {
        noteRangeDoesNotFit(run);
        return Outcome::Stamped;
    }

    RangeMove move;
    if (const Outcome aside = moveAsideForRange(run, calls, platform, firstTried, move); aside != Outcome::Stamped)
        return aside;
    const RangeClaim claim = claimRangeName(run, calls, move, wanted, counter, rule);
    if (claim.claimed.error != 0) {
        const bool back = putBackUnderFirstName(run, calls, move);
        if (claim.claimed.refused)
            return failWith(platform, numberTooLongMessage(run.source_file));
        return rangeRenameFailed(run, platform, move.folder, claim.claimed.error, claim.claimed.name, !back);
    }
    const QString target = at(move.folder, claim.claimed.name);
    run.changes.renamed(move.hiddenPath, target, claim.replacedOlder);
    run.output_file = target;
    run.output_name = claim.claimed.name;
    // Ours has the name and counts; the user is told where the other
    // program's file went.
    if (!claim.displaced.isEmpty())
        platform.messageBox(claim.displaced);
    callHook(calls.afterNamed, target);
    noteIfTaken(run, firstTried, claim.claimed.name);
    return Outcome::Stamped;
}

} // namespace

Outcome finishStampedFile(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                          Platform &platform, StampRunResult &result)
{
    const StampSettings &s = in.settings;
    const bool perPage = in.pageListChecked || (in.allPagesChecked && in.incrementChecked);

    // Pieces or range name. Files are opened only once everything is
    // written, so that no viewer shows a file that a failure then removes.
    QStringList toOpen;
    Outcome finished = Outcome::Stamped;
    if (!result.fl_split_pieces.value_or(false)) {
        if (s.fl_add && run.lastPage > 1 && perPage)
            finished = renameToRange(run, in, calls, platform);
        toOpen.append(run.output_file);
    } else if (run.stamped_numbers.size() >= 2) {
        finished = splitIntoPieces(run, in, calls, platform, toOpen);
    }
    if (finished != Outcome::Stamped)
        return finished;

    // The next number: inc_option 1 advances the first member after a file
    // numbered page by page, the second otherwise.
    const bool multi = in.form.fl_sub_number && run.lastPage > 1 && perPage;
    const bool advanceSecond = s.inc_option == 1 ? !multi : s.inc_option != 0;
    run.current_number = Incremente(run.last_number, advanceSecond, in.form, result.fl_zero, platform);
    if (!in.number.isEmpty())
        result.nextNumber = run.current_number;

    if (s.fl_display_stampedPDF)
        for (const QString &file : toOpen)
            platform.openWithDefaultApp(file);

    // The result text, with the notes on names that were taken, and the list
    // line: the name, and the source's name unless the pattern holds it.
    const QString eol = platformLineEnding();
    result.resultText = (QStringList{Translation::dc_msg_pdfFilesCreated(), run.output_name} + run.notes).join(eol);
    result.listLine = ListWOpdf(run.output_name);
    if (!in.pattern.contains(QStringLiteral("#f")))
        result.listLine += QStringLiteral(" ") + ListWOpdf(QFileInfo(run.source_file).fileName());
    result.listLine += eol;
    return Outcome::Stamped;
}

} // namespace quillet
