#include "core/running_writers.h"

#include "core/file_moves.h"

#include <QHashFunctions>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// A list: a header (its mark and its process's start), then one record per
// committed file, read in blocks, whole. (Earlier versions also wrote a
// record with its last number's top bit set for a file that never got its
// name; it is read as a file no one has, which is never matched.)
//
// A name follows the record of its file, in the same write: records whose
// device is kNameMarkBytes, each with 16 bytes of the name, its place among
// them and the name's length. A reader of the previous version takes them
// for files of that device, which no file has (the kernel's device numbers
// have a 12-bit major and a 20-bit minor number, far below these letters).
constexpr char kMark[8] = {'Q', 'U', 'I', 'L', 'L', 'E', 'T', 'W'};
constexpr std::size_t kHeader = 32;
constexpr std::size_t kRecord = 32;
constexpr char kNameMarkBytes[8] = {'Q', 'N', 'A', 'M', 'E', 'P', 'T', 'H'};
constexpr std::size_t kNamePart = 16;
// Longer than any path the system takes (PATH_MAX): a record claiming more
// is not read as a name.
constexpr std::size_t kLongestName = 8192;
// A list being made is renamed within microseconds; one older than this
// was left by a process that died making it.
constexpr time_t kAbandonedNewList = 60;

std::mutex g_mutex;

