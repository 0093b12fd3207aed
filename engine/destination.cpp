#include "engine/destination.h"

#include "core/error_text.h"
#include "core/file_identity.h"
#include "core/interrupted_writes.h"
#include "core/stamp_settings.h"
#include "core/translation.h"
#include "engine/output_names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const NameRule rule = outputNameRule(Placed::Output, sourcePath, written ? written : &none, out.numbers);
    const NameDecision decision = decideName(look, out.file, 1, rule);
    if (decision.use == NameUse::Refuse) {
        if (decision.error == 0) {
            beepTwice(platform);
            platform.messageBox(sourceIsOutputMessage(out.file));
        } else {
            platform.messageBox(systemErrorLine(decision.error));
        }
        return std::nullopt;
    }
    if (decision.use == NameUse::Replace)
        out.replaceable = look.identity;
    if (decision.use == NameUse::PassOver) {
        // Where this run's last search for the name ended: a run of many
        // files of one name looks at each name about once.
        const QString key = out.file;
        const UsableName usable =
            freeNameIn(naming.dest_folder, out.name, rule, written ? written->searchFrom(key) : 2);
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
