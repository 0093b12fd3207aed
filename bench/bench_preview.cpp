// What long stamp lines cost the main window: a start (the window made, its
// preferences read, shown and painted) and one keystroke, in both stamp
// kinds:
// - six lines of N characters against six short lines, the keystroke at the
//   end of the first stamp line;
// - one long first line (the seal's ring) of 100,000 and 200,000
//   characters, the other lines short, the keystroke in the number field.
// Each case runs in a process of its own, so that none inherits the fonts
// and caches another one loaded.
//
//   bench_preview [--runs R] [--length N]
//
// Prints, per case, the median CPU time (user + system) and wall time of the
// start and of the keystroke over R runs (default 3).

#include "core/running_writers.h"
#include "core/stamp_settings.h"
#include "platform/platform.h"
#include "storage/preferences_location.h"
#include "storage/stamp_data.h"
#include "ui/canvas.h"
#include "ui/main_window/window1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <sys/resource.h>

using namespace quillet;

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// A platform that answers nothing and shows nothing: no dialog may stop the
// clock.
class QuietPlatform final : public Platform
{
public:
    void messageBox(const QString &text) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text.left(200)));
    }
    bool okCancelBox(const QString &, Icon) override { return false; }
    CautionAnswer cautionBox(const QString &, const QString &, const QString &,
                             const QString &) override
    {
        return CautionAnswer::Cancel;
    }
    QStringList openFiles(const QString &, bool) override { return {}; }
    QString saveFile(const QString &, const QString &) override { return {}; }
    QString selectFolder(const QString &) override { return {}; }
    void beep() override {}
    void setClipboardText(const QString &) override {}
    QString clipboardText() const override { return {}; }
    bool openWithDefaultApp(const QString &) override { return false; }
    void debugLog(const QString &) override {}
    bool altKeyDown() const override { return false; }
};

double cpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Stamp lines of `length` characters (a sentence repeated), the first
// `longLines` of them, the others short; all short for a length of 0.
StampData record(int kind, qsizetype length, int longLines)
{
    StampData d;
    d.settings.stamp_kind = kind;
    d.settings.font_name = QStringLiteral("DejaVu Sans");
    const QStringList shortLines{
        QStringLiteral("Tribunal de commerce"), QStringLiteral("de Paris"),
        QStringLiteral("Affaire n° 12"),        QStringLiteral("pièce #i / #n"),
        QStringLiteral("Maître Dupont"),        QStringLiteral("avocat")};
    for (int i = 1; i <= 6; ++i) {
        QString line = shortLines[i - 1];
        if (length > 0 && i <= longLines) {
            const QString unit = line + QLatin1Char(' ');
            line.clear();
            while (line.size() < length)
                line += unit;
            line.truncate(length);
        }
        d.dataTF[std::size_t(i)] = line;
    }
    const char *sizes[] = {"20", "14", "12", "12", "10", "10", "10"};
    for (int i = 0; i <= 6; ++i)
        d.sizeTF[std::size_t(i)] = QString::fromLatin1(sizes[i]);
    d.panelOpen = false;
    d.geometry.mainHeightPanelOpen = 760;
    return d;
}

// One case in this process: prints "startCpu startWall keyCpu keyWall" in
// milliseconds. The keystroke goes to the end of the field `keyField` (0 the
// number, 1 the first stamp line).
int runCase(int kind, qsizetype length, int longLines, int keyField)
{
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/Quillet2"));
    QDir().mkpath(home.filePath(QStringLiteral("Desktop")));
    const QString error = writeStampData(data + QStringLiteral("/Quillet2/QuilletPref"),
                                         record(kind, length, longLines), true);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QuietPlatform platform;

    QElapsedTimer wall;
    const double cpu0 = cpuMs();
    wall.start();
    Window1 window(platform, new QMenuBar, quillet::processWriters());
    window.setPreferencesLocation(
        PreferencesLocation(data, home.filePath(QStringLiteral("Desktop"))));
    window.setVersionUrl(QUrl());
    window.Event_Open();
    window.show();
    QCoreApplication::processEvents();
    window.Canvas1->repaint();
    const double startWall = double(wall.nsecsElapsed()) / 1e6;
    const double startCpu = cpuMs() - cpu0;

    ControlSetField *field = window.DataTF(keyField);
    field->setFocus();
    field->end(false);
    const qsizetype before = field->text().size();
    QCoreApplication::processEvents();
    const double cpu1 = cpuMs();
    wall.restart();
    // A digit: the number field takes nothing else.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    QCoreApplication::sendEvent(field, &press);
    QCoreApplication::sendEvent(field, &release);
    QCoreApplication::processEvents();
    const double keyWall = double(wall.nsecsElapsed()) / 1e6;
    const double keyCpu = cpuMs() - cpu1;
    if (field->text().size() != before + 1) {
        std::fprintf(stderr, "the keystroke did not reach the field\n");
        return 1;
    }
    out() << startCpu << ' ' << startWall << ' ' << keyCpu << ' ' << keyWall << '\n';
    out().flush();
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Figures
{
    double startCpu = 0.0, startWall = 0.0, keyCpu = 0.0, keyWall = 0.0;
};

// The medians of `runs` runs of one case, each in a process of its own.
std::optional<Figures> measure(int runs, int kind, qsizetype length, int longLines, int keyField)
{
    std::vector<double> startCpu, startWall, keyCpu, keyWall;
    for (int r = 0; r < runs; ++r) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--case"), QString::number(kind), QString::number(length),
                     QString::number(longLines), QString::number(keyField)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return std::nullopt;
        const QList<QByteArray> f = child.readAllStandardOutput().simplified().split(' ');
        if (f.size() != 4)
            return std::nullopt;
        startCpu.push_back(f[0].toDouble());
        startWall.push_back(f[1].toDouble());
        keyCpu.push_back(f[2].toDouble());
        keyWall.push_back(f[3].toDouble());
    }
    return Figures{median(startCpu), median(startWall), median(keyCpu), median(keyWall)};
}