bool notEarlier(const std::timespec &a, const std::timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

void putNumber(unsigned char *to, std::uint64_t value)
{
    std::memcpy(to, &value, 8);
}

std::uint64_t number(const unsigned char *from)
{
    std::uint64_t value = 0;
    std::memcpy(&value, from, 8);
    return value;
}

std::array<unsigned char, kRecord> record(const FileIdentity &identity)
{
    std::array<unsigned char, kRecord> bytes{};
    putNumber(bytes.data(), identity.device);
    putNumber(bytes.data() + 8, identity.inode);
    putNumber(bytes.data() + 16, std::uint64_t(identity.bornSeconds));
    putNumber(bytes.data() + 24, identity.bornNanoseconds);
    return bytes;
}

bool isNamePart(const unsigned char *record)
{
    return std::memcmp(record, kNameMarkBytes, sizeof kNameMarkBytes) == 0;
}

// The records that give `path` to the file `identity`: its record, then the
// name in parts.
std::vector<unsigned char> nameRecords(const FileIdentity &identity, const QByteArray &path)
{
    const auto first = record(identity);
    std::vector<unsigned char> bytes(first.begin(), first.end());
    const std::size_t length = std::size_t(path.size());
    for (std::size_t part = 0; part * kNamePart < length; ++part) {
        std::array<unsigned char, kRecord> r{};
        std::memcpy(r.data(), kNameMarkBytes, sizeof kNameMarkBytes);
        const std::size_t at = part * kNamePart;
        std::memcpy(r.data() + 8, path.constData() + at, std::min(kNamePart, length - at));
        putNumber(r.data() + 24, (std::uint64_t(part) << 16) | length);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    return bytes;
}

bool writeAll(int fd, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The user's own real folder that nobody else can write (nor enter, when
// `privateOnly`): made private when missing. -1 otherwise.
int openOwnFolder(int parent, const char *name, bool privateOnly, uid_t user)
{
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const mode_t forbidden = privateOnly ? 077 : 022;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user
        || (st.st_mode & forbidden) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An absolute path's folder, when it is the user's own and nobody else can
// write it (nor enter it, when `privateOnly`). Followed through links: the
// user may have put their runtime or cache folder elsewhere.
int openOwnPath(const QByteArray &path, bool privateOnly, uid_t user)
{
    if (!path.startsWith('/'))
        return -1;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const mode_t forbidden = privateOnly ? 077 : 022;
    if (::fstat(fd, &st) != 0 || st.st_uid != user || (st.st_mode & forbidden) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isListName(const char *name)
{
    return std::strncmp(name, "w-", 2) == 0;
}

// One list of the folder, opened as others could have planted it: without
// blocking, without following links, and only when it is a regular file.
struct OpenList
{
    int fd = -1;
    struct stat st{};
    bool running = false; // its process holds its lock
    std::timespec start{};
    bool hasHeader = false;

    OpenList(int folder, const char *name)
    {
        fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close();
            return;
        }
        running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        unsigned char header[kHeader];
        hasHeader = ::pread(fd, header, kHeader, 0) == ssize_t(kHeader)
                    && std::memcmp(header, kMark, sizeof kMark) == 0;
        if (hasHeader) {
            start.tv_sec = time_t(number(header + 8));
            start.tv_nsec = long(number(header + 16) % 1000000000);
        }
    }
    ~OpenList() { close(); }
    OpenList(const OpenList &) = delete;
    OpenList &operator=(const OpenList &) = delete;
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool usable() const { return fd >= 0; }
};

// Calls `each` with the name of every entry of the folder, however many:
// a list passed over would leave its files unprotected.
void forEachEntry(int folder, const std::function<void(const char *name)> &each)
{
    const int again = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (again < 0)
        return;
    DIR *dir = ::fdopendir(again);
    if (!dir) {
        ::close(again);
        return;
    }
    while (const dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            each(entry->d_name);
    ::closedir(dir);
}

// Made anew in place by each set-up, so that a reference taken before (a
// session's, in a child forked from it) stays good.
std::optional<RunningWriters> &processInstance()
{
    static std::optional<RunningWriters> instance;
    return instance;
}

using Record = std::array<unsigned char, kRecord>;

struct RecordHash
{
    std::size_t operator()(const Record &r) const
    {
        // The inode number and the birth time's nanoseconds vary the most.
        return std::size_t(number(r.data() + 8) * 0x9E3779B97F4A7C15ull ^ number(r.data() + 24));
    }
};

struct NameHash
{
    std::size_t operator()(const QByteArray &name) const noexcept { return std::size_t(qHash(name)); }
};

} // namespace

// Another process's list as read so far: kept open, and read only past
// what was read before, so that each of its bytes is read once however
// many names are looked at.
struct RunningWriters::OtherList
{
    int fd = -1;
    off_t read = off_t(kHeader);
    bool running = false; // its process held its lock when last looked at
    bool counts = false;  // its files are another process's work for this one
    // The files it lists, and the names it gave them.
    std::unordered_set<Record, RecordHash> held;
    std::unordered_set<QByteArray, NameHash> names;
    // The name being read: the file it belongs to, what has come of it and
    // its length. A name is read across reads: its records may come in two.
    std::optional<Record> lastFile; // the record just before, when a file's
    std::optional<Record> nameOf;
    QByteArray name;
    std::size_t nameLength = 0;

    OtherList() = default;
    OtherList(const OtherList &) = delete;
    OtherList &operator=(const OtherList &) = delete;
    ~OtherList()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Reads the records added since the last read, to its end however
    // long: a file listed past any limit would be taken for an earlier
    // run's. A record being written is read the next time.
    void catchUp(RunningWriters::ReadCounts *counts)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_size - read < off_t(kRecord))
            return;
        std::array<unsigned char, kRecord * 128> block;
        for (;;) {
            const ssize_t n = ::pread(fd, block.data(), block.size(), read);
            if (n < 0 && errno == EINTR)
                continue;
            if (counts) {
                ++counts->listReads;
                counts->bytesRead += n > 0 ? n : 0;
            }
            if (n <= 0)
                return;
            for (ssize_t i = 0; i + ssize_t(kRecord) <= n; i += ssize_t(kRecord)) {
                Record r;
                std::memcpy(r.data(), block.data() + i, kRecord);
                take(r);
            }
            read += n - n % ssize_t(kRecord);
            if (std::size_t(n) < block.size())
                return;
        }
    }

    // One record, in the order of the list.
    void take(Record r)
    {
        if (isNamePart(r.data())) {
            takeNamePart(r);
            lastFile.reset();
            return;
        }
        nameOf.reset();
        held.insert(r);
        lastFile = r;
    }

    // A part of a name: the first follows its file's record; the others
    // follow in order. Anything else out of place is passed over.
    void takeNamePart(const Record &r)
    {
        const std::uint64_t info = number(r.data() + 24);
        const std::size_t part = std::size_t(info >> 16);
        const std::size_t length = std::size_t(info & 0xffff);
        if (part == 0) {
            nameOf = lastFile;
            name.clear();
            nameLength = length;
            if (length == 0 || length > kLongestName)
                nameOf.reset();
        }
        if (!nameOf || length != nameLength || part * kNamePart != std::size_t(name.size())) {
            nameOf.reset();
            return;
        }
        name.append(reinterpret_cast<const char *>(r.data() + 8),
                    qsizetype(std::min(kNamePart, nameLength - std::size_t(name.size()))));
        if (std::size_t(name.size()) < nameLength)
            return;
        names.insert(name);
        nameOf.reset();
    }
};

RunningWriters::RunningWriters() = default;

RunningWriters::RunningWriters(int folder, const std::timespec &start)
    : m_folder(folder), m_start(start), m_owner(::getpid())
{
    if (m_folder < 0)
        return;
    // Made, locked and given its header under a name of its own, then
    // renamed: no other process ever sees it unlocked or without its start.
    const QByteArray random = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray pid = QByteArray::number(qlonglong(::getpid()));
    const QByteArray fresh = "new-" + pid + "-" + random;
    const QByteArray name = "w-" + pid + "-" + random;
    const int fd = ::openat(m_folder, fresh.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    unsigned char header[kHeader] = {};
    std::memcpy(header, kMark, sizeof kMark);
    putNumber(header + 8, std::uint64_t(start.tv_sec));
    putNumber(header + 16, std::uint64_t(start.tv_nsec));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, header, kHeader)
        && claimName(m_folder, fresh.constData(), m_folder, name.constData()) == 0) {
        m_list = fd;
        m_listName = name;
    } else {
        ::unlinkat(m_folder, fresh.constData(), 0);
        ::close(fd);
        return;
    }
    removeUnneededLists(false);
}

RunningWriters::~RunningWriters()
{
    if (m_list >= 0)
        ::close(m_list);
    if (m_folder >= 0)
        ::close(m_folder);
}

int RunningWriters::openFolder(const QByteArray &runtimeDir, const QByteArray &cacheDir)
{
    return openFolder(runtimeDir, cacheDir, ::getuid());
}

int RunningWriters::openFolder(const QByteArray &runtimeDir, const QByteArray &cacheDir, uid_t user)
{
    if (const int runtime = openOwnPath(runtimeDir, true, user); runtime >= 0) {
        const int folder = openOwnFolder(runtime, "quillet", true, user);
        ::close(runtime);
        if (folder >= 0)
            return folder;
    }
    if (const int cache = openOwnPath(cacheDir, false, user); cache >= 0) {
        const int folder = openOwnFolder(cache, "quillet-running", true, user);
        ::close(cache);
        return folder;
    }
    return -1;
}

int RunningWriters::openFolderFromEnvironment()
{
    if (const int folder = openFolder(qgetenv("XDG_RUNTIME_DIR"), QByteArray()); folder >= 0)
        return folder;
    // The cache folder only when the runtime folder cannot be used: it is
    // made when missing.
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        cache = home.startsWith('/') ? home + "/.cache" : QByteArray();
        if (!cache.isEmpty())
            ::mkdir(cache.constData(), 0700);
    }
    return openFolder(QByteArray(), cache);
}

void RunningWriters::noteCommitted(const FileIdentity &identity)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (m_list < 0)
        return;
    // One small append: it lands whole, or (a full disk) the list misses
    // this file, which then counts as an earlier run's.
    const auto bytes = record(identity);
    if (writeAll(m_list, bytes.data(), bytes.size()))
        m_listedAny = true;
}

