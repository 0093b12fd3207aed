/*
 * Checks that an output folder can be written and chooses the stamped file's name. The write test
 * opens the folder once as a path handle and makes, writes and removes a test file through it,
 * trying a new name only when one is taken. create_outputfile picks the source's or the pattern's
 * name, lets decideName judge one look at it, falls back on freeNameIn's " (k)" search, and ends
 * with the write test of the final folder.
 */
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
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

void beepTwice(Platform &platform)
{
    platform.beep();
    platform.beep();
}

// The entry of `name` in `folder`; empty when the name names no file of its
// own there.
QString entryIn(const QString &folder, const QString &name)
{
    // Refusing "." and ".." keeps the result an entry inside the folder, never the folder or its
    // parent; an empty result is reported by create_outputfile as Nil value.
    if (folder.isEmpty() || name.isEmpty() || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return QString();
    return QDir(folder).absoluteFilePath(name);
}

// Makes the test file `name` in the folder of handle `folder`, writes a line
// to it, closes and removes it. 0 when all went well, else the first error
// number (EIO when the system gave none).
int runWriteTest(int folder, const QByteArray &name, const std::function<void()> &afterMade)
{
    int error = 0;
    // Only the first error is kept, so a later close or unlink error never hides the one that
    // stopped the write; an errno of 0 becomes EIO so a failure never reads as success.
    auto fail = [&error](int number) {
        if (error == 0)
            error = number != 0 ? number : EIO;
        return error;
    };
    // Noted before it exists, so that a signal that ends the program during
    // the test takes it along; O_EXCL, so that the test never opens,
    // truncates or removes a file that was there, nor writes through a link.
    NotedTemporary noted(folder, name.constData());
    const int fd =
        ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno);
    // afterMade runs while the file exists and is open, before any byte is written.
    if (afterMade)
        afterMade();
    const QByteArray line =
        QByteArrayLiteral("Test write file - Quillet") + platformLineEnding().toLatin1();
    // Short writes continue from `done`, EINTR retries, and a zero-byte write counts as EIO.
    for (qsizetype done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.constData() + done, std::size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            break;
        }
        done += n;
    }
    // Close and unlink run even after a write error, so the test file is not left behind.
    if (::close(fd) != 0)
        fail(errno);
    if (::unlinkat(folder, name.constData(), 0) != 0)
        fail(errno);
    return error;
}

} // namespace

