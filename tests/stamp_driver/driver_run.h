#pragma once

#include <QProcess>
#include <QStringList>

namespace quillet::test {

// What one stamp-driver process printed and how it ended.
struct DriverRun
{
    bool crashed = false;
    int exitCode = -1;
    QStringList written;
    QStringList refused;
};

// Starts the driver in p (its set-up, such as a child-process modifier, done
// beforehand).
void startDriver(QProcess &p, const QStringList &args);
// Waits for it (killed after timeoutMs) and reads its "written: " and
// "refused: " lines.
DriverRun finishDriver(QProcess &p, int timeoutMs = 180000);
// Both, for one driver at a time.
DriverRun runDriver(const QStringList &args);

// Waits until the driver in p has printed `line` on a line of its own,
// however slow the machine, leaving its output for finishDriver. False,
// with why, when the driver ends first: a test then fails rather than go on
// without the state it waited for.
bool waitForLine(QProcess &p, const QByteArray &line, QString *why);

} // namespace quillet::test
