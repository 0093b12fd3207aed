#include "engine/finishing.h"

#include "core/atomic_file.h"
#include "core/error_text.h"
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

// Creates `path` as a new folder; 0 or the system's error number.
int makeFolder(const QString &path)
{
    errno = 0;
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// Gives `from` the name `to` when nothing has that name; 0 or the system's
// error number. Never replaces what is at `to`, be it a file, a folder or a
// link, even one that appeared since the name was found free (short of a
// file system that has neither the exclusive rename nor hard links: there
// the rename is plain, once the name is seen free).
int renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    const int error = quillet::renameNoReplace(AT_FDCWD, a.constData(), AT_FDCWD, b.constData());
    if (error == 0 || error == EEXIST || (error != EINVAL && error != EPERM && error != ENOSYS))
        return error;
    if (lookAt(to).kind != EntryLook::Kind::Missing)
        return EEXIST;
    errno = 0;
    if (::rename(a.constData(), b.constData()) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// What has the name `path` now, as this run left it.
std::optional<FileIdentity> identityAt(const QString &path)
{
    const EntryLook look = lookAt(path);
    if (look.kind == EntryLook::Kind::Missing || look.kind == EntryLook::Kind::Unreadable)
        return std::nullopt;
    return look.identity;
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
QString keepStampedFile(StampRun &run)
{
    if (!run.changes.keepOnFailure(run.output_file))
        return QString();
    return QStringLiteral("\nThe stamped file was kept under its first name: ") +
           QDir::toNativeSeparators(run.output_file);
}

// Cuts the stamped file into one file per stamped page's piece: from that
// page to the page before the next stamped one.
Outcome splitIntoPieces(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                        Platform &platform, QStringList &toOpen)
{
    const QString dest = in.settings.dest_folder;

    const QDateTime created =
        calls.creationTime ? calls.creationTime(run.output_file) : creationTime(run.output_file);
    const QString wantedFolder = safeFileName(piecesFolderName(run.stamped_numbers, created));
    const ClaimedName claimed = claimFreeName(dest, wantedFolder, true, [&dest](const QString &name) {
        return makeFolder(QDir(dest).filePath(name));
    });
    const QString folder = QDir(dest).filePath(claimed.name);
    if (claimed.error != 0) {
        platform.messageBox(QStringLiteral("The folder of the pieces could not be created: ") +
                            QDir::toNativeSeparators(folder) + QStringLiteral(" (") +
                            systemErrorText(claimed.error) + QStringLiteral(")") + keepStampedFile(run));
        return Outcome::Failed;
    }
    if (claimed.name != wantedFolder)
        run.notes.append(takenNote(wantedFolder, claimed.name));
    run.changes.madeFolder(folder, identityAt(folder));

    RunPdf split(platform);
    split.SetImportFlags(DynaPDFMBS::ImportFlagsAll);
    // The stamped file stays open as the import source across each piece's
    // CreateNewPDF, which would otherwise close it.
    split.SetUseGlobalImpFiles(true);
    split.OpenImportFile(run.output_file, 0, QString());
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
        const QString name = freeNameIn(folder, wanted, false);
        QString piece = QDir(folder).filePath(name);
        if (!split.CreateNewPDF(piece)) {
            platform.messageBox(createFailedMessage(name, piece, split.GetErrorMessage()));
            return Outcome::Failed;
        }
        // Free now; taken by the time it is written, the next free name.
        split.SetOutputClaim({std::nullopt, [&wanted](AtomicFile &file) {
                                  return commitUnderFreeName(file, wanted);
                              }});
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
        const bool written = !split.cancelled && split.CloseFile();
        if (split.cancelled)
            return Outcome::Cancelled;
        if (!written) {
            if (split.errorCount == errorsBefore)
                platform.messageBox(stampedWriteFailedMessage(piece));
            return Outcome::Failed;
        }
        const DynaPDFMBS::WrittenFile file = split.GetWrittenFile();
        if (!file.path.isEmpty())
            piece = file.path;
        if (QFileInfo(piece).fileName() != wanted)
            run.notes.append(takenNote(wanted, QFileInfo(piece).fileName()));
        run.changes.madeFile(piece, file.identity);
        toOpen.append(piece);
    }
    return Outcome::Stamped;
}

// Gives the stamped file the name of its number range.
Outcome renameToRange(StampRun &run, const StampRunInput &in, const StampRunCalls &calls,
                      Platform &platform)
{
    const StampSettings &s = in.settings;
    const QFileInfo output(run.output_file);
    const QString folder = output.absolutePath();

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
    } else {
        wanted = rangeName(output.fileName(), s.sep_name, run.last_number);
        if (fileNameBytes(wanted) > kFileNameMaxBytes) {
            // Too long for the file system: the output name is made again
            // with as much less of the source's name as the range needs.
            const qsizetype range = fileNameBytes(QStringLiteral(" ") + Translation::dc_to() +
                                                  QStringLiteral(" ") + run.last_number);
            const QString base = outputBaseName(
                run.source_file,
                outputNaming(s, in.fl_list_of_files, in.fl_delete_FXC, in.nb_cara_todel));
            const QString shorter = do_NewName(s.name_template, base, run.name_number,
                                               kFileNameMaxBytes - range);
            wanted = fitFileName(rangeName(shorter, s.sep_name, run.last_number),
                                 extensionLength(shorter));
        }
    }
    if (wanted.isEmpty() || wanted == output.fileName())
        return Outcome::Stamped;

    // Taken since it was found free (another program): the next free name.
    const ClaimedName claimed = claimFreeName(folder, wanted, false, [&](const QString &name) {
        const QString target = QDir(folder).filePath(name);
        if (calls.beforeRangeRename)
            calls.beforeRangeRename(target);
        return renameNoReplace(output.absoluteFilePath(), target);
    });
    const QString name = claimed.name;
    const QString target = QDir(folder).filePath(name);
    if (claimed.error != 0) {
        platform.messageBox(QStringLiteral("The stamped file could not be renamed to: ") +
                            QDir::toNativeSeparators(target) + QStringLiteral(" (") +
                            systemErrorText(claimed.error) + QStringLiteral(")") + keepStampedFile(run));
        return Outcome::Failed;
    }
    if (name != wanted)
        run.notes.append(takenNote(wanted, name));
    run.changes.renamed(output.absoluteFilePath(), target, identityAt(target));
    run.output_file = target;
    run.output_name = name;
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
