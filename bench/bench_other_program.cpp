// Another running Quillet holds many names: its first file, "Doc.pdf", and
// "Doc (2).pdf" ... "Doc (N).pdf", all listed as its work in progress. A
// second program (the stamp driver) then stamps one file under that name:
// it must look at every one of those names before it finds "Doc (N+1).pdf",
// and asks for each whether the other program wrote it. The time of that
// first file is compared with the same file in a folder that no other
// program writes.
//
//   bench_other_program [--driver PATH] [--names N] [--runs R]
//
// This process plays the other program: it holds its list in the runtime
// folder it gives the driver (XDG_RUNTIME_DIR) for as long as it runs.

#include "core/file_identity.h"
#include "core/running_writers.h"
#include "tests/support/test_pdfs.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QByteArray onePagePdf()
{
    quillet::test::PdfWriter pdf("1.4");
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents 5 0 R >>");
    pdf.addStream("", "BT /F1 12 Tf 72 720 Td (Document) Tj ET\n");
    return pdf.finish();
}

// One driver run stamping `source` as "Doc" into `dest`: seconds from the
// process start to its "written:" line, or a negative value when it failed.
double firstFile(const QString &driver, const QString &runtime, const QString &dest, const QString &source,
                 QString *written)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(driver, {QStringLiteral("--dest"), dest, QStringLiteral("--number"), QStringLiteral("12"),
                     QStringLiteral("--naming"), QStringLiteral("1"), QStringLiteral("--name-pattern"),
                     QStringLiteral("Doc"), source});
    if (!p.waitForStarted(60000))
        return -1;
    double at = -1;
    for (;;) {
        while (p.canReadLine()) {
            const QByteArray line = p.readLine().trimmed();
            if (at < 0 && line.startsWith("written: ")) {
                at = double(t.nsecsElapsed()) / 1e9;
                *written = QString::fromLocal8Bit(line.mid(9));
            }
        }
        if (p.state() == QProcess::NotRunning && !p.canReadLine())
            break;
        p.waitForReadyRead(1000);
    }
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return at;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString driver = QCoreApplication::applicationDirPath() + QStringLiteral("/../stamp-driver");
    int names = 20000;
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--driver"))
            driver = args[i + 1];
        else if (args[i] == QStringLiteral("--names"))
            names = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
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
    const QDir work(tmp.path());
    const QString source = work.filePath(QStringLiteral("x.pdf"));
    if (!quillet::test::writePdfFile(source, onePagePdf())) {
        std::fprintf(stderr, "cannot write the input\n");
        return 2;
    }
    // Each case its own runtime folder (private, as the real one is) and
    // destination.
    const auto makeFolders = [&work](const QString &name) {
        const QString runtime = work.filePath(name + QStringLiteral("-runtime"));
        QDir().mkpath(runtime + QStringLiteral("/quillet"));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        ::chmod(QFile::encodeName(runtime + QStringLiteral("/quillet")).constData(), 0700);
        QDir().mkpath(work.filePath(name + QStringLiteral("-dest")));
        return std::make_pair(runtime, work.filePath(name + QStringLiteral("-dest")));
    };
    const auto [aloneRuntime, aloneDest] = makeFolders(QStringLiteral("alone"));
    const auto [busyRuntime, busyDest] = makeFolders(QStringLiteral("busy"));

    // The other program: its list, and its files at every name.
    std::timespec start{};
    ::clock_gettime(CLOCK_REALTIME, &start);
    quillet::RunningWriters other(
        ::open(QFile::encodeName(busyRuntime + QStringLiteral("/quillet")).constData(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC),
        start);
    if (!other.available()) {
        std::fprintf(stderr, "cannot make the other program's list\n");
        return 2;
    }
    for (int k = 1; k <= names; ++k) {
        const QString name = k == 1 ? QStringLiteral("Doc.pdf") : QStringLiteral("Doc (%1).pdf").arg(k);
        const int fd = ::open(QFile::encodeName(busyDest + QLatin1Char('/') + name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const std::optional<quillet::FileIdentity> identity =
            fd >= 0 ? quillet::identityOfOpenFile(fd) : std::nullopt;
        if (fd >= 0)
            ::close(fd);
        if (!identity) {
            std::fprintf(stderr, "cannot make the other program's files\n");
            return 2;
        }
        other.noteCommitted(*identity);
        // And the name it gave it, as a program lists it after the commit.
        other.noteNamed(*identity, QFile::encodeName(QFileInfo(busyDest + QLatin1Char('/') + name).absoluteFilePath()));
    }

    out() << "one file named \"Doc\", " << runs << " runs each (median, process start to its "
          << "\"written:\" line)\n";
    out().flush();
    std::vector<double> alone, busy;
    for (int r = 0; r < runs; ++r) {
        // Interleaved, so that the machine's load falls on both alike; each
        // run's file is removed again so that every run meets the same
        // folder.
        QString written;
        const double a = firstFile(driver, aloneRuntime, aloneDest, source, &written);
        if (a < 0 || !QFile::remove(written)) {
            std::fprintf(stderr, "the driver failed in the folder of its own\n");
            return 1;
        }
        alone.push_back(a);
        const double b = firstFile(driver, busyRuntime, busyDest, source, &written);
        const QString expected = QStringLiteral("Doc (%1).pdf").arg(names + 1);
        if (b < 0 || !written.endsWith(QLatin1Char('/') + expected) || !QFile::remove(written)) {
            std::fprintf(stderr, "the driver failed beside the other program (wrote %s)\n",
                         qPrintable(written));
            return 1;
        }
        busy.push_back(b);
    }
    out() << QStringLiteral("  no other program                       %1 s\n").arg(median(alone), 0, 'f', 3);
    out() << QStringLiteral("  another program holding %1 names  %2 s  (wrote Doc (%3).pdf)\n")
                 .arg(names, 6)
                 .arg(median(busy), 0, 'f', 3)
                 .arg(names + 1);
    return 0;
}
