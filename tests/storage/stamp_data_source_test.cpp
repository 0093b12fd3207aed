#include "storage/stamp_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// What the stamp-data reader (user files and the preferences alike) does with
// a name that is no regular file: it neither waits for ever nor reads it, and
// it says why in the system's words.

using quillet::StampData;

namespace {

QString systemLine(int error)
{
    return QStringLiteral("Error : %1 ").arg(error) + QString::fromLocal8Bit(std::strerror(error));
}

// A record away from the start values, with the held values as the reader
// resets them (panel open, no geometry), so that its bytes show any change.
StampData startRecord()
{
    StampData d;
    for (int i = 1; i <= 6; ++i)
        d.dataTF[i] = QStringLiteral("kept %1").arg(i);
    d.settings.name_template = QStringLiteral("kept #x #f");
    d.settings.font_name = QStringLiteral("Kept Sans");
    return d;
}

// A stamp-data file that the tests write into a FIFO.
QByteArray fedRecord()
{
    StampData d;
    d.dataTF[1] = QStringLiteral("what was read");
    return quillet::stampDataBytes(d, true);
}

// Reads on another thread. A reader that waits on a FIFO is let go once the
// first wait is over: the FIFO's other end is opened, a stamp-data file
// written into it and closed. Such a reader then returns what it read, and
// the test fails on that instead of hanging. `letGo` tells whether the other
// end was opened: only a reader that holds the FIFO open lets it be, and one
// that does not wait holds it for a moment only.
QString readWithoutHanging(const QString &path, bool withGeometry, StampData &data, bool &letGo)
{
    letGo = false;
    using namespace std::chrono_literals;
    auto reading = std::async(std::launch::async, [&] {
        return quillet::readStampData(path, withGeometry, data, {});
    });
    const QByteArray native = QFile::encodeName(path);
    const QByteArray feed = fedRecord();
    // Long enough that a reader which does not wait is done, even on a
    // loaded machine; only a reader that waits sees the other end opened.
    std::chrono::milliseconds wait = 10s;
    while (reading.wait_for(wait) != std::future_status::ready) {
        // Fails (ENXIO) until a reader has the FIFO open; then tried again.
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            letGo = true;
            [[maybe_unused]] const ssize_t n = ::write(fd, feed.constData(), std::size_t(feed.size()));
            ::close(fd);
        }
        wait = 50ms;
    }
    return reading.get();
}

struct Source
{
    const char *name;
    enum Kind { Folder, Fifo, LinkToAFifo, Socket, NullDevice } kind;
    int error;
};

void PrintTo(const Source &c, std::ostream *os)
{
    *os << c.name;
}

class StampDataSource : public ::testing::TestWithParam<Source>
{
protected:
    QTemporaryDir dir;
    int socketFd = -1;

    ~StampDataSource() override
    {
        if (socketFd >= 0)
            ::close(socketFd);
    }

    // The node of the case, named like a stamp-data file; empty when this
    // machine has none to offer (the test is then skipped).
    QString make(Source::Kind kind)
    {
        const QString path = dir.filePath(QStringLiteral("data.qllt"));
        const QByteArray native = QFile::encodeName(path);
        switch (kind) {
        case Source::Folder:
            EXPECT_TRUE(QDir().mkdir(path));
            return path;
        case Source::Fifo:
            EXPECT_EQ(::mkfifo(native.constData(), 0666), 0) << std::strerror(errno);
            return path;
        case Source::LinkToAFifo: {
            const QString fifo = dir.filePath(QStringLiteral("fifo"));
            EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0) << std::strerror(errno);
            EXPECT_TRUE(QFile::link(fifo, path));
            return path;
        }
        case Source::Socket: {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            EXPECT_GE(socketFd, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (std::size_t(native.size()) >= sizeof address.sun_path)
                return {};
            std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
            EXPECT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
                << std::strerror(errno);
            return path;
        }
        case Source::NullDevice: {
            // The machine's own null device, reached through a link.
            struct stat st;
            if (::stat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode))
                return {};
            EXPECT_TRUE(QFile::link(QStringLiteral("/dev/null"), path));
            return path;
        }
        }
        return {};
    }
};

} // namespace

TEST_P(StampDataSource, IsNotReadAndTheSystemSaysWhy)
{
    const Source &c = GetParam();
    ASSERT_TRUE(dir.isValid());
    const QString path = make(c.kind);
    if (path.isEmpty())
        GTEST_SKIP() << "this machine cannot make such a node here";
    for (const bool withGeometry : {false, true}) {
        SCOPED_TRACE(withGeometry ? "preferences" : "user file");
        StampData data = startRecord();
        const QByteArray before = quillet::stampDataBytes(data, withGeometry);
        bool letGo = false;
        EXPECT_EQ(readWithoutHanging(path, withGeometry, data, letGo), systemLine(c.error));
        EXPECT_FALSE(letGo) << "the reader waited for the FIFO's other end";
        EXPECT_TRUE(quillet::stampDataBytes(data, withGeometry) == before)
            << "the settings changed; line 1 is now " << data.dataTF[1].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    NotARegularFile, StampDataSource,
    ::testing::Values(Source{"Folder", Source::Folder, EISDIR},
                      Source{"Fifo", Source::Fifo, EINVAL},
                      Source{"LinkToAFifo", Source::LinkToAFifo, EINVAL},
                      Source{"Socket", Source::Socket, ENXIO},
                      Source{"NullDevice", Source::NullDevice, EINVAL}),
    [](const ::testing::TestParamInfo<Source> &info) { return std::string(info.param.name); });

// A link to a regular file is read through: settings kept elsewhere and
// linked in load as they are.
TEST(StampDataSourceLink, ALinkToARegularFileIsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("kept/QuilletPref"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray bytes = fedRecord();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    const QString link = dir.filePath(QStringLiteral("QuilletPref"));
    ASSERT_TRUE(QFile::link(target, link));
    StampData data = startRecord();
    EXPECT_EQ(quillet::readStampData(link, true, data, {}), QString());
    EXPECT_EQ(data.dataTF[1], QStringLiteral("what was read"));
}

// A regular file whose reading fails: the process's own memory, read from
// address 0, which is never mapped, gives the system's input/output error.
TEST(StampDataSourceRead, AReadErrorIsShownWithTheSystemsNumber)
{
    struct stat st;
    if (::stat("/proc/self/mem", &st) != 0 || !S_ISREG(st.st_mode))
        GTEST_SKIP() << "no /proc/self/mem on this machine";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("data.qllt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), link));
    StampData data = startRecord();
    const QByteArray before = quillet::stampDataBytes(data, false);
    EXPECT_EQ(quillet::readStampData(link, false, data, {}), systemLine(EIO));
    EXPECT_TRUE(quillet::stampDataBytes(data, false) == before);
}
