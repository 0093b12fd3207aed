// Stamps every page of a 1,000-page PDF through the PDF layer and compares
// time, peak memory and file growth with qpdf --overlay, pdftk stamp and a
// plain qpdf rewrite, all on the same input in the same run.
//
// Usage: bench_pdf_layer [source.pdf] [pages] [runs]
// (default source: the corpus's text-heavy book; see bench/README.md)

#include "pdf/dynapdf.h"
#include "tests/support/test_pdfs.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quillet;

namespace {

// Builds a document of `count` pages from the source's pages, repeating them
// with copied content streams so the file grows like a real long document.
bool buildInput(const QString &source, const QString &target, int count)
{
    try {
        QPDF in;
        in.setSuppressWarnings(true);
        in.processFile(QFile::encodeName(source).constData());
        QPDFPageDocumentHelper pages(in);
        // Moves attributes a page inherits from its parents onto each page, so that a shallow copy
        // of a page still carries them once it is added on its own.
        pages.pushInheritedAttributesToPage();
        const std::vector<QPDFPageObjectHelper> original = pages.getAllPages();
        // Appends copies until there are `count` pages, taking the source pages in turn: with 300
        // source pages and a count of 1000, pages 300 to 999 copy original[0] to original[299] a
        // little over twice.
        for (int i = int(original.size()); i < count; ++i) {
            // A shallow copy still points at the original's content streams, so each stream is
            // copied below to make every page carry its own bytes.
            QPDFPageObjectHelper copy = QPDFPageObjectHelper(original[std::size_t(i) % original.size()])
                                            .shallowCopyPage();
            QPDFObjectHandle page = copy.getObjectHandle();
            QPDFObjectHandle contents = page.getKey("/Contents");
            // /Contents may be one stream or an array of them; anything else leaves the list
            // empty.
            std::vector<QPDFObjectHandle> streams;
            if (contents.isArray())
                streams = contents.getArrayAsVector();
            else if (contents.isStream())
                streams.push_back(contents);
            std::vector<QPDFObjectHandle> copies;
            for (QPDFObjectHandle &s : streams) {
                QPDFObjectHandle c = QPDFObjectHandle::newStream(&in);
                // Takes the still encoded data with its /Filter and /DecodeParms, so the stream is
                // copied without being decoded and encoded again.
                c.replaceStreamData(s.getRawStreamData(), s.getDict().getKey("/Filter"),
                                    s.getDict().getKey("/DecodeParms"));
                copies.push_back(c);
            }
            page.replaceKey("/Contents", QPDFObjectHandle::newArray(copies));
            pages.addPage(copy, false);
        }
        // When the source has more pages than asked for, pages are dropped from the end.
        while (int(pages.getAllPages().size()) > count)
            pages.removePage(pages.getAllPages().back());
        const QByteArray outName = QFile::encodeName(target); // QPDFWriter keeps the pointer
        QPDFWriter writer(in, outName.constData());
        // A static ID makes the written file the same on every build of the same input.
        writer.setStaticID(true);
        writer.write();
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot build the input: %s\n", e.what());
        return false;
    }
}

// The stamp of one page: a frame, a circle and the number, as the numbering
// run draws it.
void drawStamp(DynaPDFMBS &pdf, const QString &number)
{
    if (const int o = pdf.GetOrientation(); o != 0)
        pdf.SetOrientationEx(o);
    const double w = pdf.GetPageWidth(), h = pdf.GetPageHeight();
    pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 14, true, 2);
    const double tw = pdf.GetTextWidth(number);
    const double th = pdf.GetTextHeight(0, number);
    // The stamp is centred across the page, 40 units below its top edge.
    const double cx = w / 2, cy = h - 40;
    pdf.SetStrokeColor(DynaPDFMBS::RGB(200, 0, 0));
    pdf.SetFillColor(DynaPDFMBS::RGB(255, 255, 255));
    // The frame is drawn between the save and the restore, so the coordinate change of
    // RotateCoords reaches neither the circle nor the text.
    pdf.SaveGraphicState();
    pdf.RotateCoords(0, cx, cy);
    pdf.Rectangle(-40, -20, 80, 40, 5);
    pdf.RestoreGraphicState();
    // The radius is the larger of the text height and half the text width plus 5: text 30 wide and
    // 10 high gives max(10, 20) = 20.
    pdf.DrawCircle(cx, cy, std::max(th, tw / 2 + 5), 5);
    pdf.SetLineWidth(1.0);
    pdf.SetFillColor(DynaPDFMBS::RGB(200, 0, 0));
    // Starts the text half its width left of the centre, so it is centred in the circle.
    pdf.WriteAngleText(number, 0, cx - tw / 2, cy - th / 2 + 2, 0, 0);
}

