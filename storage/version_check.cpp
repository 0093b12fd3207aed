/*
 * Decides whether the version text fetched from versionUrl names a newer release than the running
 * program and, if so, shows the new-version message through the platform. The reply's first line
 * and the running short version both go through hundredths, so the two are compared as whole
 * integers rather than as doubles. Only a strictly larger reply value counts as newer.
 */
#include "storage/version_check.h"

#include "core/number_format.h"
#include "core/translation.h"
#include "platform/platform.h"
#include "storage/integer_reading.h"

namespace quillet::versioncheck {

QUrl versionUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(kHost));
    url.setPath(QString::fromLatin1(kPath));
    return url;
}

std::int64_t hundredths(const QString &text)
{
    // Kept in double precision on purpose: 2.55 * 100 is 254.99999999999997.
    const volatile double scaled = leadingNumber(text) * 100.0;
    return storage::truncateSaturated(scaled);
}

QString firstLine(const QByteArray &reply)
{
    qsizetype end = reply.size();
    // The first CR or LF ends the line, so CRLF, LF and CR replies all work; a reply with no line
    // end is taken whole.
    for (qsizetype i = 0; i < reply.size(); ++i) {
        if (reply[i] == '\n' || reply[i] == '\r') {
            end = i;
            break;
        }
    }
    return QString::fromLocal8Bit(reply.left(end));
}

bool newerVersionAvailable(const QByteArray &reply, const QString &runningShortVersion)
{
    const std::int64_t latest = hundredths(firstLine(reply));
    const std::int64_t current = hundredths(runningShortVersion);
    // Equal versions show nothing: "2.75" against "2.75" gives 274 < 274, which is false.
    return current < latest;
}

void replyReceived(Platform &platform, const QByteArray &reply, const QString &runningShortVersion)
{
    if (newerVersionAvailable(reply, runningShortVersion))
        platform.messageBox(Translation::dc_newVersion());
}

} // namespace quillet::versioncheck
