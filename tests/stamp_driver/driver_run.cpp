#include "driver_run.h"

namespace quillet::test {

void startDriver(QProcess &p, const QStringList &args)
{
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(QUILLET_STAMP_DRIVER), args);
}

DriverRun finishDriver(QProcess &p, int timeoutMs)
{
    DriverRun run;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        run.crashed = true;
        return run;
    }
    run.crashed = p.exitStatus() != QProcess::NormalExit;
    run.exitCode = p.exitCode();
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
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

} // namespace quillet::test
