#include "engine/finishing.h"

#include "core/atomic_file.h"
#include "core/error_text.h"
#include "core/file_identity.h"
#include "core/interrupted_writes.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/destination.h"
#include "engine/document_number.h"
#include "engine/output_names.h"
#include "engine/run_pdf.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

using Outcome = StampRunResult::Outcome;

// A handle on `path`'s folder for the calls relative to it; -1 (errno
// set) when it cannot be opened.
int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

QDateTime creationTime(const QString &file)
{
    const QFileInfo info(file);
    QDateTime t = info.birthTime();
    if (!t.isValid())
        t = info.lastModified();
    if (!t.isValid())
        t = QDateTime::currentDateTime();
    return t.toLocalTime();
}

// Keeps the stamped file under its first name when it is still there, and
// returns the end of the failure message that says so (empty otherwise).
QString keepStampedFile(StampRun &run, const QString &how = QStringLiteral("under its first name"))
{
    if (!run.changes.keepOnFailure(run.output_file))
        return QString();
    return QStringLiteral("\nThe stamped file was kept ") + how + QStringLiteral(": ") +
           QDir::toNativeSeparators(run.output_file);
}

// The pieces folder, made under a hidden name and then claimed at its own
// name, into `folder`; Failed when it cannot be (the user was told).
Outcome makePiecesFolder(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                         Platform &platform, QString &folder)
{
    const QString dest = in.settings.dest_folder;

    const QDateTime created =
        calls.creationTime ? calls.creationTime(run.output_file) : creationTime(run.output_file);
    const QString wantedFolder = safeFileName(piecesFolderName(run.stamped_numbers, created));
    const auto folderFailed = [&](const QString &folder, int error) {
        platform.messageBox(QStringLiteral("The folder of the pieces could not be created: ") +
                            QDir::toNativeSeparators(folder) + QStringLiteral(" (") +
                            systemErrorText(error) + QStringLiteral(")") + keepStampedFile(run));
        return Outcome::Failed;
    };
    // Made under a hidden name of its own and recorded with the identity
    // its own handle gives, before its name shows it: whatever has that name
    // afterwards is never taken for the run's.
    const FileHandle destFd(openFolder(dest));
    if (!destFd.valid())
        return folderFailed(QDir(dest).filePath(wantedFolder), errno);
    const QByteArray hidden = temporaryNameFor(QFile::encodeName(wantedFolder));
    // Noted before it exists: a signal that ends the program before the
    // folder has its name takes it along (only while it is empty).
    NotedTemporary noted(destFd.get(), hidden.constData());
    if (::mkdirat(destFd.get(), hidden.constData(), 0777) != 0)
        return folderFailed(QDir(dest).filePath(wantedFolder), errno);
    const QString hiddenPath = QDir(dest).filePath(QFile::decodeName(hidden));
    if (calls.piecesFolderMade)
        calls.piecesFolderMade(hiddenPath);
    std::optional<FileIdentity> madeFolder;
    if (const int fd = ::openat(destFd.get(), hidden.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        fd >= 0) {
        madeFolder = identityOfOpenFile(fd);
        ::close(fd);
    }
    if (!madeFolder) {
        const int error = errno != 0 ? errno : EIO;
        ::unlinkat(destFd.get(), hidden.constData(), AT_REMOVEDIR);
        return folderFailed(QDir(dest).filePath(wantedFolder), error);
    }
    run.changes.madeFolder(hiddenPath, madeFolder);
    // The numbers, before the date: what a counter never cuts into.
    const NameRule folderRule{Placed::PiecesFolder, nullptr, std::nullopt,
                              QStringList{wantedFolder.left(wantedFolder.lastIndexOf(QLatin1Char('_')))}};
    const ClaimedName claimed = claimFreeName(
        dest, wantedFolder,
        [&](const UsableName &name) {
            return claimName(destFd.get(), hidden.constData(), destFd.get(),
                             QFile::encodeName(name.name).constData(), calls.ways);
        },
        folderRule);
    folder = QDir(dest).filePath(claimed.name);
    if (claimed.error != 0 && fileNameBytes(claimed.name) > kFileNameMaxBytes) {
        platform.messageBox(numberTooLongMessage(run.source_file));
        return Outcome::Failed;
    }
    if (claimed.error != 0)
        return folderFailed(folder, claimed.error);
    noted.forget();
    run.changes.renamed(hiddenPath, folder);
    if (calls.afterNamed)
        calls.afterNamed(folder);
    if (claimed.name != wantedFolder)
        run.notes.append(takenNote(wantedFolder, claimed.name));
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
    split.OpenImportHandle(run.output_handle ? run.output_handle->get() : -1, run.output_file, 0,
                           QString());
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
        const QString wanted = fitFileName(
            safeFileName(Translation::dc_Piece_spc() + run.stamped_numbers[k] + QStringLiteral(".pdf")),
            4);
        const NameRule pieceRule{Placed::Piece, nullptr, std::nullopt,
                                 QStringList{safeFileName(run.stamped_numbers[k])}};
        const UsableName usable = freeNameIn(folder, wanted, pieceRule);
        const QString name = usable.name;
        QString piece = QDir(folder).filePath(name);
        if (fileNameBytes(name) > kFileNameMaxBytes) {
            platform.messageBox(numberTooLongMessage(run.source_file));
            return Outcome::Failed;
        }
        if (!split.CreateNewPDF(piece)) {
            platform.messageBox(createFailedMessage(name, piece, split.GetErrorMessage()));
            return Outcome::Failed;
        }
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
        if (calls.beforePieceWrite && !split.cancelled)
            calls.beforePieceWrite(piece);
        const int errorsBefore = split.errorCount;
        bool written = !split.cancelled && split.CloseFileInto(file);
        if (written && !placeFile(file, wanted, usable.counter, *run.written, pieceRule)) {
            file.cancel();
            split.ReportWriteFailure(piece, file.errorString());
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
        std::shared_ptr<const FileHandle> pieceHandle;
        if (const int fd = file.takeHandle(); fd >= 0)
            pieceHandle = std::make_shared<const FileHandle>(fd);
        if (QFileInfo(piece).fileName() != wanted)
            run.notes.append(takenNote(wanted, QFileInfo(piece).fileName()));
        run.changes.madeFile(piece, file.identity(), pieceHandle);
        toOpen.append(piece);
    }
    return Outcome::Stamped;
}

// The range name the stamped file wants, and in `numbers` what no " (k)"
// counter may cut into; empty when it keeps its first name (a note says why
// when the numbers do not fit).
QString wantedRangeName(StampRun &run, const StampRunInput &in, QStringList &numbers)
{
    const StampSettings &s = in.settings;
    const QFileInfo output(run.output_file);
    QString wanted;
    const qsizetype sep = in.form.sep_sub_number.isEmpty()
                              ? -1
                              : run.current_number.lastIndexOf(in.form.sep_sub_number);
    // A two-member number names the file by its first member; when the
    // separator is not in the number after all, the one-member range is the
    // sound reading.
    if (in.form.fl_sub_number && sep >= 0) {
        wanted = do_NewName(s.name_template, QFileInfo(run.source_file).fileName(),
                            run.current_number.left(sep));
        numbers = QStringList{safeFileName(run.current_number.left(sep))};
    } else {
        wanted = rangeName(output.fileName(), s.sep_name, run.last_number);
        numbers = QStringList{safeFileName(run.name_number),
                              safeFileName(QStringLiteral(" ") + Translation::dc_to() + QStringLiteral(" ")
                                           + run.last_number)};
        if (fileNameBytes(wanted) > kFileNameMaxBytes) {
            // Too long for the file system: the output name is made again
            // with as much less of the source's name as the range needs, but
            // never less of the numbers or the extension.
            const QString insert = QStringLiteral(" ") + Translation::dc_to() + QStringLiteral(" ") +
                                   run.last_number;
            const qsizetype range = fileNameBytes(insert);
            const QString base = outputBaseName(
                run.source_file,
                outputNaming(s, in.fl_list_of_files, in.fl_delete_FXC, in.nb_cara_todel));
            // The name with nothing left of the source's but its extension.
            const QString least =
                do_NewName(s.name_template, base.right(extensionLength(base)), run.name_number);
            const QString shorter = do_NewName(s.name_template, base, run.name_number,
                                               kFileNameMaxBytes - range);
            wanted = rangeName(shorter, s.sep_name, run.last_number);
            const QString extension = output.fileName().right(extensionLength(output.fileName()));
            if (fileNameBytes(least) + range > kFileNameMaxBytes
                || fileNameBytes(wanted) > kFileNameMaxBytes || wanted.startsWith(QLatin1Char('.'))
                || !wanted.endsWith(extension) || !wanted.contains(safeFileName(insert))) {
                run.notes.append(QStringLiteral("The first and last numbers do not fit in one file "
                                                "name; the file keeps its first name."));
                return QString();
            }
        }
    }
    return wanted == output.fileName() ? QString() : wanted;
}

// Gives the stamped file the name of its number range: moved aside from its
// first name to a hidden one, checked, then claimed at the range name.
Outcome renameToRange(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                      Platform &platform)
{
    const QFileInfo output(run.output_file);
    const QString folder = output.absolutePath();
    QStringList numbers;
    const QString wanted = wantedRangeName(run, in, numbers);
    if (wanted.isEmpty())
        return Outcome::Stamped;

    bool hiddenStill = false; // kept under its hidden name: its first one was taken meanwhile
    const auto renameFailed = [&](const QString &target, int error) {
        platform.messageBox(QStringLiteral("The stamped file could not be renamed to: ") +
                            QDir::toNativeSeparators(target) + QStringLiteral(" (") +
                            systemErrorText(error) + QStringLiteral(")") +
                            (hiddenStill ? keepStampedFile(run, QStringLiteral("under a hidden name, its first "
                                                                               "name being taken"))
                                         : keepStampedFile(run)));
        return Outcome::Failed;
    };
    // Another program has removed or replaced the stamped file at its first
    // name: nothing of ours is left to rename.
    const auto lost = [&] {
        platform.messageBox(goneMessage(run.output_file));
        return Outcome::Failed;
    };
    // The file renamed is the one the run wrote, known by the identity its
    // own handle gave: a handle on what has its name is checked first. It
    // then leaves that name for a hidden one of its own, where it is checked
    // again, and goes to the range name from there: the older file it swaps
    // out of the range name comes out under that hidden name, which no
    // program takes for an older output, never under the first name.
    const QByteArray from = QFile::encodeName(output.fileName());
    const FileHandle folderFd(openFolder(folder));
    if (!folderFd.valid())
        return errno == ENOENT ? lost() : renameFailed(QDir(folder).filePath(wanted), errno);
    // Ours as the handle the run holds shows it now: where a file system
    // renumbers files, the number recorded at the write may have gone.
    std::optional<FileIdentity> ours = run.output_identity;
    if (run.output_handle && run.output_handle->valid())
        if (const std::optional<FileIdentity> now = identityOfOpenFile(run.output_handle->get()))
            ours = now;
    if (!ours)
        return lost();
    const QByteArray hidden = temporaryNameFor(from);
    const QString hiddenPath = QDir(folder).filePath(QFile::decodeName(hidden));
    MoveHooks aside;
    aside.checked = [&] {
        if (calls.beforeRangeMove)
            calls.beforeRangeMove(output.absoluteFilePath());
    };
    if (const int error = moveChecked(folderFd.get(), from.constData(), hidden.constData(), ours, std::nullopt,
                                      calls.ways, aside)
                              .error;
        error != 0)
        return error == ENOENT || error == EEXIST ? lost() : renameFailed(QDir(folder).filePath(wanted), error);
    run.changes.renamed(output.absoluteFilePath(), hiddenPath);

    // An older output of the range name is replaced, as at the first name;
    // what may not be replaced keeps its name and the file takes the next
    // usable one.
    bool replacedOlder = false;
    QString displaced; // where another program's file went, when it could not be given its name back
    const ClaimedName claimed = claimFreeName(
        folder, wanted,
        [&](const UsableName &usable) {
            const QString target = QDir(folder).filePath(usable.name);
            if (fileNameBytes(usable.name) > kFileNameMaxBytes)
                return ENAMETOOLONG;
            if (calls.beforeRangeRename)
                calls.beforeRangeRename(target);
            // Listed at that name before the name shows it.
            if (run.written && run.output_identity)
                run.written->noteNamed(*run.output_identity, target);
            MoveHooks hooks;
            hooks.swapped = [&] {
                if (calls.afterRangeSwap)
                    calls.afterRangeSwap(target);
            };
            const Move moved = moveChecked(folderFd.get(), hidden.constData(), QFile::encodeName(usable.name).constData(),
                                           std::nullopt, usable.replaceable, calls.ways, hooks);
            if (moved.fromHoldsAnother) {
                // Ours has the name; the file that took it just before
                // could not be given it back.
                displaced = moved.leftover;
                return 0;
            }
            replacedOlder = moved.replaced;
            return moved.error;
        },
        outputNameRule(Placed::Range, run.source_file, run.written, numbers));
    const QString name = claimed.name;
    const QString target = QDir(folder).filePath(name);
    if (claimed.error != 0) {
        // Back under its first name, unless something has taken that.
        if (claimName(folderFd.get(), hidden.constData(), folderFd.get(), from.constData(), calls.ways) == 0) {
            run.changes.renamed(hiddenPath, output.absoluteFilePath());
        } else {
            run.output_file = hiddenPath;
            hiddenStill = true;
        }
        if (fileNameBytes(name) > kFileNameMaxBytes) {
            platform.messageBox(numberTooLongMessage(run.source_file));
            return Outcome::Failed;
        }
        return renameFailed(target, claimed.error);
    }
    run.changes.renamed(hiddenPath, target, replacedOlder);
    run.output_file = target;
    run.output_name = name;
    if (!displaced.isEmpty()) {
        run.changes.keepOnFailure(target);
        platform.messageBox(QStringLiteral("The stamped file was renamed to: ") + QDir::toNativeSeparators(target) +
                            QStringLiteral(", where another program had just put a file; ") + displaced);
        return Outcome::Failed;
    }
    if (calls.afterNamed)
        calls.afterNamed(target);
    if (name != wanted)
        run.notes.append(takenNote(wanted, name));
    return Outcome::Stamped;
}

} // namespace