void printRow(const QString &name, const Figures &f)
{
    out() << qSetFieldWidth(40) << Qt::left << name << qSetFieldWidth(0) << qSetFieldWidth(9)
          << Qt::right << QString::number(f.startCpu, 'f', 0) << qSetFieldWidth(13)
          << QString::number(f.startWall, 'f', 0) << qSetFieldWidth(10)
          << QString::number(f.keyCpu, 'f', 1) << qSetFieldWidth(11)
          << QString::number(f.keyWall, 'f', 1) << qSetFieldWidth(0) << '\n';
    out().flush();
}

void printHeader()
{
    out() << qSetFieldWidth(40) << Qt::left << "case" << qSetFieldWidth(0)
          << "start CPU   start wall   key CPU   key wall\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 6 && QByteArray(argv[1]) == "--case") {
        QApplication app(argc, argv);
        return runCase(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toLongLong(),
                       QByteArray(argv[4]).toInt(), QByteArray(argv[5]).toInt());
    }
    QCoreApplication app(argc, argv);
    int runs = 3;
    qsizetype length = 100000;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--length") && i + 1 < args.size())
            length = std::max<qsizetype>(1, args[++i].toLongLong());
    }

    out() << "DejaVu Sans; median of " << runs << " runs, CPU (user + system) and wall, ms\n\n";
    out() << "six stamp lines, a keystroke at the end of line 1\n";
    printHeader();
    for (const int kind : {1, 2}) {
        for (const qsizetype n : {qsizetype(0), length}) {
            const std::optional<Figures> f = measure(runs, kind, n, 6, 1);
            if (!f) {
                out() << "case failed\n";
                return 1;
            }
            printRow(QStringLiteral("kind %1, %2").arg(kind).arg(
                         n == 0 ? QStringLiteral("short lines")
                                : QStringLiteral("lines of %1 characters").arg(n)),
                     *f);
        }
    }

    // The seal sets line 1 on its ring, one glyph per character, where the
    // first kind draws it as one line: the start of kind 2 is held to at
    // most 2 x kind 1's + 3 s, a keystroke in the number field to 0.1 s.
    out() << "\none long line 1, the others short, a keystroke in the number field\n";
    printHeader();
    bool met = true;
    for (const qsizetype n : {qsizetype(100000), qsizetype(200000)}) {
        std::optional<Figures> kinds[2];
        for (const int kind : {1, 2}) {
            kinds[kind - 1] = measure(runs, kind, n, 1, 0);
            if (!kinds[kind - 1]) {
                out() << "case failed\n";
                return 1;
            }
            printRow(QStringLiteral("kind %1, line 1 of %2 characters").arg(kind).arg(n),
                     *kinds[kind - 1]);
        }
        const double startGoal = 2.0 * kinds[0]->startCpu + 3000.0;
        const bool startMet = kinds[1]->startCpu <= startGoal;
        const bool keyMet = kinds[1]->keyCpu <= 100.0;
        out() << "  kind 2 start CPU " << QString::number(kinds[1]->startCpu, 'f', 0)
              << " ms, goal <= " << QString::number(startGoal, 'f', 0) << " ms: "
              << (startMet ? "met" : "NOT met") << "; number keystroke CPU "
              << QString::number(kinds[1]->keyCpu, 'f', 1) << " ms, goal <= 100 ms: "
              << (keyMet ? "met" : "NOT met") << '\n';
        met = met && startMet && keyMet;
    }
    out().flush();
    return met ? 0 : 2;
}
