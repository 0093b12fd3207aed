// A long batch: N one-page PDFs stamped in one drop through the stamp driver
// (the real main window offscreen; several files open the "Files to stamp"
// list, whose Stamp button starts one list run). Each "written: PATH" line
// of the driver is timestamped as it arrives; the time per file is the gap
// between two lines. A file's cost must not depend on how many came before
// it: the last tenth of the run is compared with the first.
//
//   bench_batch [--driver PATH] [--files N] [--mode same|own|both]
//               [--taken K] [--taken-as link|folder] [--keep DIR]
//
// Modes: "same" names every output by one pattern ("out.pdf", then
// "out (k).pdf"), "own" gives each its source's name ("#f"). --taken K
// fills the destination first with entries "out (2).pdf" ... "out (K).pdf"
// that keep their names (dangling links, or folders): names the search
// must pass over.

#include "tests/support/test_pdfs.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// One Letter page with a few lines of text.
QByteArray onePagePdf(int index)
{
    quillet::test::PdfWriter pdf("1.4");
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents 5 0 R >>");
    pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Document " + QByteArray::number(index) + ") Tj ET\n");
    return pdf.finish();
}

struct Tenth
{
    double median = 0;
    double mean = 0;
};

Tenth summary(std::vector<double> v)
{
    Tenth t;
    if (v.empty())
        return t;
    t.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    std::sort(v.begin(), v.end());
    t.median = v[v.size() / 2];
    return t;
}

struct RunResult
{
    bool ok = false;
    double total = 0;          // seconds, process start to end
    std::vector<double> lines; // seconds since start, one per file written
};

// Runs the driver, timestamping each "written:" line as it arrives.
RunResult runDriver(const QString &driver, const QStringList &args, int files)
{
    RunResult r;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(driver, args);
    if (!p.waitForStarted(60000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(driver));
        return r;
    }
    QByteArray refused;
    r.lines.reserve(size_t(files));
    for (;;) {
        while (p.canReadLine()) {
            const QByteArray line = p.readLine();
            const double now = double(t.nsecsElapsed()) / 1e9;
            if (line.startsWith("written: "))
                r.lines.push_back(now);
            else if (refused.size() < 4000)
                refused += line;
        }
        if (p.state() == QProcess::NotRunning)
            break;
        // Wakes on every line the driver flushes; the driver ends the run.
        if (!p.waitForReadyRead(1000) && p.state() == QProcess::NotRunning && !p.canReadLine())
            break;
    }
    p.waitForFinished(-1);
    const QByteArray rest = p.readAll();
    for (const QByteArray &line : rest.split('\n'))
        if (line.startsWith("written: "))
            r.lines.push_back(double(t.nsecsElapsed()) / 1e9);
        else if (!line.isEmpty() && refused.size() < 4000)
            refused += line + '\n';
    r.total = double(t.nsecsElapsed()) / 1e9;
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && int(r.lines.size()) == files;
    if (!r.ok)
        std::fprintf(stderr, "driver failed (exit %d, %d of %d files written):\n%s\n", p.exitCode(),
                     int(r.lines.size()), files, refused.constData());
    return r;
}