QString piecesFolderName(const QStringList &numbers, const QDateTime &created)
{
    const QDate d = created.date();
    const QTime t = created.time();
    const QString dash = QStringLiteral("-");
    const QString date = QStringLiteral("_") + QString::number(d.year()) + dash +
                         QString::number(d.month()) + dash + QString::number(d.day()) + dash +
                         QString::number(t.hour()) + dash + QString::number(t.minute()) + dash +
                         QString::number(t.second());
    const QString prefix = Translation::dc_Pieces_spc();
    const QString name = prefix + numbers.join(dash) + date;
    if (fileNameBytes(name) <= kFileNameMaxBytes || numbers.size() < 2)
        return fitFileName(name, date.size());
    // Too long for the file system: the first and the last number.
    return fitFileName(prefix + numbers.first() + dash + numbers.last() + date, date.size());
}

bool piecesNamesFit(const QStringList &numbers)
{
    for (const QString &number : numbers)
        if (fileNameBytes(safeFileName(Translation::dc_Piece_spc() + number + QStringLiteral(".pdf")))
            > kFileNameMaxBytes)
            return false;
    if (numbers.isEmpty())
        return true;
    // The folder's name holds at least the first and the last number, and
    // its date, which takes at most this much.
    const QString longestDate = QStringLiteral("_9999-12-31-23-59-59");
    return fileNameBytes(safeFileName(Translation::dc_Pieces_spc() + numbers.first() + QStringLiteral("-")
                                      + numbers.last() + longestDate))
           <= kFileNameMaxBytes;
}

