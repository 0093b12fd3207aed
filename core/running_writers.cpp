#include "core/running_writers.h"

#include "core/file_moves.h"
#include "core/folded_name.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// A list, "w-" and its process's id, is records of four 8-byte numbers in
// the machine's order, each appended whole. The first is the header: kMark,
// then when its process began (seconds, nanoseconds). A file's record holds
// its device, inode number and birth time (seconds, nanoseconds). A name
// follows its file's record, in the same write, in parts: kNameMark, 16
// bytes of the name, then the part's place << 16 | the name's length. The
// previous version reads those as files of a device no file has (the
// kernel's device numbers are far below these letters); its records of
// files that never got their name (the last number's top bit set) are read
// here as files no one has.
using Record = std::array<std::uint64_t, 4>;
constexpr std::size_t kRecord = sizeof(Record);
constexpr std::size_t kHeader = kRecord;
constexpr std::size_t kNamePart = 16;

// Letters, as the numbers whose bytes they are.
constexpr auto kMark = std::bit_cast<std::uint64_t>(std::array{'Q', 'U', 'I', 'L', 'L', 'E', 'T', 'W'});
constexpr auto kNameMark = std::bit_cast<std::uint64_t>(std::array{'Q', 'N', 'A', 'M', 'E', 'P', 'T', 'H'});

// Longer than any path the system takes: a longer name is neither written
// nor read.
constexpr std::size_t kLongestName = 8192;
// A list being made ("new-") is renamed within microseconds; one older
// than this was left by a process that died making it.
constexpr time_t kAbandonedNewList = 60;

std::mutex g_mutex;