bool testFolderWritable(const QString &folder, Platform &platform,
                        const std::function<QString()> &nextName,
                        const std::function<void()> &afterMade)
{
    // Every attempt works through this one directory handle, so all test files land in the same
    // folder.
    const QByteArray path = QFile::encodeName(QDir(folder).absolutePath());
    const FileHandle handle(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    int error = handle.valid() ? 0 : (errno != 0 ? errno : EIO);
    for (int attempt = 0; handle.valid() && attempt < kNameAttempts; ++attempt) {
        error = runWriteTest(handle.get(), QFile::encodeName(nextName()), afterMade);
        // Only EEXIST, a taken name, tries another; any other result, success included, ends the
        // attempts, and after kNameAttempts taken names EEXIST is what gets shown.
        if (error != EEXIST)
            break;
    }
    if (error != 0)
        platform.messageBox(systemErrorLine(error));
    return error == 0;
}

bool testFolderWritable(const QString &folder, Platform &platform)
{
    return testFolderWritable(folder, platform, [] {
        return randomVariantName(QString::fromLatin1(kWriteTestFileName));
    });
}

bool test_OutputFile(const QString &path, Platform &platform)
{
    return testFolderWritable(QFileInfo(path).absolutePath(), platform);
}

bool testWriteProbe(const QString &probePath, Platform &platform)
{
    const QFileInfo probe(probePath);
    const QString name = probe.fileName();
    // The probe's name is only a seed: each attempt uses a random variant of it.
    return testFolderWritable(probe.path(), platform, [&name] { return randomVariantName(name); });
}

QString folderDisplayName(const QString &folder)
{
    // cleanPath drops a trailing slash, so "/docs/out/" gives "out"; a root such as "/" has no
    // file name and is shown whole.
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    return name.isEmpty() ? QDir::toNativeSeparators(folder) : name;
}

void do_choose_Folder(QString &dest_folder, const std::function<void(const QString &)> &showDestination,
                      Platform &platform)
{
    // Each answer is written into dest_folder before it is tested, so a failing folder stays there
    // until the next answer replaces it.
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
    return OutputNaming{settings.name_template, settings.fl_add, settings.dest_folder,
                        fl_list_of_files, fl_delete_FXC, nb_cara_todel};
}

QString outputBaseName(const QString &sourcePath, const OutputNaming &naming)
{
    const QString base = QFileInfo(sourcePath).fileName();
    // Characters are cut only in a list run asking for deletion, with the count clamped to the
    // name's length: 2 on "FX123.pdf" gives "123.pdf", 20 gives an empty name.
    if (!naming.fl_list_of_files || !naming.fl_delete_FXC)
        return base;
    return base.mid(qsizetype(std::clamp<std::int64_t>(naming.nb_cara_todel, 0, base.size())));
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
    // Without `written`, an empty local WrittenFiles is asked, so no file counts as this
    // session's.
    const WrittenFiles none;
    const WrittenFiles &session = written ? *written : none;
    const QString base = outputBaseName(sourcePath, naming);
    const QString patternName = do_NewName(naming.name_template, base, number);
    session.beginSearch();

    OutputFile out;
    out.name = naming.fl_add ? patternName : base;
    out.file = entryIn(naming.dest_folder, out.name);
    EntryLook look = lookAt(out.file);
    // The source's own name only when it is free in the destination.
    const bool fromPattern =
        naming.fl_add || out.file.isEmpty() || look.kind != EntryLook::Kind::Missing;
    // With fl_add off, a free source name stays; one that is taken (any kind but Missing) or gives
    // no entry switches to the pattern name, which is looked at afresh.
    if (!naming.fl_add && fromPattern) {
        out.name = patternName;
        out.file = entryIn(naming.dest_folder, out.name);
        look = lookAt(out.file);
    }
    // Reached with no destination folder, or a chosen name that is empty, "." or "..".
    if (out.file.isEmpty()) {
        beepTwice(platform);
        platform.messageBox(QStringLiteral("Error : Nil value"));
        return std::nullopt;
    }
    // The number is checked only when the pattern name is used and holds #x; its safe form goes
    // into numbers so that no counter cuts into it.
    if (fromPattern && naming.name_template.contains(QStringLiteral("#x")) && !number.isEmpty()) {
        if (!numberFitsFileName(naming.name_template, base, number)) {
            platform.messageBox(numberTooLongMessage(sourcePath));
            return std::nullopt;
        }
        out.numbers = QStringList{safeFileName(number)};
    }

    const NameRule rule = outputNameRule(Placed::Output, sourcePath, &session, out.numbers);
    const NameDecision decision = decideName(look, out.file, 1, rule);
    if (decision.use == NameUse::Refuse) {
        // A refusal carrying an error number is a system error; one without is shown as the output
        // being its own source.
        if (decision.error != 0) {
            platform.messageBox(systemErrorLine(decision.error));
            return std::nullopt;
        }
        beepTwice(platform);
        platform.messageBox(
            QStringLiteral("The stamped copy would replace its own source file, so it was not "
                           "stamped: %1\nChoose another destination folder or file-name pattern.")
                .arg(QDir::toNativeSeparators(out.file)));
        return std::nullopt;
    }
    // Only the exact older file met in the look may later be replaced.
    if (decision.use == NameUse::Replace)
        out.replaceable = look.identity;
    // E.g. with "a.pdf" taken, freeNameIn may give "a (2).pdf" with counter 2, and wantedName
    // keeps "a.pdf".
    if (decision.use == NameUse::PassOver) {
        // From where this run's last search for the name ended.
        const UsableName usable =
            freeNameIn(naming.dest_folder, out.name, rule, session.searchFrom(out.file));
        // The search's end is stored even when the name is then refused, so the next search for
        // this file starts from there.
        if (written)
            written->searchEnded(out.file, usable.counter);
        if (usable.refusal != 0) {
            platform.messageBox(numberTooLongMessage(sourcePath));
            return std::nullopt;
        }
        out.wantedName = std::exchange(out.name, usable.name);
        out.counter = usable.counter;
        out.file = entryIn(naming.dest_folder, out.name);
        out.replaceable = usable.replaceable;
    }
    // A new file in the folder proves that the older one may be replaced too.
    if (!testFolderWritable(QFileInfo(out.file).absolutePath(), platform))
        return std::nullopt;
    return out;
}

} // namespace quillet
