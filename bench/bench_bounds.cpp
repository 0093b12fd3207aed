// What inputs at the program's bounds cost in time: page lists whose ranges
// and steps run into the bound on generated page numbers, and a line of
// 20,000 characters set along the kind-2 seal's ring with the preview's
// font. The tests hold the work of both to a count; this prints the time.
//
//   bench_bounds [--runs R]
//
// Prints the fastest and the median wall time of each case over R runs
// (default 5).

#include "engine/page_list.h"
#include "ui/main_window/preview_font_metrics.h"
#include "ui/main_window/stamp_preview_layout.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

using namespace quillet;

namespace {

QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// Runs work `runs` times; prints the fastest and the median in milliseconds
// and what the last run made, so the work is not left out.
void timeCase(const QString &name, int runs, const std::function<qsizetype()> &work)
{
    std::vector<double> ms;
    qsizetype made = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        made = work();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    out() << qSetFieldWidth(44) << Qt::left << name << qSetFieldWidth(0) << "fastest "
          << QString::number(ms.front(), 'f', 1) << " ms   median " << QString::number(ms[ms.size() / 2], 'f', 1)
          << " ms   (" << made << ")\n";
    out().flush();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
    }

    out() << "page lists (fields generated), bound " << kMaxGeneratedPages << " page numbers\n";
    for (const char *list : {"1>1000000000", "1+1", "5>99999999999999999999999999",
                             "1>1000000000-1>1000000000-1>1000000000-7"}) {
        timeCase(QString::fromLatin1(list), runs, [list] {
            return evalue_pagesToStamp(QString::fromLatin1(list), 1000000000).count(QLatin1Char('-')) + 1;
        });
    }

    out() << "kind-2 ring line, DejaVu Sans (shapes)\n";
    const PreviewFontMetrics font(QStringLiteral("DejaVu Sans"));
    for (const qsizetype length : {qsizetype(256), qsizetype(2000), qsizetype(20000)}) {
        PreviewTexts texts;
        texts.number = QStringLiteral("1");
        texts.sizes = {12, 14, 12, 10, 10, 10, 10};
        texts.lines[1] = QString(length, QLatin1Char('w'));
        timeCase(QStringLiteral("%1 characters").arg(length), runs, [&] {
            return qsizetype(layoutKind2(texts, PreviewOptions(), font).shapes.size());
        });
    }
    return 0;
}
