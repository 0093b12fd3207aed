#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillet {

// A small HTTP(S) client for one GET at a time: the reply body is kept in
// memory (never in a shared temporary file), redirects are not followed (a
// redirect is itself the reply) and the server's certificate is validated
// against the configured authorities, never ignored.
class HttpDownloader : public QObject
{
    Q_OBJECT

public:
    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    // The TLS settings of the requests, the system's by default. Tests
    // trust their own certificate authority this way.
    void setSslConfiguration(const QSslConfiguration &configuration);

    // Starts a GET; returns at once. A request still running is abandoned.
    // Exactly one of received() or failed() follows, on this thread. An
    // empty or invalid address fails without touching the network (tests
    // of the window give one so that they never go on line).
    void send(const QUrl &url, int timeoutSeconds);

    // Bodies are cut at this size: the callers read only a first line.
    static constexpr qint64 kMaxBodySize = 64 * 1024;

signals:
    // The server answered (any HTTP status, errors and redirects included).
    void received(const QUrl &url, int httpStatus, const QByteArray &body);
    // No answer: name, connection, TLS or time-out failure.
    void failed(const QUrl &url, const QString &errorText);

private:
    void onReadyRead();
    void onFinished();

    QNetworkAccessManager *m_manager = nullptr;
    QSslConfiguration m_ssl;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_cut = false;
};

} // namespace quillet
