// The stamping road against the usual command-line tools: every page of a
// 1,000-page PDF stamped with incrementing numbers through the stamp driver
// (the real main window, offscreen, process start included), against
// "qpdf --overlay --repeat=1" and "pdftk stamp" putting one stamp page on
// every page of the same input, in the same run.
//
//   bench_road [--driver PATH] [--pages N] [--runs R] [--keep DIR]
//
// Prints the median and the fastest wall time of each tool and the road's
// ratio to qpdf.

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
#include <vector>

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// A Letter-size PDF of `pages` pages, each with a compressed content stream
// of some fifty lines of text, like a page of a report.
bool writeInput(const QString &path, int pages)
{
    quillet::test::PdfWriter pdf("1.5");
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    pdf.add("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int i = 0; i < pages; ++i) {
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                QByteArray::number(5 + 2 * i) + " 0 R >>");
        QByteArray content = "BT /F1 10 Tf 12 TL 72 720 Td\n";
        for (int line = 0; line < 50; ++line)
            content += "(Page " + QByteArray::number(i + 1) + ", line " + QByteArray::number(line + 1) +
                       ": the quick brown fox jumps over the lazy dog, 0123456789.) '\n";
        content += "ET\n0.5 w 72 60 m 540 60 l S\n";
        pdf.addStream("/Filter /FlateDecode", quillet::test::flateData(content));
    }
    return quillet::test::writePdfFile(path, pdf.finish());
}

// Runs a program to its end; the wall time in seconds, negative on failure.
double timed(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().constData());
        return -1;
    }
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (output)
        *output = p.readAll();
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The least disturbed run: other load on the machine only ever adds time.
double fastest(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString driver = QCoreApplication::applicationDirPath() + QStringLiteral("/../stamp-driver");
    int pages = 1000;
    int runs = 9;
    QString keep;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--driver"))
            driver = args[i + 1];
        else if (args[i] == QStringLiteral("--pages"))
            pages = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--keep"))
            keep = args[i + 1];
    }
    if (!QFile::exists(driver)) {
        std::fprintf(stderr, "no stamp driver at %s (build the tests, or give --driver)\n",
                     qPrintable(driver));
        return 2;
    }

    QTemporaryDir tmp;
    const QDir work(keep.isEmpty() ? tmp.path() : keep);
    QDir().mkpath(work.path());
    const QString input = work.filePath(QStringLiteral("input.pdf"));
    const QString blank = work.filePath(QStringLiteral("blank.pdf"));
    if (!writeInput(input, pages) || !writeInput(blank, 1)) {
        std::fprintf(stderr, "cannot write the input\n");
        return 2;
    }

    const QStringList stampSettings{QStringLiteral("--number"), QStringLiteral("1"),
                                    QStringLiteral("--line1"), QStringLiteral("Quillet bench"),
                                    QStringLiteral("--naming"), QStringLiteral("0")};

    // The one stamp page the other tools put on every page: the same stamp
    // on a page of the same size.
    const QString stampDir = work.filePath(QStringLiteral("stamp"));
    QDir().mkpath(stampDir);
    QByteArray said;
    if (timed(driver, QStringList{QStringLiteral("--dest"), stampDir} + stampSettings + QStringList{blank}, &said) < 0)
        return 1;
    const QString stamp = QDir(stampDir).filePath(QStringLiteral("blank.pdf"));

    std::vector<double> road, qpdf, pdftk;
    for (int r = 0; r < runs; ++r) {
        const QString dest = work.filePath(QStringLiteral("road%1").arg(r));
        QDir().mkpath(dest);
        road.push_back(timed(driver, QStringList{QStringLiteral("--dest"), dest, QStringLiteral("--all-pages"),
                                                 QStringLiteral("--increment")} +
                                         stampSettings + QStringList{input}));
        qpdf.push_back(timed(QStringLiteral("qpdf"),
                             {input, QStringLiteral("--overlay"), stamp, QStringLiteral("--repeat=1"),
                              QStringLiteral("--"), work.filePath(QStringLiteral("qpdf%1.pdf").arg(r))}));
        pdftk.push_back(timed(QStringLiteral("pdftk"),
                              {input, QStringLiteral("stamp"), stamp, QStringLiteral("output"),
                               work.filePath(QStringLiteral("pdftk%1.pdf").arg(r))}));
        if (road.back() < 0 || qpdf.back() < 0 || pdftk.back() < 0)
            return 1;
    }

    // The road numbered every page: the last one carries the page count.
    QByteArray lastText;
    timed(QStringLiteral("pdftotext"),
          {QStringLiteral("-f"), QString::number(pages), QStringLiteral("-l"), QString::number(pages),
           work.filePath(QStringLiteral("road0/input.pdf")), QStringLiteral("-")},
          &lastText);
    const bool numbered = lastText.contains(QByteArray::number(pages));

    const double m = median(road), q = median(qpdf), k = median(pdftk);
    const double mf = fastest(road), qf = fastest(qpdf), kf = fastest(pdftk);
    out() << "pages " << pages << ", runs " << runs
          << " (wall time, process start included: median, fastest)\n";
    out() << QStringLiteral("  stamping road (stamp-driver) %1 s  %2 s\n").arg(m, 0, 'f', 3).arg(mf, 0, 'f', 3);
    out() << QStringLiteral("  qpdf --overlay --repeat=1    %1 s  %2 s\n").arg(q, 0, 'f', 3).arg(qf, 0, 'f', 3);
    out() << QStringLiteral("  pdftk stamp                  %1 s  %2 s\n").arg(k, 0, 'f', 3).arg(kf, 0, 'f', 3);
    auto verdict = [](double r) { return r <= 0.8 ? QStringLiteral("met") : QStringLiteral("NOT met"); };
    out() << QStringLiteral("  road / qpdf = %1 median, %2 fastest (target <= 0.8): %3, %4\n")
                 .arg(m / q, 0, 'f', 2)
                 .arg(mf / qf, 0, 'f', 2)
                 .arg(verdict(m / q), verdict(mf / qf));
    out() << QStringLiteral("  road / pdftk = %1 median\n").arg(m / k, 0, 'f', 2);
    out() << "  last page numbered " << pages << ": " << (numbered ? "yes" : "NO") << "\n";
    out().flush();
    return numbered ? 0 : 1;
}