void RunningWriters::noteNamed(const FileIdentity &identity, const QByteArray &path)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (m_list < 0 || path.isEmpty() || std::size_t(path.size()) > kLongestName)
        return;
    // One append with the file's record, so that a reader finds the name
    // right after it.
    const std::vector<unsigned char> bytes = nameRecords(identity, path);
    if (writeAll(m_list, bytes.data(), bytes.size()))
        m_listedAny = true;
}

void RunningWriters::beginSearch() const
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    m_othersListed = false;
}

// Brings the others' lists up to the folder as it is now: new lists are
// opened, lists that have gone are dropped, and a process found ended since
// counts only if it wrote while this one ran. Under g_mutex.
void RunningWriters::listOthers() const
{
    m_othersListed = true;
    if (m_counts)
        ++m_counts->folderListings;
    std::set<QByteArray> present;
    forEachEntry(m_folder, [&](const char *name) {
        if (!isListName(name) || m_listName == name)
            return;
        present.emplace(name);
        if (const auto it = m_others.find(QByteArray(name)); it != m_others.end()) {
            OtherList &list = *it->second;
            struct stat st;
            if (list.running && ::flock(list.fd, LOCK_SH | LOCK_NB) == 0) {
                ::flock(list.fd, LOCK_UN);
                list.running = false;
                list.counts = ::fstat(list.fd, &st) != 0 || notEarlier(st.st_mtim, m_start);
            }
            return;
        }
        OpenList found(m_folder, name);
        if (!found.usable() || !found.hasHeader)
            return;
        auto list = std::make_unique<OtherList>();
        std::swap(list->fd, found.fd);
        // The shared lock that told it ended is not kept.
        if (!found.running)
            ::flock(list->fd, LOCK_UN);
        list->running = found.running;
        // Its lock free: its writer has ended; it counts if it still wrote
        // while this process ran.
        list->counts = found.running || notEarlier(found.st.st_mtim, m_start);
        m_others.emplace(QByteArray(name), std::move(list));
    });
    for (auto it = m_others.begin(); it != m_others.end();)
        it = present.count(it->first) != 0 ? std::next(it) : m_others.erase(it);
}

