/*
 * Runs the stamp driver as a child process and turns its standard output into a DriverRun.
 * startDriver launches it, finishDriver waits and sorts its result lines, and runDriver does both.
 * waitForLine only peeks at the output, so finishDriver still reads all of it afterwards.
 */
#include "driver_run.h"

#include "support/child_process.h"

#include <QDeadlineTimer>

namespace quillet::test {

void startDriver(QProcess &p, const QStringList &args)
{
    // Standard error stays apart, so it never mixes into the parsed lines and waitForLine can
    // quote it.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(QUILLET_STAMP_DRIVER), args);
}

DriverRun finishDriver(QProcess &p, int timeoutMs)
{
    DriverRun run;
    // A timeout counts as a crash: the process is killed and reaped, and no lines are read.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        run.crashed = true;
        return run;
    }
    run.crashed = p.exitStatus() != QProcess::NormalExit;
    run.exitCode = p.exitCode();
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Both prefixes are nine characters long, so mid(9) keeps only the path or message.
        if (line.startsWith(QStringLiteral("written: ")))
            run.written.append(line.mid(9));
        else if (line.startsWith(QStringLiteral("refused: ")))
            run.refused.append(line.mid(9));
    }
    return run;
}

DriverRun runDriver(const QStringList &args)
{
    QProcess p;
    startDriver(p, args);
    return finishDriver(p, 120000);
}

bool waitForLine(QProcess &p, const QByteArray &line, QString *why)
{
    const QDeadlineTimer limit(kChildWaitMs);
    for (;;) {
        const QByteArray seen = p.peek(p.bytesAvailable());
        // The line must stand whole, at the start of the output or after a newline, and be ended
        // by a newline.
        if (seen.startsWith(line + '\n') || seen.contains('\n' + line + '\n'))
            return true;
        if (p.state() == QProcess::NotRunning) {
            *why = QStringLiteral("it ended before printing \"%1\" (exit code %2): %3")
                       .arg(QString::fromUtf8(line))
                       .arg(p.exitCode())
                       .arg(QString::fromUtf8(p.readAllStandardError().right(2000)));
            return false;
        }
        if (limit.hasExpired()) {
            *why = QStringLiteral("it did not print \"%1\" within the time limit")
                       .arg(QString::fromUtf8(line));
            return false;
        }
        // Wakes for output or the end; the state is looked at again at
        // least every second.
        p.waitForReadyRead(1000);
    }
}

} // namespace quillet::test