bool notEarlier(const std::timespec &a, const std::timespec &b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// An ended list last written at `written` is needed by a running process
// that began no later.
bool neededBy(const std::vector<std::timespec> &runningStarts, const std::timespec &written)
{
    return std::any_of(runningStarts.begin(), runningStarts.end(),
                       [&](const std::timespec &start) { return notEarlier(written, start); });
}

Record record(const FileIdentity &identity)
{
    return {identity.device, identity.inode, std::uint64_t(identity.bornSeconds),
            identity.bornNanoseconds};
}

// `fd` when it is a folder of `user` that nobody else can write (nor enter,
// when `privateOnly`); else it is closed, and -1.
int ownFolder(int fd, bool privateOnly, uid_t user)
{
    struct stat st;
    if (fd >= 0
        && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user
            || (st.st_mode & (privateOnly ? 077 : 022)) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every entry of the folder, however many (a list passed over would leave
// its files unprotected), read whole before any is removed: removing
// entries while the folder is read could make readdir pass over others.
std::vector<QByteArray> entries(int folder)
{
    std::vector<QByteArray> names;
    const int again = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = again >= 0 ? ::fdopendir(again) : nullptr;
    if (!dir && again >= 0)
        ::close(again);
    while (const dirent *entry = dir ? ::readdir(dir) : nullptr)
        names.emplace_back(entry->d_name);
    if (dir)
        ::closedir(dir);
    return names;
}

std::optional<RunningWriters> &processInstance()
{
    static std::optional<RunningWriters> instance(std::in_place);
    return instance;
}

} // namespace

// A list of the folder, opened as others could have planted it: without
// blocking, without following links, and used only when it is a regular
// file. Another process's is kept open and read only past what was read
// before, so that each of its bytes is read once however many names are
// looked at.
struct RunningWriters::OtherList
{
    FileHandle file;
    struct stat st{};
    bool usable = false;
    bool running = false;               // its process held its lock when last looked at
    std::optional<std::timespec> start; // from its header; none: not a list
    bool counts = false;                // its files are another process's work for this one
    off_t read = off_t(kHeader);
    std::set<Record> held;       // the files it lists
    std::set<QByteArray> names;  // and the names it gave them, folded
    bool afterFile = false; // the record just read was a file's
    // The name being read, its parts perhaps in two reads (length 0: none).
    QByteArray name;
    std::size_t nameLength = 0;

    OtherList(int folder, const char *entry)
        : file(::openat(folder, entry, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC))
    {
        usable = file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
        if (!usable)
            return;
        running = ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        Record header;
        if (::pread(file.get(), &header, kHeader, 0) == ssize_t(kHeader) && header[0] == kMark)
            start = std::timespec{time_t(header[1]), long(header[2] % 1000000000)};
    }

    // Reads what was added since, to its end however long (a file listed
    // past any limit would pass for an earlier run's): a file is listed
    // before its name shows it, so one seen at a name is known by then. A
    // record being written is read the next time.
    void catchUp(ReadCounts *counts)
    {
        struct stat now;
        if (::fstat(file.get(), &now) != 0 || now.st_size - read < off_t(kRecord))
            return;
        std::array<Record, 128> block;
        for (;;) {
            const ssize_t n = ::pread(file.get(), block.data(), sizeof block, read);
            if (n < 0 && errno == EINTR)
                continue;
            if (counts) {
                ++counts->listReads;
                counts->bytesRead += std::max<ssize_t>(n, 0);
            }
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n / ssize_t(kRecord); ++i)
                take(block[std::size_t(i)]);
            read += n - n % ssize_t(kRecord);
            if (std::size_t(n) < sizeof block)
                return;
        }
    }

    // One record, in the list's order. A name's first part follows its
    // file's record and the others follow in order; anything out of place
    // is passed over.
    void take(const Record &r)
    {
        if (r[0] != kNameMark) {
            held.insert(r);
            afterFile = true;
            nameLength = 0;
            return;
        }
        const std::size_t part = std::size_t(r[3] >> 16);
        const std::size_t length = std::size_t(r[3] & 0xffff);
        if (part == 0) {
            name.clear();
            nameLength = afterFile && length <= kLongestName ? length : 0;
        }
        afterFile = false;
        if (nameLength == 0 || length != nameLength || part * kNamePart != std::size_t(name.size())) {
            nameLength = 0;
            return;
        }
        name.append(reinterpret_cast<const char *>(&r[1]),
                    qsizetype(std::min(kNamePart, nameLength - std::size_t(name.size()))));
        if (std::size_t(name.size()) == nameLength) {
            names.insert(foldedName(name));
            nameLength = 0;
        }
    }
};

RunningWriters::RunningWriters() = default;

RunningWriters::RunningWriters(int folder, const std::timespec &start)
    : m_folder(folder), m_start(start), m_owner(::getpid())
{
    if (m_folder < 0)
        return;
    // Made, locked and given its header under a fresh name, then renamed:
    // no other process sees it unlocked or without its start.
    const QByteArray id = QByteArray::number(qlonglong(m_owner)) + "-"
                          + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray fresh = "new-" + id;
    const int fd = ::openat(m_folder, fresh.constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const Record header{kMark, std::uint64_t(start.tv_sec), std::uint64_t(start.tv_nsec), 0};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, &header, kHeader)
        || claimName(m_folder, fresh.constData(), m_folder, ("w-" + id).constData()) != 0) {
        ::unlinkat(m_folder, fresh.constData(), 0);
        ::close(fd);
        return;
    }
    m_list = fd;
    m_listName = "w-" + id;
    removeUnneededLists(false);
}

RunningWriters::~RunningWriters()
{
    if (m_list >= 0)
        ::close(m_list);
    if (m_folder >= 0)
        ::close(m_folder);
}

int RunningWriters::openFolder(const QByteArray &runtimeDir, const QByteArray &cacheDir, uid_t user)
{
    // The runtime or cache folder is followed through links (the user may
    // have put it elsewhere); the lists' folder in it is not.
    const auto inside = [user](const QByteArray &parentPath, bool parentPrivate, const char *name) {
        if (!parentPath.startsWith('/'))
            return -1;
        const int parent = ownFolder(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                                     parentPrivate, user);
        if (parent < 0)
            return -1;
        int folder = -1;
        if (::mkdirat(parent, name, 0700) == 0 || errno == EEXIST)
            folder = ownFolder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                               true, user);
        ::close(parent);
        return folder;
    };
    const int folder = inside(runtimeDir, true, "quillet");
    return folder >= 0 ? folder : inside(cacheDir, false, "quillet-running");
}

int RunningWriters::openFolderFromEnvironment()
{
    if (const int folder = openFolder(qgetenv("XDG_RUNTIME_DIR"), QByteArray()); folder >= 0)
        return folder;
    // ~/.cache is made only when the runtime folder cannot be used.
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.startsWith('/') && qgetenv("HOME").startsWith('/')) {
        cache = qgetenv("HOME") + "/.cache";
        ::mkdir(cache.constData(), 0700);
    }
    return openFolder(QByteArray(), cache);
}

void RunningWriters::noteNamed(const FileIdentity &identity, const QByteArray &path)
{
    if (!path.isEmpty() && std::size_t(path.size()) <= kLongestName)
        note(identity, path);
}