bool makeTaken(const QDir &dest, int last, bool folders)
{
    for (int k = 2; k <= last; ++k) {
        const QString name = dest.filePath(QStringLiteral("out (%1).pdf").arg(k));
        const bool made = folders ? QDir().mkdir(name)
                                  : QFile::link(dest.filePath(QStringLiteral("nowhere/%1").arg(k)), name);
        if (!made)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString driver = QCoreApplication::applicationDirPath() + QStringLiteral("/../stamp-driver");
    int files = 5000;
    QString mode = QStringLiteral("both");
    int taken = 0;
    bool takenFolders = false;
    QString keep;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--driver"))
            driver = args[i + 1];
        else if (args[i] == QStringLiteral("--files"))
            files = std::max(20, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--mode"))
            mode = args[i + 1];
        else if (args[i] == QStringLiteral("--taken"))
            taken = std::max(0, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--taken-as"))
            takenFolders = args[i + 1] == QStringLiteral("folder");
        else if (args[i] == QStringLiteral("--keep"))
            keep = args[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    if (!QFile::exists(driver)) {
        std::fprintf(stderr, "no stamp driver at %s (build the tests, or give --driver)\n",
                     qPrintable(driver));
        return 2;
    }

    QTemporaryDir tmp;
    const QDir work(keep.isEmpty() ? tmp.path() : keep);
    QDir().mkpath(work.filePath(QStringLiteral("in")));
    QStringList inputs;
    for (int i = 0; i < files; ++i) {
        const QString path = work.filePath(QStringLiteral("in/doc%1.pdf").arg(i, 5, 10, QLatin1Char('0')));
        if (!quillet::test::writePdfFile(path, onePagePdf(i))) {
            std::fprintf(stderr, "cannot write the input\n");
            return 2;
        }
        inputs.append(path);
    }

    struct Mode
    {
        QString name;
        QStringList naming;
    };
    std::vector<Mode> modes;
    if (mode != QStringLiteral("own"))
        modes.push_back({QStringLiteral("same"), {QStringLiteral("--naming"), QStringLiteral("1"),
                                                  QStringLiteral("--name-pattern"), QStringLiteral("out")}});
    if (mode != QStringLiteral("same"))
        modes.push_back({QStringLiteral("own"), {QStringLiteral("--naming"), QStringLiteral("1"),
                                                 QStringLiteral("--name-pattern"), QStringLiteral("#f")}});

    out() << files << " one-page files, one drop (one list run) per mode";
    if (taken > 1)
        out() << "; destination holding out (2).pdf .. out (" << taken << ").pdf as "
              << (takenFolders ? "folders" : "dangling links");
    out() << "\n";
    out().flush();

    bool allOk = true;
    for (const Mode &m : modes) {
        const QDir dest(work.filePath(QStringLiteral("dest-") + m.name));
        QDir().mkpath(dest.path());
        if (taken > 1 && !makeTaken(dest, taken, takenFolders)) {
            std::fprintf(stderr, "cannot fill the destination\n");
            return 2;
        }
        const QStringList driverArgs = QStringList{QStringLiteral("--dest"), dest.path(),
                                                   QStringLiteral("--number"), QStringLiteral("1"),
                                                   QStringLiteral("--line1"), QStringLiteral("Quillet bench")} +
                                       m.naming + inputs;
        const RunResult r = runDriver(driver, driverArgs, files);
        if (!r.ok) {
            allOk = false;
            continue;
        }
        // The gap before each line, from the second on: the first line's
        // gap holds the process start and the list window.
        const size_t tenth = std::max<size_t>(1, r.lines.size() / 10);
        std::vector<double> first, last;
        for (size_t i = 1; i <= tenth && i < r.lines.size(); ++i)
            first.push_back((r.lines[i] - r.lines[i - 1]) * 1e3);
        for (size_t i = r.lines.size() - tenth; i < r.lines.size(); ++i)
            last.push_back((r.lines[i] - r.lines[i - 1]) * 1e3);
        const Tenth f = summary(first), l = summary(last);
        // Every tenth's median: a cost that grows shows as a slope.
        QString tenths;
        for (size_t d = 0; d < 10; ++d) {
            std::vector<double> gaps;
            for (size_t i = std::max<size_t>(1, d * r.lines.size() / 10); i < (d + 1) * r.lines.size() / 10; ++i)
                gaps.push_back((r.lines[i] - r.lines[i - 1]) * 1e3);
            tenths += QStringLiteral(" %1").arg(summary(gaps).median, 0, 'f', 2);
        }
        out() << QStringLiteral("  %1: total %2 s (first file after %3 s)\n")
                     .arg(m.name, -4)
                     .arg(r.total, 0, 'f', 1)
                     .arg(r.lines.front(), 0, 'f', 2);
        out() << QStringLiteral("        first tenth  median %1 ms  mean %2 ms\n")
                     .arg(f.median, 0, 'f', 3)
                     .arg(f.mean, 0, 'f', 3);
        out() << QStringLiteral("        last tenth   median %1 ms  mean %2 ms\n")
                     .arg(l.median, 0, 'f', 3)
                     .arg(l.mean, 0, 'f', 3);
        out() << QStringLiteral("        each tenth (median ms):%1\n").arg(tenths);
        const double ratio = f.median > 0 ? l.median / f.median : 0;
        out() << QStringLiteral("        last / first %1 median, %2 mean (target <= 1.2): %3\n")
                     .arg(ratio, 0, 'f', 2)
                     .arg(f.mean > 0 ? l.mean / f.mean : 0, 0, 'f', 2)
                     .arg(ratio <= 1.2 ? QStringLiteral("met") : QStringLiteral("NOT met"));
        out().flush();
    }
    return allOk ? 0 : 1;
}
