#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace quillet {

class Platform;

namespace versioncheck {

// The maker's web site, asked for the latest version number at every start.
// A reserved name until the published site is settled: it never answers, so
// the check stays silent rather than asking a stranger's server.
inline constexpr const char *kHost = "quillet.example.org";
inline constexpr const char *kPath = "/Quillet/version.html";
inline constexpr int kTimeoutSeconds = 60;

// https://<kHost>/Quillet/version.html
QUrl versionUrl();

// A version text as whole hundredths: its leading decimal number times 100,
// truncated toward zero (not rounded), so "2.55" counts as 254 and "2.3" as
// 229; 0 when the text does not begin with a number.
std::int64_t hundredths(const QString &text);

// The first line of a reply: up to the first line end, in the platform's
// default text encoding.
QString firstLine(const QByteArray &reply);

// Whether the reply's first line names a version above the running one.
bool newerVersionAvailable(const QByteArray &reply, const QString &runningShortVersion);

// Handles a received reply: shows "A new version of Quillet is available."
// when it names a newer version than runningShortVersion, else nothing.
// The HTTP status is not looked at: an error page seldom starts with a number.
void replyReceived(Platform &platform, const QByteArray &reply,
                   const QString &runningShortVersion);

} // namespace versioncheck

} // namespace quillet