// The file's record and its name's in one append, so that a reader finds
// the name right after the file. One that fails (a full disk) leaves the
// file unlisted: an earlier run's.
void RunningWriters::note(const FileIdentity &identity, const QByteArray &path)
{
    std::vector<Record> records{record(identity)};
    const std::size_t length = std::size_t(path.size());
    for (std::size_t at = 0; at < length; at += kNamePart) {
        Record &part = records.emplace_back(Record{kNameMark, 0, 0, (at / kNamePart) << 16 | length});
        std::memcpy(&part[1], path.constData() + at, std::min(kNamePart, length - at));
    }
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (m_list >= 0 && writeAll(m_list, records.data(), records.size() * kRecord))
        m_listedAny = true;
}

void RunningWriters::beginSearch() const
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    m_othersListed = false;
}

// Brings the others' lists up to the folder as it is now: new ones are
// opened, gone ones dropped, ended ones found so. Under g_mutex.
void RunningWriters::listOthers() const
{
    m_othersListed = true;
    if (m_counts)
        ++m_counts->folderListings;
    std::set<QByteArray> present;
    for (const QByteArray &name : entries(m_folder)) {
        if (!name.startsWith("w-") || name == m_listName)
            continue;
        present.insert(name);
        if (const auto known = m_others.find(name); known != m_others.end()) {
            OtherList &list = *known->second;
            if (list.running && ::flock(list.file.get(), LOCK_SH | LOCK_NB) == 0) {
                ::flock(list.file.get(), LOCK_UN);
                list.running = false;
                list.counts = ::fstat(list.file.get(), &list.st) != 0
                              || notEarlier(list.st.st_mtim, m_start);
            }
            continue;
        }
        auto list = std::make_unique<OtherList>(m_folder, name.constData());
        if (!list->usable || !list->start)
            continue;
        if (!list->running) // the shared lock that told it ended is not kept
            ::flock(list->file.get(), LOCK_UN);
        list->counts = list->running || notEarlier(list->st.st_mtim, m_start);
        m_others.emplace(name, std::move(list));
    }
    std::erase_if(m_others, [&](const auto &entry) { return present.count(entry.first) == 0; });
}

bool RunningWriters::writtenByAnother(const FileIdentity &identity, const QByteArray &path) const
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (m_folder < 0)
        return false;
    if (!m_othersListed)
        listOthers();
    const Record wanted = record(identity);
    // A match keeps the file, so names meet as a file system that folds
    // case would have them meet.
    const QByteArray folded = path.isEmpty() ? QByteArray() : foldedName(path);
    for (const auto &[name, list] : m_others) {
        if (!list->counts)
            continue;
        list->catchUp(m_counts);
        if (list->held.count(wanted) != 0 || (!folded.isEmpty() && list->names.count(folded) != 0))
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
    bool needed = m_listedAny;
    struct stat st;
    if (m_listedAny && ::fstat(m_list, &st) == 0)
        needed = neededBy(running, st.st_mtim);
    if (!needed) {
        ::unlinkat(m_folder, m_listName.constData(), 0);
        ::close(m_list);
        m_list = -1;
    }
}

// Removes the "new-" lists abandoned while being made, and the ended lists
// no running process can need (one that holds nothing, none can). Answers
// when each running process began, this one too unless it is `ending`.
std::vector<std::timespec> RunningWriters::removeUnneededLists(bool ending)
{
    std::vector<std::timespec> running;
    if (!ending)
        running.push_back(m_start);
    std::vector<std::pair<QByteArray, std::timespec>> ended;
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    for (const QByteArray &name : entries(m_folder)) {
        if (name == m_listName)
            continue;
        if (name.startsWith("new-")) {
            struct stat st;
            if (::fstatat(m_folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(st.st_mode) && st.st_mtim.tv_sec + kAbandonedNewList < now.tv_sec) {
                const OtherList list(m_folder, name.constData());
                if (list.usable && !list.running)
                    ::unlinkat(m_folder, name.constData(), 0);
            }
        } else if (name.startsWith("w-")) {
            const OtherList list(m_folder, name.constData());
            if (!list.usable)
                continue;
            if (list.running) // without a header, its start is taken as the earliest
                running.push_back(list.start.value_or(std::timespec{}));
            else if (!list.start || list.st.st_size <= off_t(kHeader))
                ::unlinkat(m_folder, name.constData(), 0);
            else
                ended.emplace_back(name, list.st.st_mtim);
        }
    }
    for (const auto &[name, written] : ended)
        if (!neededBy(running, written))
            ::unlinkat(m_folder, name.constData(), 0);
    return running;
}

RunningWriters &processWriters()
{
    return *processInstance();
}

void setUpProcessWriters(const std::timespec &start)
{
    processInstance().emplace(RunningWriters::openFolderFromEnvironment(), start);
}

} // namespace quillet