bool RunningWriters::writtenByAnother(const FileIdentity &identity, const QByteArray &path) const
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (m_folder < 0)
        return false;
    if (!m_othersListed)
        listOthers();
    const Record wanted = record(identity);
    for (const auto &[name, list] : m_others) {
        if (!list->counts)
            continue;
        // What was added since it was last read: a file is listed before its
        // name shows it, so a file seen at a name is known by now.
        list->catchUp(m_counts);
        if (list->held.count(wanted) != 0 || (!path.isEmpty() && list->names.count(path) != 0))
            return true;
    }
    return false;
}

void RunningWriters::end()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (m_list < 0 || ::getpid() != m_owner)
        return;
    const std::vector<std::timespec> running = removeUnneededLists(true);
    // Its own list goes too when no process still running began before its
    // last write.
    bool needed = false;
    struct stat st;
    if (m_listedAny && ::fstat(m_list, &st) == 0)
        for (const std::timespec &start : running)
            needed = needed || notEarlier(st.st_mtim, start);
    else
        needed = m_listedAny;
    if (!needed) {
        ::unlinkat(m_folder, m_listName.constData(), 0);
        ::close(m_list);
        m_list = -1;
    }
}

// An ended list is needed by a running process that began before the list
// was last written; one that holds nothing is needed by none. Answers when
// each running process began (this one's too, unless it is ending).
std::vector<std::timespec> RunningWriters::removeUnneededLists(bool ending)
{
    struct Ended
    {
        QByteArray name;
        std::timespec written;
    };
    std::vector<Ended> ended;
    std::vector<std::timespec> runningStarts;
    if (!ending)
        runningStarts.push_back(m_start);
    const std::timespec now = [] {
        std::timespec t{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
        return t;
    }();
    // Names first, then the lists: removing entries while the folder is
    // read could make readdir pass over others.
    std::vector<QByteArray> names;
    forEachEntry(m_folder, [&](const char *name) {
        if (m_listName != name && (isListName(name) || std::strncmp(name, "new-", 4) == 0))
            names.emplace_back(name);
    });
    for (const QByteArray &name : names) {
        if (name.startsWith("new-")) {
            struct stat st;
            if (::fstatat(m_folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(st.st_mode) && st.st_mtim.tv_sec + kAbandonedNewList < now.tv_sec) {
                const OpenList list(m_folder, name.constData());
                if (list.usable() && !list.running)
                    ::unlinkat(m_folder, name.constData(), 0);
            }
            continue;
        }
        if (!isListName(name.constData()))
            continue;
        const OpenList list(m_folder, name.constData());
        if (!list.usable())
            continue;
        if (list.running) {
            // Without a header its start is unknown: taken as the earliest.
            runningStarts.push_back(list.hasHeader ? list.start : std::timespec{});
            continue;
        }
        if (!list.hasHeader || list.st.st_size <= off_t(kHeader))
            ::unlinkat(m_folder, name.constData(), 0);
        else
            ended.push_back({name, list.st.st_mtim});
    }
    for (const Ended &list : ended) {
        bool needed = false;
        for (const std::timespec &start : runningStarts)
            needed = needed || notEarlier(list.written, start);
        if (!needed)
            ::unlinkat(m_folder, list.name.constData(), 0);
    }
    return runningStarts;
}

RunningWriters &processWriters()
{
    std::optional<RunningWriters> &instance = processInstance();
    if (!instance)
        instance.emplace();
    return *instance;
}

void setUpProcessWriters(const std::timespec &start)
{
    processInstance().emplace(RunningWriters::openFolderFromEnvironment(), start);
}

} // namespace quillet
