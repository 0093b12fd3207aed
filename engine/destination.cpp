#include "engine/destination.h"

#include "core/atomic_file.h"
#include "core/error_text.h"
#include "core/file_handle.h"
#include "core/interrupted_writes.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/output_names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

void beepTwice(Platform &platform)
{
    platform.beep();
    platform.beep();
}

// The entry of `name` in `folder`, or nothing when the name names no file
// of its own there.
QString entryIn(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || name.isEmpty() || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return QString();
    return QDir(folder).absoluteFilePath(name);
}

} // namespace

QString randomVariantName(const QString &like)
{
    const qsizetype dot = like.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? like.left(dot) : like;
    const QString extension = dot > 0 ? like.mid(dot) : QString();
    QRandomGenerator *random = QRandomGenerator::system();
    const QString part = QString::number(random->generate64(), 16).rightJustified(16, QLatin1Char('0'));
    return stem + QLatin1Char('-') + part + extension;
}

namespace {

enum class Use { Free, Replace, Keep };

// What `rule` lets an output do with what one look at the name of
// `counter` (1: the name wanted) found.
Use useOf(const EntryLook &look, const QString &path, bool isFolder, const NameRule &rule,
          long long counter)
{
    if (look.kind == EntryLook::Kind::Missing)
        return Use::Free;
    if (isFolder || look.kind != EntryLook::Kind::File || !rule.written)
        return Use::Keep;
    // A read-only file is not replaced (the writer refuses it): passed over.
    if ((rule.source && rule.source->sameInode(look.identity)) || (look.mode & S_IWUSR) == 0)
        return Use::Keep;
    // Only this program gives " (k)" names: a file there that it does not
    // know it wrote is the user's, whoever else may be asked.
    if (counter > 1)
        return rule.written->wroteInEarlierRun(look.identity) ? Use::Replace : Use::Keep;
    return rule.written->find(look.identity, path) == WrittenFiles::Finding::EarlierFile ? Use::Replace
                                                                                         : Use::Keep;
}

} // namespace

UsableName freeNameIn(const QString &folder, const QString &name, bool isFolder, const NameRule &rule,
                      long long from)
{
    if (rule.written)
        rule.written->beginSearch();
    const QDir dir(folder);
    const auto tryName = [&](const QString &candidate, long long counter) -> std::optional<UsableName> {
        const QString path = dir.filePath(candidate);
        const EntryLook look = lookAt(path);
        // A folder that cannot be looked into would fail every look: the
        // name is given to the claim, which then says why.
        if (look.kind == EntryLook::Kind::Unreadable)
            return UsableName{candidate, counter, std::nullopt};
        switch (useOf(look, path, isFolder, rule, counter)) {
        case Use::Free:
            return UsableName{candidate, counter, std::nullopt};
        case Use::Replace:
            return UsableName{candidate, counter, look.identity};
        case Use::Keep:
            break;
        }
        return std::nullopt;
    };
    if (from <= 1)
        if (std::optional<UsableName> usable = tryName(name, 1))
            return *usable;
    const qsizetype extension = isFolder ? 0 : extensionLength(name);
    const QString stem = name.left(name.size() - extension);
    const QString ext = name.right(extension);
    for (long long k = std::max(from, 2LL); k < std::numeric_limits<long long>::max(); ++k) {
        const QString counter = QStringLiteral(" (") + QString::number(k) + QStringLiteral(")");
        const QString kept = cutToBytes(stem, kFileNameMaxBytes - fileNameBytes(counter + ext));
        for (const QString &number : rule.numbers) {
            // A number that would lose its end: no name of this form can
            // be used; the whole one fails its claim.
            const qsizetype at = number.isEmpty() ? -1 : stem.lastIndexOf(number);
            if (at >= 0 && at + number.size() > kept.size())
                return UsableName{stem + counter + ext, k, std::nullopt};
        }
        const QString candidate = kept + counter + ext;
        if (std::optional<UsableName> usable = tryName(candidate, k))
            return *usable;
    }
    // Every counter taken: a name nobody can have chosen.
    return UsableName{randomVariantName(name), std::numeric_limits<long long>::max(), std::nullopt};
}

ClaimedName claimFreeName(const QString &folder, const QString &wanted, bool isFolder,
                          const std::function<int(const UsableName &name)> &claim, const NameRule &rule,
                          long long from)
{
    ClaimedName claimed;
    claimed.error = EEXIST;
    for (int attempt = 0; claimed.error == EEXIST && attempt < kNameAttempts; ++attempt) {
        const UsableName usable = freeNameIn(folder, wanted, isFolder, rule, from);
        claimed.name = usable.name;
        claimed.error = claim(usable);
        // Taken meanwhile: what has it now is left to its owner, unlooked at.
        from = usable.counter + 1;
    }
    return claimed;
}