QString rangeName(const QString &outputName, const QString &sepName, const QString &lastNumber)
{
    const QString insert = QStringLiteral(" ") + Translation::dc_to() + QStringLiteral(" ") + lastNumber;
    qsizetype p = sepName.isEmpty() ? -1 : outputName.indexOf(sepName);
    if (p < 0) {
        // No separator in the name: the range goes before the extension.
        const qsizetype dot = outputName.lastIndexOf(QLatin1Char('.'));
        p = dot > 0 ? dot : outputName.size();
    }
    return safeFileName(outputName.left(p) + insert + outputName.mid(p));
}

Outcome finishStampedFile(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                          Platform &platform, StampRunResult &result)
{
    const StampSettings &s = in.settings;
    const bool perPage = in.pageListChecked || (in.allPagesChecked && in.incrementChecked);

    // Pieces or range name. Files are opened only once everything is
    // written, so that no viewer shows a file that a failure then removes.
    QStringList toOpen;
    if (result.fl_split_pieces.value_or(false)) {
        if (run.stamped_numbers.size() >= 2) {
            const Outcome split = splitIntoPieces(run, in, calls, platform, toOpen);
            if (split != Outcome::Stamped)
                return split;
        }
    } else {
        if (s.fl_add && run.lastPage > 1 && perPage) {
            const Outcome renamed = renameToRange(run, in, calls, platform);
            if (renamed != Outcome::Stamped)
                return renamed;
        }
        toOpen.append(run.output_file);
    }

    // The next number: inc_option 1 advances the first member after a file
    // numbered page by page, the second otherwise.
    run.current_number = run.last_number;
    if (s.inc_option == 1) {
        const bool multi = in.form.fl_sub_number && run.lastPage > 1 && perPage;
        run.current_number = Incremente(run.current_number, !multi, in.form, result.fl_zero, platform);
    } else {
        run.current_number =
            Incremente(run.current_number, s.inc_option != 0, in.form, result.fl_zero, platform);
    }
    if (!in.number.isEmpty())
        result.nextNumber = run.current_number;

    if (s.fl_display_stampedPDF)
        for (const QString &file : toOpen)
            platform.openWithDefaultApp(file);

    // The result text, with the notes on names that were taken, and the list
    // line: the name, and the source's name unless the pattern holds it.
    const QString eol = platformLineEnding();
    result.resultText = Translation::dc_msg_pdfFilesCreated() + eol + run.output_name;
    for (const QString &note : run.notes)
        result.resultText += eol + note;

    result.listLine = ListWOpdf(run.output_name);
    if (!in.pattern.contains(QStringLiteral("#f")))
        result.listLine += QStringLiteral(" ") + ListWOpdf(QFileInfo(run.source_file).fileName());
    result.listLine += eol;
    return Outcome::Stamped;
}

} // namespace quillet