// The layer's whole run: import, stamp pages 1..stamped, write.
int stampWithLayer(const QString &in, const QString &out, int stamped)
{
    const auto t0 = std::chrono::steady_clock::now();
    // Times are counted from t0, so each phase line shows the running total; they are printed to
    // stderr only when BENCH_PHASES is set.
    auto lap = [&t0](const char *what) {
        if (std::getenv("BENCH_PHASES"))
            std::fprintf(stderr, "%-8s %.3f s\n", what,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    };
    DynaPDFMBS pdf;
    // The return value is this process's exit status in child mode: 0 written, 2 not created, 3
    // not imported, 4 not written.
    if (!pdf.CreateNewPDF(out))
        return 2;
    pdf.SetDocInfo(DynaPDFMBS::DiProducer, QStringLiteral("Quillet"));
    pdf.SetUseVisibleCoords(true);
    pdf.SetImportFlags(DynaPDFMBS::ImportFlagsAll);
    pdf.OpenImportFile(in);
    const int pages = pdf.ImportPDFFile(1, 1.0, 1.0);
    pdf.CloseImportFile();
    // A negative count from ImportPDFFile means the import failed.
    if (pages < 0)
        return 3;
    lap("import");
    if (pdf.GetAnnotCount() > 0)
        pdf.FlattenAnnots(0);
    lap("flatten");
    // Page 1 gets the number 12, each later page one more; pages past `stamped` stay unstamped.
    for (int page = 1; page <= std::min(pages, stamped); ++page) {
        pdf.EditPage(page);
        drawStamp(pdf, QString::number(page + 11));
        pdf.EndPage();
    }
    lap("stamp");
    // The file is written here, so the "write" phase holds the whole output.
    const bool ok = pdf.CloseFile();
    lap("write");
    return ok ? 0 : 4;
}

// A one-page stamp file for the overlay tools, drawn by the layer.
bool makeStampFile(const QString &in, const QString &stampPdf)
{
    try {
        QPDF src;
        src.setSuppressWarnings(true);
        src.processFile(QFile::encodeName(in).constData());
        // at(0) throws on a document without pages, which the catch below turns into false.
        QPDFObjectHandle first = src.getAllPages().at(0);
        QPDFObjectHandle box = first.getKey("/MediaBox");
        quillet::test::SourcePage page;
        // Letter size unless the first page has a /MediaBox rectangle.
        const double letter[4] = {0, 0, 612, 792};
        std::copy(letter, letter + 4, page.media);
        if (box.isRectangle()) {
            const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
            const double media[4] = {r.llx, r.lly, r.urx, r.ury};
            std::copy(media, media + 4, page.media);
        }
        const QString blankPath = stampPdf + QStringLiteral(".blank.pdf");
        if (!quillet::test::writeSourcePdf(blankPath, {page}))
            return false;
        // The stamp is the layer's own drawing on a blank page of the input's size, so the overlay
        // tools lay the same marks on every page.
        const bool ok = stampWithLayer(blankPath, stampPdf, 1) == 0;
        QFile::remove(blankPath);
        return ok;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot make the stamp: %s\n", e.what());
        return false;
    }
}

struct Measure
{
    double seconds = 0;
    double cpuSeconds = 0; // user + system, all threads
    long peakKb = 0;
    // Stays -1 when the child did not end by exiting.
    int status = -1;
};

// Runs argv as a child; wall time and the child's peak resident memory.
Measure runChild(const std::vector<std::string> &argv)
{
    Measure m;
    // execvp wants non-const char pointers; the strings in `argv` live through the call.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::getenv("BENCH_VERBOSE")) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
        }
        execvp(args[0], args.data());
        // Reached only when exec failed; _exit leaves the copied parent state unflushed and
        // reports 127.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the resources of this child alone; ru_maxrss is its peak resident size, in
    // kilobytes on Linux.
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    m.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
                   + usage.ru_stime.tv_usec / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

Measure best(const std::vector<std::string> &argv, int runs)
{
    Measure b;
    for (int i = 0; i < runs; ++i) {
        const Measure m = runChild(argv);
        // Keeps the fastest run, but its peak is the largest among the runs that were fastest when
        // they ran: seconds 3, 2, 4 with peaks 100, 90, 200 give 2 s and 100 kB, since the third
        // run is never taken.
        if (i == 0 || m.seconds < b.seconds) {
            const long peak = std::max(b.peakKb, m.peakKb);
            b = m;
            b.peakKb = peak;
        }
    }
    return b;
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

} // namespace

int main(int argc, char **argv)
{
    // Child mode: the layer's run in its own process, so that its peak
    // memory is measured like the tools'. (The program has its application
    // object running already; the layer needs none.)
    if (argc == 5 && std::string(argv[1]) == "--stamp")
        return stampWithLayer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                              std::atoi(argv[4]));
    QCoreApplication app(argc, argv);

    // With no argument the input comes from the corpus folder given at build time.
    const QString source = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral(QUILLET_CORPUS_DIR "/pdfjs__freeculture.pdf");
    const int pages = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    // BENCH_KEEP_DIR keeps the files (input, stamp, outputs) for a closer look.
    QTemporaryDir temporary;
    const QString keep = qEnvironmentVariable("BENCH_KEEP_DIR");
    if (!keep.isEmpty())
        QDir().mkpath(keep);
    const QDir dir(keep.isEmpty() ? temporary.path() : keep);
    // An invalid temporary folder matters only when no BENCH_KEEP_DIR is set.
    if (keep.isEmpty() && !temporary.isValid())
        return 1;
    auto path = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)).toStdString(); };
    const QString in = QString::fromStdString(path("in.pdf"));
    const QString stamp = QString::fromStdString(path("stamp.pdf"));
    if (!buildInput(source, in, pages) || !makeStampFile(in, stamp))
        return 1;
    std::printf("input: %d pages, %.2f MB (from %s)\n", pages, fileSize(in) / 1e6,
                qPrintable(QFileInfo(source).fileName()));

    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const bool havePdftk = !QStandardPaths::findExecutable(QStringLiteral("pdftk")).isEmpty();
    const Measure ours = best({self, "--stamp", in.toStdString(), path("ours.pdf"), std::to_string(pages)}, runs);
    // The one-page run is needed only for its file size, which splits the added bytes below; it
    // runs once.
    if (best({self, "--stamp", in.toStdString(), path("one.pdf"), "1"}, 1).status != 0)
        return 1;
    // The stamp's page 1 is repeated over every page; "--" ends the overlay options.
    const Measure overlay = best({"qpdf", in.toStdString(), path("overlay.pdf"), "--overlay", stamp.toStdString(),
                                  "--repeat=1", "--"},
                                 runs);
    const Measure plain = best({"qpdf", in.toStdString(), path("plain.pdf")}, runs);
    // Left at its defaults without pdftk; then it is neither printed nor used in a ratio.
    Measure pdftk;
    if (havePdftk)
        pdftk = best({"pdftk", in.toStdString(), "stamp", stamp.toStdString(), "output", path("pdftk.pdf")}, runs);

    auto row = [](const char *name, const Measure &m) {
        std::printf("%-22s %8.3f s  (cpu %6.3f s)  %8.1f MB peak  status %d\n", name, m.seconds, m.cpuSeconds,
                    m.peakKb / 1024.0, m.status);
    };
    std::printf("\nbest of %d runs (wall time, cpu time of that run, peak resident memory):\n", runs);
    row("layer, every page", ours);
    row("qpdf --overlay", overlay);
    if (havePdftk)
        row("pdftk stamp", pdftk);
    row("qpdf plain rewrite", plain);

    std::printf("\ntime ratios (target):\n");
    // The targets in parentheses are printed for reading only; they do not change the exit status.
    std::printf("  layer / qpdf --overlay  %.2f  (<= 0.5)\n", ours.seconds / overlay.seconds);
    if (havePdftk)
        std::printf("  layer / pdftk stamp     %.2f  (<= 0.7)\n", ours.seconds / pdftk.seconds);
    std::printf("  layer / plain rewrite   %.2f  (<= 2)\n", ours.seconds / plain.seconds);
    std::printf("peak memory: layer %.1f MB vs qpdf --overlay %.1f MB (target: not above)\n",
                ours.peakKb / 1024.0, overlay.peakKb / 1024.0);

    const qint64 base = fileSize(QString::fromStdString(path("plain.pdf")));
    const qint64 all = fileSize(QString::fromStdString(path("ours.pdf")));
    const qint64 single = fileSize(QString::fromStdString(path("one.pdf")));
    // The stamp on pages 2 to N gives the cost per page: plain 10,000,000, one page 10,012,000 and
    // all 1000 pages 10,400,000 bytes give 388,000 / 999 ≈ 388 per page and 12,000 − 388 ≈ 11,612
    // fixed.
    const double perPage = pages > 1 ? double(all - single) / (pages - 1) : 0.0;
    const double fixed = double(single - base) - perPage;
    std::printf("bytes added: %lld in all; about %.0f fixed + %.0f per stamped page (target <= 10240 + 400)\n",
                static_cast<long long>(all - base), fixed, perPage);
    std::printf("sizes: plain %lld, layer %lld, overlay %lld%s\n", static_cast<long long>(base),
                static_cast<long long>(all),
                static_cast<long long>(fileSize(QString::fromStdString(path("overlay.pdf")))),
                havePdftk ? qPrintable(QStringLiteral(", pdftk %1").arg(fileSize(QString::fromStdString(path("pdftk.pdf")))))
                          : "");
    // Only the layer's own run decides the exit status; the tools' statuses are only printed.
    return ours.status == 0 ? 0 : 1;
}
