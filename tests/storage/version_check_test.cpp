/*
 * Tests the version check in two ways: the parsing helpers are checked directly against tables of
 * replies, and the network path runs end to end against a loopback HTTPS server. TestCertificate
 * runs openssl once per suite to make a self-signed certificate. TestHttpsServer presents that
 * certificate and answers each request with a status, headers and body that the test sets. The
 * fixture points an HttpDownloader at the server, trusts the certificate only on request, and
 * passes each received body to replyReceived with the running version 2.75. The scripted platform
 * records the messages shown, so each case checks both what was sent and whether the new-version
 * message appeared.
 */
#include "storage/http_downloader.h"
#include "storage/version_check.h"

#include "support/scripted_platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using quillet::HttpDownloader;
using quillet::test::ScriptedPlatform;
namespace versioncheck = quillet::versioncheck;

namespace {

// The exact text the scripted platform is told to expect whenever a reply names a higher version
// than the running one.
const QString kNewVersion = QStringLiteral("A new version of Quillet is available.");

TEST(VersionNumbers, HundredthsAreTruncatedNotRounded)
{
    struct Case { const char *text; std::int64_t hundredths; };
    // The expectations require truncation after scaling by 100: "2.55" gives 254 and "2.3" gives
    // 229. Text after the number is ignored ("2.75 beta" gives 275), text that does not parse
    // gives 0, and "1e308" gives the largest int64 value.
    const Case cases[] = {
        {"2.75", 275}, {"2.76", 276}, {"2.8", 280}, {"3", 300},     {"2.7", 270},
        {"2.55", 254}, {"2.3", 229},  {"2.01", 200}, {"0.29", 28},  {"2.75 beta", 275},
        {"<!DOCTYPE html>", 0},       {"", 0},       {"v3", 0},     {"-1", -100},
        {"1e308", std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(versioncheck::hundredths(QString::fromLatin1(c.text)), c.hundredths) << c.text;
}

TEST(VersionNumbers, OnlyTheFirstLineCounts)
{
    struct Case { QByteArray reply; bool newer; };
    // Only the text before the first line break counts. "2.8\r9\n" still reads as 2.8.
    // "<html>\n3.5\n" and "\n3.5\n" have a first line that is not a number, so they read as 0.
    // "2.74\n3\n" is older, even though its second line is 3.
    const Case cases[] = {
        {"2.75", false},  {"2.76", true},   {"3\n", true},      {"2.7\r\n", false},
        {"2.55", false},  {"2.8\r9\n", true}, {"", false},
        {"<html>\n3.5\n", false}, {"\n3.5\n", false}, {"2.74\n3\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(versioncheck::newerVersionAvailable(c.reply, QStringLiteral("2.75")), c.newer)
            << c.reply.toStdString();
    // The running version goes through the same truncation: 2.55 is 254.
    EXPECT_FALSE(versioncheck::newerVersionAvailable("2.55", QStringLiteral("2.55")));
    // Here the reply 2.551 becomes 255 and the running 2.55 becomes 254, so the reply counts as
    // newer.
    EXPECT_TRUE(versioncheck::newerVersionAvailable("2.551", QStringLiteral("2.55")));
}

TEST(VersionNumbers, TheRequestAddress)
{
    // The fixture's url() reuses this address and changes only the host and port, so the scheme
    // and path checked here are what the loopback server receives.
    const QUrl url = versioncheck::versionUrl();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.path(), "/Quillet/version.html");
    EXPECT_EQ(url.host(), QString::fromLatin1(versioncheck::kHost));
    EXPECT_EQ(versioncheck::kTimeoutSeconds, 60);
}

// A self-signed certificate for 127.0.0.1, made with the openssl command.
struct TestCertificate
{
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    QString problem;

    TestCertificate()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // Without openssl the problem text is set, and SetUp fails every HTTPS test with that
        // text.
        if (openssl.isEmpty()) {
            problem = QStringLiteral("the openssl command is not installed");
            return;
        }
        const QString keyFile = dir.filePath("key.pem");
        const QString certFile = dir.filePath("cert.pem");
        QProcess p;
        p.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile,
                          "-out", certFile, "-days", "2", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        // Waits up to 60 seconds. On a timeout or a nonzero exit code, the process's error output
        // becomes the problem text.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            problem = QString::fromLocal8Bit(p.readAllStandardError());
            return;
        }
        QFile c(certFile), k(keyFile);
        if (c.open(QIODevice::ReadOnly))
            certificate = QSslCertificate(c.readAll(), QSsl::Pem);
        if (k.open(QIODevice::ReadOnly))
            key = QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem);
        // If a file fails to open, its object stays null, and that case is caught here.
        if (certificate.isNull() || key.isNull())
            problem = QStringLiteral("could not load the test certificate");
    }
};

// An HTTPS server on loopback that answers every request with one canned
// reply and remembers the request lines it saw.
class TestHttpsServer : public QTcpServer
{
public:
    TestHttpsServer(const QSslCertificate &cert, const QSslKey &key) : m_cert(cert), m_key(key) {}

