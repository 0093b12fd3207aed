#include "engine/destination.h"

#include "core/atomic_file.h"
#include "core/error_text.h"
#include "core/process_setup.h"
#include "core/running_writers.h"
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
#include <filesystem>
#include <system_error>

namespace quillet {

namespace {

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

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

QString RunMemory::key(const QString &path)
{
    // The folder by its real path, so that two spellings of the destination
    // are one.
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    return folder.isEmpty() ? info.filePath() : QDir(folder).filePath(info.fileName());
}

void RunMemory::remember(const QString &path)
{
    m_paths.insert(key(path));
}

bool RunMemory::wrote(const QString &path) const
{
    return m_paths.contains(key(path)) && entryExists(path);
}

QString freeNameIn(const QString &folder, const QString &name, bool isFolder, CounterStyle style)
{
    const QDir dir(folder);
    if (!entryExists(dir.filePath(name)))
        return name;
    const qsizetype extension = isFolder ? 0 : extensionLength(name);
    const QString stem = name.left(name.size() - extension);
    const QString ext = name.right(extension);
    for (long long k = 2;; ++k) {
        const QString counter = style == CounterStyle::Parenthesised
                                    ? QStringLiteral(" (") + QString::number(k) + QStringLiteral(")")
                                    : QStringLiteral("-") + QString::number(k);
        const QString candidate =
            cutToBytes(stem, kFileNameMaxBytes - fileNameBytes(counter + ext)) + counter + ext;
        if (!entryExists(dir.filePath(candidate)))
            return candidate;
    }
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

WriteTestResult runWriteTest(const QString &path)
{
    WriteTestResult result;
    QFile file(path);
    auto fail = [&](int error) {
        if (!result.passed)
            return;
        result.passed = false;
        result.error = error;
        result.message = error != 0 ? systemErrorText(error) : file.errorString();
    };
    errno = 0;
    // NewOnly: the test must never open, truncate or delete a file that was
    // there before it, nor write through a link.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        fail(errno);
        return result;
    }
    const QByteArray line =
        QByteArrayLiteral("Test write file - Quillet") + platformLineEnding().toLatin1();
    errno = 0;
    if (file.write(line) != line.size())
        fail(errno);
    file.close();
    errno = 0;
    if (!file.remove())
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
                        const std::function<QString()> &nextName)
{
    // A name taken since it was made up (another program testing this
    // folder, say) is left to its owner; another name is tried.
    WriteTestResult result;
    for (int attempt = 0; attempt < kWriteTestAttempts; ++attempt) {
        result = runWriteTest(QDir(folder).filePath(nextName()));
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

bool isSameFile(const QString &a, const QString &b)
{
    std::error_code error;
    return std::filesystem::equivalent(nativePath(a), nativePath(b), error) && !error;
}

QString sourceIsOutputMessage(const QString &path)
{
    return QStringLiteral("The stamped copy would replace its own source file, so it was not "
                          "stamped: %1\nChoose another destination folder or file-name pattern.")
        .arg(QDir::toNativeSeparators(path));
}

bool appearedWhileRunning(const QString &path)
{
    const std::optional<std::timespec> start = programStart();
    const std::optional<FileStatus> status = regularFileStatus(path);
    if (!status || writtenByThisProcess(status->identity))
        return false;
    if (start && notEarlier(status->changed, *start))
        return true;
    return writers::writtenByAnotherProcess(status->identity, start);
}

bool create_outputfile(QString &file, QString &name, const QString &sourcePath, const QString &number,
                       const OutputNaming &naming, Platform &platform, const RunMemory *memory,
                       QString *wantedName, std::optional<FileIdentity> *replaceable)
{
    if (wantedName)
        wantedName->clear();
    const QString base = outputBaseName(sourcePath, naming);

    QString chosenName = naming.fl_add ? do_NewName(naming.name_template, base, number) : base;
    QString path = entryIn(naming.dest_folder, chosenName);
    // The source's own name only when it is free in the destination.
    if (path.isEmpty() || entryExists(path)) {
        chosenName = do_NewName(naming.name_template, base, number);
        path = entryIn(naming.dest_folder, chosenName);
    }
    if (path.isEmpty()) {
        beepTwice(platform);
        platform.messageBox(QStringLiteral("Error : Nil value"));
        return false;
    }

    // A link there is left alone, and so is what this run wrote earlier, and
    // a file another program made while this one runs: the stamped copy
    // takes the next free name.
    if (QFileInfo(path).isSymLink() || (memory && memory->wrote(path))
        || (!isSameFile(path, sourcePath) && appearedWhileRunning(path))) {
        const QString freeName = freeNameIn(naming.dest_folder, chosenName, false);
        if (wantedName)
            *wantedName = chosenName;
        chosenName = freeName;
        path = entryIn(naming.dest_folder, chosenName);
    }

    bool writable = false;
    if (replaceable)
        replaceable->reset();
    if (!entryExists(path)) {
        // A new name, claimed only when the file is written. The test runs
        // under a name of its own; the name's length is checked here.
        if (fileNameBytes(chosenName) > kFileNameMaxBytes) {
            platform.messageBox(systemErrorLine(ENAMETOOLONG));
            return false;
        }
        writable = test_OutputFile(path, platform);
    } else if (isSameFile(path, sourcePath)) {
        beepTwice(platform);
        platform.messageBox(sourceIsOutputMessage(path));
        return false;
    } else if (QFileInfo(path).isDir()) {
        platform.messageBox(systemErrorLine(EISDIR));
        return false;
    } else {
        // The old file stays until the stamped copy replaces it; a new file
        // proves that the folder lets it be replaced. Only this very file
        // may be replaced: another in its place by then keeps its name.
        writable = testFolderWritable(naming.dest_folder, platform);
        if (replaceable) {
            if (const auto status = regularFileStatus(path))
                *replaceable = status->identity;
        }
    }
    if (!writable)
        return false;
    file = path;
    name = chosenName;
    return true;
}

} // namespace quillet
