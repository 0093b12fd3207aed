#include "engine/stamping_run.h"

#include "core/file_types.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/destination.h"
#include "engine/document_number.h"
#include "engine/finishing.h"
#include "engine/number_format.h"
#include "engine/output_names.h"
#include "engine/page_list.h"
#include "engine/run_pdf.h"
#include "engine/stamp_drawing.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <exception>
#include <utility>

namespace quillet {

StampingHost::~StampingHost() = default;

QString keptReplacingCopyMessage(const QString &path)
{
    return QStringLiteral("The stamped copy had already replaced the earlier file of the same "
                          "name, so it was kept: ") +
           QDir::toNativeSeparators(path);
}

QString stampedWriteFailedMessage(const QString &path)
{
    return QStringLiteral("The stamped file could not be written: ") +
           QDir::toNativeSeparators(path);
}

QString sourceUnreadableMessage(const QString &path)
{
    return QStringLiteral("This PDF file has no page that can be stamped: ") +
           QDir::toNativeSeparators(path);
}

QString unreadableNameMessage(const QString &path)
{
    return QStringLiteral("The name of this file cannot be read in the system's encoding, so the "
                          "file cannot be opened; rename it and try again: ") +
           QDir::toNativeSeparators(path);
}

QString takenNote(const QString &wanted, const QString &used)
{
    return QStringLiteral("\"") + wanted + QStringLiteral("\" already exists: saved as \"") + used +
           QStringLiteral("\"");
}

bool hasUnreadableName(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        return false;
    return path.contains(QChar(QChar::ReplacementCharacter))
           || QFile::decodeName(QFile::encodeName(path)) != path;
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

namespace {

// The stamp height as a whole number of points; a measurement that is not
// finite counts as none.
int stampHeight(double h_tampon)
{
    if (!std::isfinite(h_tampon))
        return 0;
    const double t = std::trunc(h_tampon);
    if (t > 1e6)
        return 1000000;
    if (t < -1e6)
        return -1000000;
    return int(t);
}

// Removes what a failed run had put in the destination, newest first.
void undoWrites(StampRun &run)
{
    for (qsizetype i = run.written.size() - 1; i >= 0; --i)
        QFile::remove(run.written[i]);
    for (qsizetype i = run.createdFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(run.createdFolders[i]);
    run.written.clear();
    run.createdFolders.clear();
}

StampRunResult::Outcome stampAndFinish(const QString &sourcePath, StampingHost &host, StampRun &run,
                                       const RunMemory &memory)
{
    using Outcome = StampRunResult::Outcome;
    ProgramValues &values = programValues();
    StampSettings &s = values.StampSettings;
    Platform &platform = host.platform();

    // 1-2. A destination.
    if (s.dest_folder.isEmpty())
        host.chooseFolder();
    if (s.dest_folder.isEmpty()) {
        platform.messageBox(Translation::dc_select_folder());
        return Outcome::Stopped;
    }
    // 3. No zero font size in use.
    if (taille_nulle(host.dataTexts(), host.sizeTexts(), s.stamp_kind,
                     [&host](int index) { host.focusSizeField(index); }, platform))
        return Outcome::Stopped;
    // 4-5.
    run.h = stampHeight(host.hTampon());
    run.current_number = host.numberText();
    run.last_number = run.current_number;

    // 6. Only PDF files are stamped.
    if (sourcePath.isEmpty() || !pdf_type().matches(QFileInfo(sourcePath).fileName()))
        return Outcome::NotPdf;
    // A name the system's encoding cannot carry reaches us altered: the file
    // is there, but not under the name we were given.
    if (hasUnreadableName(sourcePath)) {
        platform.messageBox(unreadableNameMessage(sourcePath));
        return Outcome::Stopped;
    }

    // 7-8.
    RunPdf pdf(platform);
    run.source_file = sourcePath;
    run.name_number = run.current_number;
    QString wantedName;
    if (!create_outputfile(run.output_file, run.output_name, run.source_file, run.current_number,
                           outputNaming(s, host.listOfFiles(), host.deleteFXC(), host.nbCaraTodel()),
                           platform, &memory, &wantedName))
        return Outcome::Stopped;
    if (!wantedName.isEmpty())
        run.notes.append(takenNote(wantedName, run.output_name));

    // 9.
    if (!pdf.CreateNewPDF(run.output_file)) {
        platform.messageBox(QStringLiteral("Nom : ") + run.output_name + QStringLiteral(" --- Fichier : ") +
                            QDir::toNativeSeparators(QFileInfo(run.output_file).absoluteFilePath()) +
                            QStringLiteral(" --- Error : ") + pdf.GetErrorMessage());
        return Outcome::Stopped;
    }
    // 10.
    init_pdf(pdf);

    // 11. The import; no page at all counts as a failed import.
    {
        const int errorsBefore = pdf.errorCount;
        pdf.OpenImportFile(run.source_file, 0, QString());
        run.pageCount = pdf.cancelled ? -1 : pdf.ImportPDFFile(1, 1.0, 1.0);
        pdf.CloseImportFile();
        run.lastPage = run.pageCount;
        if (pdf.cancelled)
            return Outcome::Cancelled;
        if (run.pageCount <= 0) {
            // The library's dialog has told why, unless it raised none.
            if (pdf.errorCount == errorsBefore)
                platform.messageBox(sourceUnreadableMessage(run.source_file));
            return Outcome::Failed;
        }
    }

    // 12. The page list, and whether it asks for pieces.
    const bool pageList = host.pageListChecked();
    if (pageList) {
        const PageListMarker marker = takeSplitMarker(host.pageListText());
        values.fl_split_pieces = marker.fl_split_pieces;
        host.setPageListText(evalue_pagesToStamp(marker.list, run.pageCount));
    } else {
        values.fl_split_pieces = false;
    }

    // 13-15.
    run.colour = DynaPDFMBS::RGB(colourRed(s.stamp_color), colourGreen(s.stamp_color),
                                 colourBlue(s.stamp_color));
    if (!s.fl_all_pages && !pageList)
        run.lastPage = 1;
    if (pdf.GetAnnotCount() > 0)
        pdf.FlattenAnnots(0);
    if (pdf.cancelled)
        return Outcome::Cancelled;

    // 16-17. The stamps, with per-page numbers.
    StampFields fields;
    fields.settings = s;
    fields.texts = host.dataTexts();
    const StampFieldTexts sizes = host.sizeTexts();
    for (std::size_t i = 0; i < sizes.size(); ++i)
        fields.sizes[i] = readFontSize(sizes[i]);
    fields.idx_line_max = host.idxLineMax();

    // The selected pages, read once from the expanded list (a field names a
    // page by its leading number).
    std::vector<bool> selected;
    if (pageList) {
        selected.assign(std::size_t(run.lastPage) + 1, false);
        for (const QString &field : host.pageListText().split(QLatin1Char('-'))) {
            const double v = leadingNumber(field);
            if (v >= 1 && v <= double(run.lastPage) && v == std::floor(v))
                selected[std::size_t(v)] = true;
        }
    }
    const NumberForm form{values.fl_sub_number, values.sep_sub_number};
    run.stamped_numbers.clear();
    run.stamped_pages.clear();
    for (int page = 1; page <= run.lastPage; ++page) {
        if (pageList && !selected[std::size_t(page)])
            continue;
        pdf.EditPage(page);
        if (s.stamp_kind == 1)
            do_tampon1(pdf, fields, run.h, run.current_number, run.colour, run.lastPage,
                       run.pageCount, page);
        else
            do_tampon2(pdf, fields, run.h, run.current_number, run.colour, run.lastPage,
                       run.pageCount, page);
        run.stamped_numbers.append(run.current_number);
        run.stamped_pages.push_back(page);
        run.last_number = run.current_number;
        if (s.fl_all_pages && s.fl_increment)
            run.current_number = Incremente(run.current_number, true, form, host.flZero(), platform);
        if (pageList)
            run.current_number = Incremente(run.current_number, true, form, host.flZero(), platform);
        pdf.EndPage();
        if (pdf.cancelled)
            return Outcome::Cancelled;
    }

    // 18. The write: complete or not at all.
    {
        const int errorsBefore = pdf.errorCount;
        // An older file of this name is replaced only by a complete copy; if
        // the finishing then fails, that copy is all the user has left, so it
        // stays.
        const bool replacing = QFileInfo::exists(run.output_file);
        const bool written = pdf.CloseFile();
        if (pdf.cancelled)
            return Outcome::Cancelled;
        if (!written) {
            if (pdf.errorCount == errorsBefore)
                platform.messageBox(stampedWriteFailedMessage(run.output_file));
            return Outcome::Failed;
        }
        if (replacing)
            run.replacedOlderFile = QFileInfo(run.output_file).absoluteFilePath();
        else
            run.written.append(QFileInfo(run.output_file).absoluteFilePath());
    }

    return finishStampedFile(run, host);
}

} // namespace

StampRunResult do_Number_pdf_file(const QString &sourcePath, StampingHost &host)
{
    RunMemory memory;
    return do_Number_pdf_file(sourcePath, host, memory);
}

StampRunResult do_Number_pdf_file(const QString &sourcePath, StampingHost &host, RunMemory &memory)
{
    StampRun run;
    StampRunResult result;
    try {
        result.outcome = stampAndFinish(sourcePath, host, run, memory);
    } catch (const std::exception &e) {
        // Nothing escapes the run: what it wrote goes, the user hears why.
        host.platform().messageBox(QStringLiteral("Error : ") + QString::fromLocal8Bit(e.what()));
        result.outcome = StampRunResult::Outcome::Failed;
    } catch (...) {
        host.platform().messageBox(QStringLiteral("Error : unexpected failure"));
        result.outcome = StampRunResult::Outcome::Failed;
    }
    if (result.outcome == StampRunResult::Outcome::Stamped) {
        if (!run.replacedOlderFile.isEmpty() && !run.written.contains(run.replacedOlderFile))
            run.written.prepend(run.replacedOlderFile);
        for (const QString &file : std::as_const(run.written))
            if (QFileInfo::exists(file))
                result.written.append(file);
        for (const QString &folder : std::as_const(run.createdFolders))
            memory.remember(folder);
    } else {
        QStringList kept;
        if (run.keepStampedFile) {
            // The finishing has told the user that the stamped file stays.
            kept.append(QFileInfo(run.output_file).absoluteFilePath());
            run.written.removeAll(kept.back());
        }
        undoWrites(run);
        if (!run.replacedOlderFile.isEmpty() && QFileInfo::exists(run.replacedOlderFile)) {
            kept.append(run.replacedOlderFile);
            if (!run.keepStampedFile)
                host.platform().messageBox(keptReplacingCopyMessage(run.replacedOlderFile));
        }
        run.written = kept;
    }
    for (const QString &file : std::as_const(run.written))
        memory.remember(file);
    return result;
}

} // namespace quillet
