#include "engine/stamping_run.h"

#include "core/error_text.h"
#include "core/file_identity.h"
#include "core/file_types.h"
#include "core/number_format.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/destination.h"
#include "engine/document_number.h"
#include "engine/finishing.h"
#include "engine/font_size_check.h"
#include "engine/output_names.h"
#include "engine/page_list.h"
#include "engine/run_pdf.h"
#include "engine/stamp_drawing.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <memory>
#include <exception>
#include <optional>

namespace quillet {

StampFields stampFields(const StampRunInput &input)
{
    StampFields fields;
    fields.settings = input.settings;
    fields.texts = input.data;
    for (std::size_t i = 0; i < input.sizes.size(); ++i)
        fields.sizes[i] = readFontSize(input.sizes[i]);
    fields.idx_line_max = input.idx_line_max;
    return fields;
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

using Outcome = StampRunResult::Outcome;

// The entry checks, in this order: a destination, then no zero font size in
// use, then the item's type and a name that can be read. Stamped when the
// run may go on.
Outcome checkEntry(const QString &sourcePath, StampRunInput &in, const StampRunCalls &calls,
                   Platform &platform, StampRun &run)
{
    const StampSettings &s = in.settings;
    if (s.dest_folder.isEmpty() && calls.chooseFolder)
        in.settings.dest_folder = calls.chooseFolder();
    if (s.dest_folder.isEmpty()) {
        platform.messageBox(Translation::dc_select_folder());
        return Outcome::Stopped;
    }
    if (taille_nulle(in.data, in.sizes, s.stamp_kind,
                     [&calls](int index) {
                         if (calls.focusSizeField)
                             calls.focusSizeField(index);
                     },
                     platform))
        return Outcome::Stopped;
    run.current_number = in.number;
    run.last_number = run.current_number;

    if (sourcePath.isEmpty() || !pdf_type().matches(QFileInfo(sourcePath).fileName()))
        return Outcome::NotPdf;
    // A name the system's encoding cannot carry reaches us altered: the file
    // is there, but not under the name we were given.
    if (hasUnreadableName(sourcePath)) {
        platform.messageBox(unreadableNameMessage(sourcePath));
        return Outcome::Stopped;
    }
    return Outcome::Stamped;
}

// The output's name, proven writable, and a new document for it. `output`
// receives the name and what its write may replace: free when it was found
// free, or still the older file found now.
Outcome startOutput(const StampRunInput &in, Platform &platform, StampRun &run, RunPdf &pdf,
                    std::optional<OutputFile> &output)
{
    const StampSettings &s = in.settings;
    run.name_number = run.current_number;
    output = create_outputfile(run.source_file, run.current_number,
                               outputNaming(s, in.fl_list_of_files, in.fl_delete_FXC, in.nb_cara_todel),
                               platform, run.written);
    if (!output)
        return Outcome::Stopped;
    run.output_file = output->file;
    run.output_name = output->name;
    if (!pdf.CreateNewPDF(run.output_file)) {
        platform.messageBox(createFailedMessage(run.output_name,
                                                QFileInfo(run.output_file).absoluteFilePath(),
                                                pdf.GetErrorMessage()));
        return Outcome::Stopped;
    }
    init_pdf(pdf);
    return Outcome::Stamped;
}

// The import; no page at all counts as a failed import. `pageCount`
// receives the source's page count.
Outcome importSource(Platform &platform, StampRun &run, RunPdf &pdf, int &pageCount)
{
    const int errorsBefore = pdf.errorCount;
    pdf.OpenImportFile(run.source_file, 0, QString());
    pageCount = pdf.cancelled ? -1 : pdf.ImportPDFFile(1, 1.0, 1.0);
    pdf.CloseImportFile();
    run.lastPage = pageCount;
    if (pdf.cancelled)
        return Outcome::Cancelled;
    if (pageCount <= 0) {
        // The library's dialog has told why, unless it raised none.
        if (pdf.errorCount == errorsBefore)
            platform.messageBox(sourceUnreadableMessage(run.source_file));
        return Outcome::Failed;
    }
    return Outcome::Stamped;
}

// The page list, expanded against the page count, then the stamps, with the
// number advanced after each stamped page when pages are numbered one by
// one or listed (twice when both).
Outcome stampPages(StampRunInput &in, const StampRunCalls &calls, Platform &platform, StampRun &run,
                   RunPdf &pdf, int pageCount, StampRunResult &result)
{
    const StampSettings &s = in.settings;
    const bool pageList = in.pageListChecked;
    result.fl_split_pieces = false;
    QString expandedList;
    if (pageList) {
        const PageListMarker marker = takeSplitMarker(in.pageList);
        result.fl_split_pieces = marker.fl_split_pieces;
        expandedList = evalue_pagesToStamp(marker.list, pageCount);
        if (calls.showPageList)
            calls.showPageList(expandedList);
    }

    const std::uint32_t colour = DynaPDFMBS::RGB(
        colourRed(s.stamp_color), colourGreen(s.stamp_color), colourBlue(s.stamp_color));
    if (!s.fl_all_pages && !pageList)
        run.lastPage = 1;
    if (pdf.GetAnnotCount() > 0)
        pdf.FlattenAnnots(0);
    if (pdf.cancelled)
        return Outcome::Cancelled;

    const int h = stampHeight(in.h_tampon);
    const StampFields fields = stampFields(in);
    const std::vector<bool> selected =
        pageList ? pagesNamedBy(expandedList, run.lastPage) : std::vector<bool>();
    run.stamped_numbers.clear();
    run.stamped_pages.clear();
    for (int page = 1; page <= run.lastPage; ++page) {
        if (pageList && !selected[std::size_t(page)])
            continue;
        // A page that cannot be opened for drawing (its content would hide
        // or misplace the stamp) gives up the file: no copy without its stamp.
        {
            const int errorsBefore = pdf.errorCount;
            if (!pdf.EditPage(page)) {
                if (pdf.cancelled)
                    return Outcome::Cancelled;
                if (pdf.errorCount == errorsBefore)
                    platform.messageBox(pageNotStampedMessage(run.source_file, page));
                return Outcome::Failed;
            }
        }
        if (s.stamp_kind == 1)
            do_tampon1(pdf, fields, h, run.current_number, colour, run.lastPage, pageCount, page);
        else
            do_tampon2(pdf, fields, h, run.current_number, colour, run.lastPage, pageCount, page);
        run.stamped_numbers.append(run.current_number);
        run.stamped_pages.push_back(page);
        run.last_number = run.current_number;
        if (s.fl_all_pages && s.fl_increment)
            run.current_number = Incremente(run.current_number, true, in.form, result.fl_zero, platform);
        if (pageList)
            run.current_number = Incremente(run.current_number, true, in.form, result.fl_zero, platform);
        pdf.EndPage();
        if (pdf.cancelled)
            return Outcome::Cancelled;
    }
    return Outcome::Stamped;
}

// The write: complete or not at all, under the name chosen, or, when
// another program took it meanwhile, the next usable one. The file is
// recorded under the name it got, as a new file or as the one that replaced
// an older file; if the finishing then fails, such a copy is all the user
// has left, so it stays.
Outcome writeOutput(const StampRunCalls &calls, Platform &platform, StampRun &run, RunPdf &pdf,
                    const OutputFile &output)
{
    if (calls.beforeWrite)
        calls.beforeWrite();
    const QString firstName = output.wantedName.isEmpty() ? output.name : output.wantedName;
    const NameRule rule = outputNameRule(Placed::Output, run.source_file, run.written, output.numbers);
    AtomicFile file(run.output_file, AtomicFile::Links::Refuse, calls.ways);
    if (output.replaceable)
        file.replaceOnly(*output.replaceable);
    else
        file.claimOnly();
    file.keepHandle();
    if (calls.afterNamed)
        file.afterRename(calls.afterNamed);
    const int errorsBefore = pdf.errorCount;
    bool written = pdf.CloseFileInto(file);
    run.first_name = firstName;
    PlacedName placed;
    if (written && !placeFile(file, firstName, output.counter, *run.written, rule, &placed)) {
        file.cancel();
        // Taken meanwhile, and no " (k)" left that holds the number whole:
        // refused.
        pdf.ReportWriteFailure(run.output_file,
                               placed.refused ? systemErrorText(ENAMETOOLONG) : file.errorString());
        written = false;
    }
    run.output_counter = placed.counter;
    if (pdf.cancelled)
        return Outcome::Cancelled;
    if (!written) {
        if (placed.refused)
            platform.messageBox(numberTooLongMessage(run.source_file));
        else if (pdf.errorCount == errorsBefore)
            platform.messageBox(stampedWriteFailedMessage(run.output_file));
        return Outcome::Failed;
    }
    // Ours has the name and counts; the user is told where the other
    // program's file that had just taken it went.
    if (!file.displaced().isEmpty())
        platform.messageBox(file.displaced());
    run.output_handle = std::make_shared<const FileHandle>(file.takeHandle());
    if (file.committedPath() != QFileInfo(run.output_file).absoluteFilePath()) {
        run.output_file = file.committedPath();
        run.output_name = QFileInfo(run.output_file).fileName();
    }
    if (run.output_name != firstName)
        run.notes.append(takenNote(firstName, run.output_name));
    run.output_identity = file.identity();
    if (file.replaced())
        run.changes.replacedOlderFile(run.output_file, file.identity(), run.output_handle);
    else
        run.changes.madeFile(run.output_file, file.identity(), run.output_handle);
    if (calls.afterWrite)
        calls.afterWrite();
    return Outcome::Stamped;
}

Outcome stampAndFinish(const QString &sourcePath, StampRunInput &in, const StampRunCalls &calls,
                       Platform &platform, StampRun &run, StampRunResult &result)
{
    RunPdf pdf(platform);
    std::optional<OutputFile> output;
    int pageCount = 0;
    Outcome outcome = checkEntry(sourcePath, in, calls, platform, run);
    if (outcome == Outcome::Stamped) {
        run.source_file = sourcePath;
        outcome = startOutput(in, platform, run, pdf, output);
    }
    if (outcome == Outcome::Stamped)
        outcome = importSource(platform, run, pdf, pageCount);
    if (outcome == Outcome::Stamped)
        outcome = stampPages(in, calls, platform, run, pdf, pageCount, result);
    // Names that cannot hold their numbers whole are refused before anything
    // is written.
    if (outcome == Outcome::Stamped && result.fl_split_pieces.value_or(false)
        && run.stamped_numbers.size() >= 2 && !piecesNamesFit(run.stamped_numbers)) {
        platform.messageBox(numberTooLongMessage(run.source_file));
        outcome = Outcome::Stopped;
    }
    if (outcome == Outcome::Stamped)
        outcome = writeOutput(calls, platform, run, pdf, *output);
    if (outcome != Outcome::Stamped)
        return outcome;
    return finishStampedFile(run, in, calls, platform, result);
}

} // namespace

StampRunResult do_Number_pdf_file(const QString &sourcePath, const StampRunInput &input,
                                  const StampRunCalls &calls, Platform &platform, WrittenFiles &written)
{
    StampRunInput in = input;
    StampRun run;
    run.written = &written;
    std::optional<RenumberedIdentities> renumbered;
    if (calls.renumbered)
        renumbered.emplace(calls.renumbered);
    StampRunResult result;
    result.fl_zero = in.fl_zero;
    try {
        result.outcome = stampAndFinish(sourcePath, in, calls, platform, run, result);
    } catch (const std::exception &e) {
        // Nothing escapes the run: what it wrote goes, the user hears why.
        platform.messageBox(QStringLiteral("Error : ") + QString::fromLocal8Bit(e.what()));
        result.outcome = StampRunResult::Outcome::Failed;
    } catch (...) {
        platform.messageBox(QStringLiteral("Error : unexpected failure"));
        result.outcome = StampRunResult::Outcome::Failed;
    }
    if (result.outcome == StampRunResult::Outcome::Stamped) {
        // A file of the run that another program removed or replaced fails
        // the run, as any failure does: what is left of it is undone, and
        // the number stays, so that it is stamped again.
        const QStringList lost = run.changes.lost();
        for (const QString &file : lost)
            platform.messageBox(goneMessage(file));
        if (lost.isEmpty()) {
            result.written = run.changes.commit();
            if (!result.written.isEmpty())
                return result;
        }
        result.outcome = StampRunResult::Outcome::Failed;
    }
    // A failed run moves neither the number nor the texts the window shows.
    result.nextNumber.reset();
    result.resultText.clear();
    result.listLine.clear();
    const DestinationChanges::Left left = run.changes.undo(calls.ways);
    for (const QString &copy : left.replacingCopies)
        platform.messageBox(keptReplacingCopyMessage(copy));
    return result;
}

} // namespace quillet