    // answer reads these fields when a request completes, so a test can change them between checks
    // and the next reply uses the new values.
    QByteArray status = "200 OK";
    QByteArray extraHeaders;
    QByteArray body;
    QList<QByteArray> requestLines;
    int handshakeFailures = 0;
    bool silent = false; // takes requests and never answers

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The socket is parented to the server, so sockets still open are destroyed with it.
        // Otherwise deleteLater frees each socket when it disconnects.
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        // The socket is the context object, so these connections end when the socket is destroyed.
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] { answer(socket); });
        connect(socket, &QSslSocket::errorOccurred, socket, [this, socket](QAbstractSocket::SocketError) {
            if (!socket->isEncrypted())
                ++handshakeFailures;
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket *socket)
    {
        // A request can arrive over several reads. Bytes collect per socket until the blank line
        // that ends the headers appears. Any request body is ignored.
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        if (!pending.contains("\r\n\r\n"))
            return;
        // The request line is recorded before the silent check, so a server that never answers
        // still shows it received the request.
        requestLines << pending.left(pending.indexOf("\r\n"));
        m_pending.remove(socket);
        if (silent)
            return;
        // extraHeaders must end with its own CRLF, as the Location line in the redirect test does.
        // Connection: close plus disconnectFromHost ends each exchange after a single reply.
        QByteArray reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: "
                           + QByteArray::number(body.size()) + "\r\n" + extraHeaders
                           + "Connection: close\r\n\r\n" + body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QSslCertificate m_cert;
    QSslKey m_key;
    QHash<QSslSocket *, QByteArray> m_pending;
};

class VersionCheckOverHttps : public ::testing::Test
{
protected:
    static std::unique_ptr<TestCertificate> s_cert;

    // Making the key runs a separate process, so it is done once and shared by every test in the
    // suite, the parameterized ones included.
    static void SetUpTestSuite() { s_cert = std::make_unique<TestCertificate>(); }
    static void TearDownTestSuite() { s_cert.reset(); }

    void SetUp() override
    {
        // A missing TLS backend skips the test. A certificate problem fails it, so a broken
        // openssl setup is not mistaken for a pass.
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "no TLS backend";
        if (!s_cert->problem.isEmpty())
            GTEST_FAIL() << s_cert->problem.toStdString();
        server = std::make_unique<TestHttpsServer>(s_cert->certificate, s_cert->key);
        // Port 0 lets the system choose a free port, which url() reads back through serverPort.
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
    }

    QUrl url() const
    {
        QUrl u = versioncheck::versionUrl();
        u.setHost(QStringLiteral("127.0.0.1"));
        u.setPort(server->serverPort());
        return u;
    }

    // The client as the window sets it up, trusting only the test's
    // certificate when `trusted`.
    std::unique_ptr<HttpDownloader> client(bool trusted)
    {
        auto d = std::make_unique<HttpDownloader>();
        if (trusted) {
            // When trusted is false, the downloader keeps its default configuration, so the
            // self-signed certificate fails verification.
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setCaCertificates({s_cert->certificate});
            d->setSslConfiguration(ssl);
        }
        return d;
    }

    // Runs one check end to end: request, reply, the handler's comparison.
    // Returns whether the reply arrived (and so was handled).
    bool runCheck(HttpDownloader &d, int *statusOut = nullptr)
    {
        // arrived tells received apart from failed. done ends the wait on either signal.
        bool arrived = false;
        bool done = false;
        // The connections end with this call: a late reply must not write
        // to its locals.
        QObject scope;
        QObject::connect(&d, &HttpDownloader::received, &scope,
                         [&](const QUrl &, int status, const QByteArray &body) {
                             arrived = true;
                             done = true;
                             if (statusOut)
                                 *statusOut = status;
                             // Uses the same running version 2.75 as the parsing tests, so each
                             // body is compared against 275.
                             versioncheck::replyReceived(platform, body, QStringLiteral("2.75"));
                         });
        QObject::connect(&d, &HttpDownloader::failed, &scope, [&] { done = true; });
        d.send(url(), versioncheck::kTimeoutSeconds);
        // Waits up to 20 seconds while running the event loop, so the server and the client both
        // make progress in this one thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000)) << "no answer in time";
        return arrived;
    }

    std::unique_ptr<TestHttpsServer> server;
    ScriptedPlatform platform;
};

std::unique_ptr<TestCertificate> VersionCheckOverHttps::s_cert;

TEST_F(VersionCheckOverHttps, RepliesAndTheMessage)
{
    struct Case { QByteArray body; bool message; };
    const Case cases[] = {
        {"2.75\n", false}, {"2.76\n", true}, {"3", true},   {"2.7\r\n", false},
        {"2.55\n", false}, {"<!DOCTYPE html>\n<html>\n9.99\n</html>\n", false}, {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        // Each case gets a fresh client but uses the same server, so requestLines grows across
        // cases and first() is the first case's request.
        server->body = c.body;
        if (c.message)
            platform.expectMessage(kNewVersion);
        auto d = client(true);
        EXPECT_TRUE(runCheck(*d));
        // verify checks that the expected message was shown. shownTexts is cleared so the next
        // case counts from zero.
        platform.verify();
        EXPECT_EQ(platform.shownTexts.size(), c.message ? 1 : 0);
        platform.shownTexts.clear();
    }
    ASSERT_FALSE(server->requestLines.isEmpty());
    EXPECT_EQ(server->requestLines.first(), "GET /Quillet/version.html HTTP/1.1");
}

TEST_F(VersionCheckOverHttps, TheStatusIsNotLookedAtAndRedirectsAreNotFollowed)
{
    // 3.10 is 310, which is above 275, so the message is expected despite the 404.
    server->status = "404 Not Found";
    server->body = "3.10\n";
    platform.expectMessage(kNewVersion);
    int status = 0;
    auto d = client(true);
    EXPECT_TRUE(runCheck(*d, &status));
    EXPECT_EQ(status, 404);

    server->requestLines.clear();
    server->status = "301 Moved Permanently";
    server->extraHeaders = "Location: https://127.0.0.1:" + QByteArray::number(server->serverPort())
                           + "/elsewhere\r\n";
    server->body = "<html>moved</html>\n";
    // The same client is reused. The 301 body's first line is not a number, so no message is
    // expected. A single request line shows that the Location address was never requested.
    EXPECT_TRUE(runCheck(*d, &status));
    EXPECT_EQ(status, 301);
    EXPECT_EQ(server->requestLines.size(), 1) << "the redirect itself is the reply";
}

// Every status is read alike, also those Qt files as protocol or proxy
// errors rather than content errors (400, 407, 418).
struct StatusCase
{
    const char *name;
    QByteArray status;
    int code;
};

// Lets gtest print a parameter as its status line.
void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.status.toStdString();
}

class VersionCheckStatus : public VersionCheckOverHttps,
                           public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(VersionCheckStatus, TheBodyIsReadWhateverTheStatus)
{
    const StatusCase &c = GetParam();
    server->status = c.status;
    struct Body { QByteArray text; bool message; };
    // Each status is tried with three bodies: a newer version, an older one (2.70 is 270), and
    // HTML whose first line is not a number.
    for (const Body &b : {Body{"3.10\n", true}, Body{"2.70\n", false},
                          Body{"<html>\n9.99\n</html>\n", false}}) {
        SCOPED_TRACE(b.text.toStdString());
        server->body = b.text;
        if (b.message)
            platform.expectMessage(kNewVersion);
        int status = 0;
        auto d = client(true);
        EXPECT_TRUE(runCheck(*d, &status)) << "the reply is read";
        EXPECT_EQ(status, c.code);
        platform.verify();
        EXPECT_EQ(platform.shownTexts.size(), b.message ? 1 : 0);
        platform.shownTexts.clear();
    }
}

// The name field becomes each test's name suffix, because gtest requires these names to be plain
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    VersionCheckOverHttps, VersionCheckStatus,
    ::testing::Values(StatusCase{"Ok200", "200 OK", 200},
                      StatusCase{"NotFound404", "404 Not Found", 404},
                      StatusCase{"BadRequest400", "400 Bad Request", 400},
                      StatusCase{"ProxyAuthenticationRequired407",
                                 "407 Proxy Authentication Required", 407},
                      StatusCase{"Teapot418", "418 I'm a teapot", 418},
                      StatusCase{"ServiceUnavailable503", "503 Service Unavailable", 503}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

TEST_F(VersionCheckOverHttps, AnUntrustedServerGivesNoMessage)
{
    // A reply of 9.99 would show the message if the body were ever read.
    server->body = "9.99\n";
    auto d = client(false); // the system's authorities only
    // Without the test certificate the handshake fails before any request is sent, so failed is
    // emitted instead of received.
    EXPECT_FALSE(runCheck(*d));
    EXPECT_TRUE(platform.shownTexts.isEmpty());
    EXPECT_TRUE(server->requestLines.isEmpty()) << "nothing was asked of an unverified server";
}

TEST_F(VersionCheckOverHttps, NoServerAtAllGivesNoMessage)
{
    // The port is read before close, so the request goes to a port where nothing listens.
    const quint16 port = server->serverPort();
    server->close();
    auto d = client(true);
    bool done = false;
    bool arrived = false;
    QObject::connect(d.get(), &HttpDownloader::received, d.get(), [&] { arrived = done = true; });
    QObject::connect(d.get(), &HttpDownloader::failed, d.get(), [&] { done = true; });
    QUrl u = url();
    u.setPort(port);
    d->send(u, versioncheck::kTimeoutSeconds);
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_FALSE(arrived);
}

TEST_F(VersionCheckOverHttps, AServerThatNeverAnswersTimesOut)
{
    // The silent server records the request but never answers, so only the client's timer can end
    // the exchange.
    server->silent = true;
    auto d = client(true);
    QSignalSpy failed(d.get(), &HttpDownloader::failed);
    QSignalSpy received(d.get(), &HttpDownloader::received);
    QElapsedTimer clock;
    clock.start();
    // A one-second timeout. The elapsed time of at least 900 ms shows the failure came from the
    // timer rather than from an immediate error.
    d->send(url(), 1); // seconds
    EXPECT_TRUE(failed.wait(15000));
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(received.count(), 0);
    // Exactly one request line shows the request was sent before the timeout fired.
    EXPECT_EQ(server->requestLines.size(), 1);
}

TEST(HttpDownloaderOffline, AnEmptyAddressFailsWithoutTheNetwork)
{
    HttpDownloader d;
    QSignalSpy failed(&d, &HttpDownloader::failed);
    QSignalSpy received(&d, &HttpDownloader::received);
    d.send(QUrl(), versioncheck::kTimeoutSeconds);
    // failed is not emitted inside send. It arrives later from the event loop, which the wait
    // below runs.
    EXPECT_EQ(failed.count(), 0) << "reported later, as an event";
    EXPECT_TRUE(failed.wait(5000));
    EXPECT_EQ(received.count(), 0);
}

TEST_F(VersionCheckOverHttps, ALongReplyIsCutAndStillRead)
{
    server->body = "2.80\n" + QByteArray(HttpDownloader::kMaxBodySize * 4, 'x');
    platform.expectMessage(kNewVersion);
    auto d = client(true);
    QByteArray seen;
    // This connection is made before the one in runCheck, so seen captures the same body that
    // replyReceived is given.
    QObject::connect(d.get(), &HttpDownloader::received, d.get(),
                     [&](const QUrl &, int, const QByteArray &body) { seen = body; });
    EXPECT_TRUE(runCheck(*d));
    EXPECT_LE(seen.size(), HttpDownloader::kMaxBodySize);
}

} // namespace