bool commitUnderFreeName(AtomicFile &file, const QString &wanted, WrittenFiles &written,
                         const NameRule &rule, long long counter)
{
    written.recordCommitOf(file);
    // Listed by the name it got as well, which stays its mark where inode
    // numbers change.
    const auto named = [&file, &written] {
        if (file.committedIdentity())
            written.noteNamed(*file.committedIdentity(), file.committedPath());
        return true;
    };
    if (file.commit())
        return named();
    if (!file.nameTaken())
        return false;
    const QString folder = QFileInfo(file.fileName()).absolutePath();
    return claimFreeName(
               folder, wanted, false,
               [&file](const UsableName &name) {
                   if (file.commitAs(name.name, name.replaceable))
                       return 0;
                   return file.nameTaken() ? EEXIST : (file.error() != 0 ? file.error() : EIO);
               },
               rule, counter + 1)
                   .error == 0
           && named();
}

namespace {

// How a write test ended: passed, or the system's error number (0 when it
// gave none) and message.
struct WriteTestResult
{
    bool passed = true;
    int error = 0;
    QString message;
};

WriteTestResult runWriteTest(const QString &path, const std::function<void()> &afterMade)
{
    WriteTestResult result;
    auto fail = [&](int error) {
        if (!result.passed)
            return;
        result.passed = false;
        result.error = error != 0 ? error : EIO;
        result.message = systemErrorText(result.error);
    };
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    const FileHandle folder(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        fail(errno);
        return result;
    }
    // Noted before it exists: a signal that ends the program during the
    // test takes the file along.
    NotedTemporary noted(folder.get(), name.constData());
    // O_EXCL: the test must never open, truncate or delete a file that was
    // there before it, nor write through a link.
    const int fd = ::openat(folder.get(), name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(errno);
        return result;
    }
    if (afterMade)
        afterMade();
    const QByteArray line =
        QByteArrayLiteral("Test write file - Quillet") + platformLineEnding().toLatin1();
    const char *data = line.constData();
    std::size_t left = std::size_t(line.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            break;
        }
        data += n;
        left -= std::size_t(n);
    }
    if (::close(fd) != 0)
        fail(errno);
    if (::unlinkat(folder.get(), name.constData(), 0) != 0)
        fail(errno);
    return result;
}

bool reportWriteTest(Platform &platform, const WriteTestResult &result)
{
    if (!result.passed)
        platform.messageBox(errorLine(result.error, result.message));
    return result.passed;
}

} // namespace

bool test_OutputFile(const QString &path, Platform &platform)
{
    // Never under `path` itself: another program may take that name
    // meanwhile, and a file of it is not the test's to delete.
    return testFolderWritable(QFileInfo(path).absolutePath(), platform);
}

bool testFolderWritable(const QString &folder, Platform &platform,
                        const std::function<QString()> &nextName,
                        const std::function<void()> &afterMade)
{
    // A name taken since it was made up (another program testing this
    // folder, say) is left to its owner; another name is tried.
    WriteTestResult result;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        result = runWriteTest(QDir(folder).filePath(nextName()), afterMade);
        if (result.passed || result.error != EEXIST)
            break;
    }
    return reportWriteTest(platform, result);
}

bool testFolderWritable(const QString &folder, Platform &platform)
{
    return testFolderWritable(folder, platform, [] {
        return randomVariantName(QString::fromLatin1(kWriteTestFileName));
    });
}

bool testWriteProbe(const QString &probePath, Platform &platform)
{
    const QFileInfo probe(probePath);
    const QString name = probe.fileName();
    return testFolderWritable(probe.path(), platform, [&name] { return randomVariantName(name); });
}

QString folderDisplayName(const QString &folder)
{
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    return name.isEmpty() ? QDir::toNativeSeparators(folder) : name;
}

void do_choose_Folder(QString &dest_folder, const std::function<void(const QString &)> &showDestination,
                      Platform &platform)
{
    for (;;) {
        dest_folder = platform.selectFolder(QString());
        if (dest_folder.isEmpty()) {
            beepTwice(platform);
            showDestination(Translation::dc_select_folder());
            return;
        }
        if (testFolderWritable(dest_folder, platform)) {
            showDestination(folderDisplayName(dest_folder));
            return;
        }
        beepTwice(platform);
        platform.messageBox(QStringLiteral("Unable to write a file : ")
                            + Translation::dc_chooseAnotherFolder());
    }
}

OutputNaming outputNaming(const StampSettings &settings, bool fl_list_of_files, bool fl_delete_FXC,
                          std::int64_t nb_cara_todel)
{
    OutputNaming naming;
    naming.name_template = settings.name_template;
    naming.fl_add = settings.fl_add;
    naming.dest_folder = settings.dest_folder;
    naming.fl_list_of_files = fl_list_of_files;
    naming.fl_delete_FXC = fl_delete_FXC;
    naming.nb_cara_todel = nb_cara_todel;
    return naming;
}

QString outputBaseName(const QString &sourcePath, const OutputNaming &naming)
{
    QString base = QFileInfo(sourcePath).fileName();
    if (naming.fl_list_of_files && naming.fl_delete_FXC) {
        const std::int64_t count = std::clamp<std::int64_t>(naming.nb_cara_todel, 0, base.size());
        base = base.mid(qsizetype(count));
    }
    return base;
}

