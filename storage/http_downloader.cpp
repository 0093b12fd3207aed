#include "storage/http_downloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quillet {

namespace {

// The errors Qt files a complete answer under because of its HTTP status
// alone: the answer is still the server's reply. Qt files most statuses
// from 400 on under content or server errors, but 400 and 418 under a
// protocol error and 407 under a proxy error.
bool isErrorOfTheStatus(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return true;
    default:
        return (error >= QNetworkReply::ContentAccessDenied
                && error <= QNetworkReply::UnknownContentError)
               || (error >= QNetworkReply::InternalServerError
                   && error <= QNetworkReply::UnknownServerError);
    }
}

} // namespace

HttpDownloader::HttpDownloader(QObject *parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_ssl(QSslConfiguration::defaultConfiguration())
{
}

HttpDownloader::~HttpDownloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void HttpDownloader::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_ssl = configuration;
}

void HttpDownloader::send(const QUrl &url, int timeoutSeconds)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_body.clear();
    m_cut = false;

    if (url.isEmpty() || !url.isValid()) {
        QMetaObject::invokeMethod(
            this, [this, url] { emit failed(url, QStringLiteral("no address")); },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeoutSeconds * 1000);
    request.setSslConfiguration(m_ssl);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpDownloader::onFinished);
}

void HttpDownloader::onReadyRead()
{
    if (!m_reply || m_cut)
        return;
    m_body += m_reply->read(kMaxBodySize - m_body.size());
    if (m_body.size() >= kMaxBodySize) {
        m_cut = true;
        m_reply->abort(); // finished() follows with what we have
    }
}

void HttpDownloader::onFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    if (!m_cut)
        m_body += reply->read(kMaxBodySize - m_body.size());

    const QUrl url = reply->request().url();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status means the server answered, even with an error page; without
    // one there was no answer at all (or the TLS check refused the server).
    if (status.isValid() && (m_cut || isErrorOfTheStatus(reply->error()))) {
        emit received(url, status.toInt(), m_body);
    } else {
        emit failed(url, reply->errorString());
    }
    m_body.clear();
}

} // namespace quillet
