#include "engine/destination.h"

#include "app/stamp_settings.h"
#include "app/translation.h"
#include "engine/output_names.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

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
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

void showIoError(Platform &platform, int errorNumber, const QString &fallbackMessage)
{
    const QString message = errorNumber != 0 ? qt_error_string(errorNumber) : fallbackMessage;
    platform.messageBox(Translation::dc_error() + QString::number(errorNumber) + QLatin1Char(' ')
                        + message);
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

QString unusedFileName(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (!entryExists(dir.filePath(name)))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int i = 2; i < 1000; ++i) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(i) + extension;
        if (!entryExists(dir.filePath(candidate)))
            return candidate;
    }
    return stem + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces) + extension;
}

bool test_OutputFile(const QString &path, Platform &platform)
{
    QFile file(path);
    errno = 0;
    // NewOnly: the test must never open, truncate or delete a file that was
    // there before it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const int error = errno;
        showIoError(platform, error, file.errorString());
        return false;
    }
    const QByteArray line =
        QByteArrayLiteral("Test write file - Quillet") + platformLineEnding().toLatin1();
    errno = 0;
    bool ok = file.write(line) == line.size();
    if (!ok)
        showIoError(platform, errno, file.errorString());
    file.close();
    errno = 0;
    if (!file.remove()) {
        if (ok)
            showIoError(platform, errno, file.errorString());
        ok = false;
    }
    return ok;
}

bool testFolderWritable(const QString &folder, Platform &platform)
{
    const QString name = unusedFileName(folder, QString::fromLatin1(kWriteTestFileName));
    return test_OutputFile(QDir(folder).filePath(name), platform);
}

bool testWriteProbe(const QString &probePath, Platform &platform)
{
    const QFileInfo probe(probePath);
    const QString folder = probe.path();
    return test_OutputFile(QDir(folder).filePath(unusedFileName(folder, probe.fileName())), platform);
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

bool create_outputfile(QString &file, QString &name, const QString &sourcePath, const QString &number,
                       const OutputNaming &naming, Platform &platform)
{
    QString base = QFileInfo(sourcePath).fileName();
    if (naming.fl_list_of_files && naming.fl_delete_FXC) {
        const std::int64_t count = std::clamp<std::int64_t>(naming.nb_cara_todel, 0, base.size());
        base = base.mid(qsizetype(count));
    }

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

    bool writable = false;
    if (!entryExists(path)) {
        // A new name: test it under itself, which also proves the name valid.
        writable = test_OutputFile(path, platform);
    } else if (isSameFile(path, sourcePath)) {
        beepTwice(platform);
        platform.messageBox(sourceIsOutputMessage(path));
        return false;
    } else if (QFileInfo(path).isDir()) {
        showIoError(platform, EISDIR, QString());
        return false;
    } else {
        // The old file stays until the stamped copy replaces it; a new file
        // proves that the folder lets it be replaced.
        writable = testFolderWritable(naming.dest_folder, platform);
    }
    if (!writable)
        return false;
    file = path;
    name = chosenName;
    return true;
}

} // namespace quillet