QString sourceIsOutputMessage(const QString &path)
{
    return QStringLiteral("The stamped copy would replace its own source file, so it was not "
                          "stamped: %1\nChoose another destination folder or file-name pattern.")
        .arg(QDir::toNativeSeparators(path));
}

namespace {

// The source's identity, links followed: the output must not be the source
// under any name.
std::optional<FileIdentity> sourceIdentity(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = std::uint64_t(st.st_dev);
    identity.inode = std::uint64_t(st.st_ino);
    return identity;
}

} // namespace

NameRule outputNameRule(const QString &sourcePath, const WrittenFiles *written, const QStringList &numbers)
{
    return NameRule{written, sourceIdentity(sourcePath), numbers};
}

QString numberTooLongMessage(const QString &sourcePath)
{
    return QStringLiteral("The number does not fit whole in a file name (%1 bytes at most), so this "
                          "file was not stamped: %2\nChoose a shorter number or file-name pattern.")
        .arg(kFileNameMaxBytes)
        .arg(QDir::toNativeSeparators(sourcePath));
}

std::optional<OutputFile> create_outputfile(const QString &sourcePath, const QString &number,
                                            const OutputNaming &naming, Platform &platform,
                                            WrittenFiles *written)
{
    const WrittenFiles none;
    const QString base = outputBaseName(sourcePath, naming);

    OutputFile out;
    bool fromPattern = naming.fl_add;
    out.name = naming.fl_add ? do_NewName(naming.name_template, base, number) : base;
    out.file = entryIn(naming.dest_folder, out.name);
    (written ? written : &none)->beginSearch();
    EntryLook look = lookAt(out.file);
    // The source's own name only when it is free in the destination.
    if (!naming.fl_add && (out.file.isEmpty() || look.kind != EntryLook::Kind::Missing)) {
        fromPattern = true;
        out.name = do_NewName(naming.name_template, base, number);
        out.file = entryIn(naming.dest_folder, out.name);
        look = lookAt(out.file);
    }
    if (out.file.isEmpty()) {
        beepTwice(platform);
        platform.messageBox(QStringLiteral("Error : Nil value"));
        return std::nullopt;
    }
    if (fromPattern && naming.name_template.contains(QStringLiteral("#x")) && !number.isEmpty()) {
        if (!numberFitsFileName(naming.name_template, base, number)) {
            platform.messageBox(numberTooLongMessage(sourcePath));
            return std::nullopt;
        }
        out.numbers = QStringList{safeFileName(number)};
    }
    const NameRule rule = outputNameRule(sourcePath, written ? written : &none, out.numbers);

    // Everything below is decided from that one look.
    bool takeFreeName = false;
    switch (look.kind) {
    case EntryLook::Kind::Missing:
        break;
    case EntryLook::Kind::Unreadable:
        platform.messageBox(systemErrorLine(look.error));
        return std::nullopt;
    case EntryLook::Kind::Folder:
        platform.messageBox(systemErrorLine(EISDIR));
        return std::nullopt;
    case EntryLook::Kind::Link:
    case EntryLook::Kind::Other:
        // Never written through a link, never in place of a device.
        takeFreeName = true;
        break;
    case EntryLook::Kind::File:
        if (rule.source && rule.source->sameInode(look.identity)) {
            beepTwice(platform);
            platform.messageBox(sourceIsOutputMessage(out.file));
            return std::nullopt;
        }
        // What this run wrote, and what may be another program's work in
        // progress, keep their name.
        if (rule.written->find(look.identity, out.file) != WrittenFiles::Finding::EarlierFile) {
            takeFreeName = true;
            break;
        }
        // The write test on that very name, as the user would see it: a
        // file its owner made read-only is not replaced.
        if ((look.mode & S_IWUSR) == 0) {
            platform.messageBox(systemErrorLine(EACCES));
            return std::nullopt;
        }
        out.replaceable = look.identity;
        break;
    }
    if (takeFreeName) {
        // Where this run's last search for the name ended: a run of many
        // files of one name looks at each name about once.
        const QString key = out.file;
        const UsableName usable = freeNameIn(naming.dest_folder, out.name, false, rule,
                                             written ? written->searchFrom(key) : 2);
        if (written)
            written->searchEnded(key, usable.counter);
        out.wantedName = out.name;
        out.name = usable.name;
        out.counter = usable.counter;
        out.file = entryIn(naming.dest_folder, out.name);
        out.replaceable = usable.replaceable;
    }
    // A new name is claimed only when the file is written; its length is
    // checked here.
    if (!out.replaceable && fileNameBytes(out.name) > kFileNameMaxBytes) {
        platform.messageBox(out.numbers.isEmpty() ? systemErrorLine(ENAMETOOLONG)
                                                  : numberTooLongMessage(sourcePath));
        return std::nullopt;
    }
    // The test runs under a name of its own; a new file proves that the
    // folder lets the older one be replaced too.
    if (!testFolderWritable(QFileInfo(out.file).absolutePath(), platform))
        return std::nullopt;
    return out;
}

} // namespace quillet
