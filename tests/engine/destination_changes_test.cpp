#include "engine/destination_changes.h"

#include "core/file_identity.h"
#include "core/running_writers.h"
#include "engine/destination.h"
#include "engine/placing.h"
#include "support/file_bytes.h"
#include "support/reused_inode.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

using namespace quillet;
using quillet::test::fileBytes;

namespace {

// One thing that happens during a run, done on the disk and told to the
// record as the run would; what another program does is not told. Paths are
// relative to the destination.
struct Step
{
    enum Kind {
        NewFile,       // the run writes a file under a free name
        ReplacedFile,  // the run's complete copy takes the place of an older file
        Rename,        // the run renames its entry `path` to `to`
        NewFolder,     // the run makes a folder
        Keep,          // the finishing asks that the file stay; `kept` is the answer
        TheirFile,     // another program writes a file (not told to the record)
        Gone,          // another program removes a file (not told to the record)
        TheirFolder,   // another program puts its own empty folder in place of the run's
        // Another program removes a file and writes its own, which the file
        // system gives the removed one's inode number (not told either).
        TheirFileOnTheSameInode,
    };
    Kind kind;
    QString path;
    QString to = QString();
    bool kept = true;
};

struct UndoCase
{
    const char *name;
    std::vector<Step> steps;
    // After a failure: what is in the destination besides the user's own
    // file, the copies the user has yet to hear of, and what the memory holds
    // of what is there.
    QStringList leftAfterFailure;
    QStringList untoldAfterFailure;
    QStringList rememberedAfterFailure;
    // After success: the files reported, in order, and what the memory holds.
    QStringList writtenAfterSuccess;
    QStringList rememberedAfterSuccess;
};

std::ostream &operator<<(std::ostream &os, const UndoCase &c)
{
    return os << c.name;
}

// The user's own file, there before the run: it stays, and is never the run's.
const QString kTheirs = QStringLiteral("theirs.pdf");

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

class Destination
{
public:
    Destination()
    {
        writeFile(path(kTheirs), "the user's");
    }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QStringList relative(const QStringList &paths) const
    {
        QStringList out;
        for (const QString &p : paths)
            out.append(QDir(m_dir.path()).relativeFilePath(p));
        return out;
    }
    // Every entry, folders' contents included, but for the user's file.
    QStringList entries() const
    {
        QStringList out;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QDir(m_dir.path()).relativeFilePath(it.next());
            if (name != kTheirs)
                out.append(name);
        }
        out.sort();
        return out;
    }
    // The files there that the session's record finds this run's.
    QStringList remembered(const WrittenFiles &written) const
    {
        QStringList names = entries();
        names.append(kTheirs);
        QStringList out;
        for (const QString &name : std::as_const(names)) {
            const EntryLook look = lookAt(path(name));
            if (look.kind == EntryLook::Kind::File
                && written.find(look.identity) == WrittenFiles::Finding::ThisRunsFile)
                out.append(name);
        }
        out.sort();
        return out;
    }
    // Each file the run writes joins the session's record as its commit
    // makes it do.
    void run(const std::vector<Step> &steps, DestinationChanges &changes, WrittenFiles &written) const
    {
        for (const Step &step : steps) {
            const QString p = path(step.path);
            switch (step.kind) {
            case Step::NewFile:
                writeFile(p, "stamped");
                written.noteWritten(lookAt(p).identity);
                changes.madeFile(p, lookAt(p).identity);
                break;
            case Step::ReplacedFile:
                writeFile(p, "older");
                writeFile(p, "stamped");
                written.noteWritten(lookAt(p).identity);
                changes.replacedOlderFile(p, lookAt(p).identity);
                break;
            case Step::Rename:
                ASSERT_TRUE(QFile::rename(p, path(step.to)));
                changes.renamed(p, path(step.to));
                break;
            case Step::NewFolder:
                ASSERT_TRUE(QDir().mkdir(p));
                changes.madeFolder(p, lookAt(p).identity);
                break;
            case Step::Keep:
                EXPECT_EQ(changes.keepOnFailure(p), step.kept) << step.path.toStdString();
                break;
            case Step::TheirFile:
                // A new file renamed into place, as a careful program does.
                writeFile(p + QStringLiteral(".new"), "theirs");
                ASSERT_TRUE(::rename(QFile::encodeName(p + QStringLiteral(".new")).constData(),
                                     QFile::encodeName(p).constData()) == 0);
                break;
            case Step::Gone:
                ASSERT_TRUE(QFile::remove(p));
                break;
            case Step::TheirFolder:
                // Made while the run's is still there, so it has another
                // inode number.
                ASSERT_TRUE(QDir().mkdir(p + QStringLiteral(".new")));
                ASSERT_TRUE(QDir().rmdir(p));
                ASSERT_TRUE(::rename(QFile::encodeName(p + QStringLiteral(".new")).constData(),
                                     QFile::encodeName(p).constData()) == 0);
                break;
            case Step::TheirFileOnTheSameInode:
                QUILLET_REPLACE_ON_THE_SAME_INODE(p, "theirs");
                break;

            }
        }
    }

private:
    QTemporaryDir m_dir;
};

// Each case's steps done in a fresh destination, then the run ended.
class UndoRules : public ::testing::TestWithParam<UndoCase>
{
protected:
    void SetUp() override { dest.run(GetParam().steps, changes, written); }

    Destination dest;
    // No other process is known: the record decides by what it holds.
    RunningWriters noOthers;
    WrittenFiles written{noOthers};
    DestinationChanges changes;
};

TEST_P(UndoRules, AfterAFailureOnlyTheRunsOwnEntriesGo)
{
    const UndoCase &c = GetParam();
    const DestinationChanges::Left left = changes.undo();

    EXPECT_EQ(dest.entries(), sorted(c.leftAfterFailure));
    EXPECT_EQ(dest.relative(left.replacingCopies), c.untoldAfterFailure);
    EXPECT_EQ(dest.remembered(written), sorted(c.rememberedAfterFailure));
    EXPECT_EQ(sorted(dest.relative(left.files)), sorted(c.rememberedAfterFailure));
    EXPECT_EQ(fileBytes(dest.path(kTheirs)), "the user's");
    // What stays of the run is its complete copy.
    for (const QString &file : left.files)
        EXPECT_EQ(fileBytes(file), "stamped") << file.toStdString();
}

TEST_P(UndoRules, AfterSuccessTheRunsFilesAreReportedAndRemembered)
{
    const UndoCase &c = GetParam();
    const QStringList files = changes.commit();

    EXPECT_EQ(dest.relative(files), c.writtenAfterSuccess);
    for (const QString &file : files)
        EXPECT_TRUE(QDir::isAbsolutePath(file)) << file.toStdString();
    EXPECT_EQ(dest.remembered(written), sorted(c.rememberedAfterSuccess));
    EXPECT_EQ(fileBytes(dest.path(kTheirs)), "the user's");
}

// The files lost before the run ends (which fail it) are those a commit
// would find gone; asking changes nothing.
TEST_P(UndoRules, TheLostFilesAreThoseACommitFindsGone)
{
    const UndoCase &c = GetParam();
    const QStringList lost = changes.lost();
    EXPECT_EQ(changes.lost(), lost);
    QStringList gone;
    const QStringList files = changes.commit(&gone);
    EXPECT_EQ(gone, lost);
    EXPECT_EQ(dest.relative(files), c.writtenAfterSuccess);
}

// Ending twice does nothing more: the record is spent.
TEST_P(UndoRules, TheRecordIsSpentOnceUsed)
{
    changes.commit();
    const QStringList before = dest.entries();
    const DestinationChanges::Left left = changes.undo();
    EXPECT_TRUE(left.files.isEmpty());
    EXPECT_EQ(dest.entries(), before);
    EXPECT_TRUE(changes.commit().isEmpty());
}

const QString a = QStringLiteral("a.pdf");
const QString aRange = QStringLiteral("a to 3.pdf");
const QString pieces = QStringLiteral("Pieces 1-3");
const QString piece1 = QStringLiteral("Pieces 1-3/Piece 1.pdf");
const QString piece3 = QStringLiteral("Pieces 1-3/Piece 3.pdf");

INSTANTIATE_TEST_SUITE_P(
    Table, UndoRules,
    ::testing::Values(
        // name, what was done; after a failure: what is left, what is untold,
        // what is remembered; after success: what is written, what is
        // remembered.
        UndoCase{"nothingDone", {}, {}, {}, {}, {}, {}},
        UndoCase{"newFile", {{Step::NewFile, a}}, {}, {}, {}, {a}, {a}},
        UndoCase{"olderFileReplaced", {{Step::ReplacedFile, a}}, {a}, {a}, {a}, {a}, {a}},
        UndoCase{"newFileRenamed", {{Step::NewFile, a}, {Step::Rename, a, aRange}}, {}, {}, {}, {aRange},
                 {aRange}},
        UndoCase{"replacedFileRenamed", {{Step::ReplacedFile, a}, {Step::Rename, a, aRange}}, {aRange},
                 {aRange}, {aRange}, {aRange}, {aRange}},
        UndoCase{"folderMadeAndPiecesInIt",
                 {{Step::NewFile, a}, {Step::NewFolder, pieces}, {Step::NewFile, piece1},
                  {Step::NewFile, piece3}},
                 {}, {}, {}, {a, piece1, piece3}, {a, piece1, piece3}},
        UndoCase{"replacedFileThenPieces",
                 {{Step::ReplacedFile, a}, {Step::NewFolder, pieces}, {Step::NewFile, piece1}},
                 {a}, {a}, {a}, {a, piece1}, {a, piece1}},
        // The range name or the pieces folder could not be made: the stamped
        // file stays under its first name, and the finishing has said so.
        UndoCase{"keptAfterAFailedRename", {{Step::NewFile, a}, {Step::Keep, a}}, {a}, {}, {a}, {a}, {a}},
        UndoCase{"replacedAndKeptAfterAFailedPiecesFolder",
                 {{Step::ReplacedFile, a}, {Step::Keep, a}}, {a}, {}, {a}, {a}, {a}},
        // A piece failed after its folder was made: nothing is kept.
        UndoCase{"piecesFolderMadeAndAPieceFailed",
                 {{Step::NewFile, a}, {Step::NewFolder, pieces}}, {}, {}, {}, {a}, {a}},
        // Another program's file in the run's folder keeps the folder.
        UndoCase{"folderAnotherProgramWroteIn",
                 {{Step::NewFile, a}, {Step::NewFolder, pieces}, {Step::TheirFile, piece1}},
                 {pieces, piece1}, {}, {}, {a}, {a}},
        // An empty folder another program put in place of the run's is not
        // the run's, and stays.
        UndoCase{"anotherProgramsFolderAtTheRunsFolderName",
                 {{Step::NewFile, a}, {Step::NewFolder, pieces}, {Step::TheirFolder, pieces}}, {pieces}, {},
                 {}, {a}, {a}},
        // Nothing outside the record is touched, even a file the run
        // renamed without recording it.
        UndoCase{"renameOfAnUnrecordedFile", {{Step::TheirFile, a}, {Step::Rename, a, aRange}}, {aRange}, {},
                 {}, {}, {}},
        UndoCase{"keepOfAFileThatIsGone",
                 {{Step::NewFile, a}, {Step::Gone, a}, {Step::Keep, a, QString(), false}}, {}, {}, {}, {},
                 {}},
        UndoCase{"keepOfAnUnrecordedFile", {{Step::TheirFile, a}, {Step::Keep, a, QString(), false}}, {a},
                 {}, {}, {}, {}},
        UndoCase{"replacedCopyGoneBeforeTheEnd", {{Step::ReplacedFile, a}, {Step::Gone, a}}, {}, {}, {}, {},
                 {}},
        // Another program put its own file at the run's name: what is there
        // now is not the run's, and stays.
        UndoCase{"anotherProgramsFileAtTheRunsName", {{Step::NewFile, a}, {Step::TheirFile, a}}, {a}, {},
                 {}, {}, {}},
        UndoCase{"anotherProgramsFileAtTheRenamedName",
                 {{Step::NewFile, a}, {Step::Rename, a, aRange}, {Step::TheirFile, aRange}}, {aRange}, {}, {},
                 {}, {}},
        UndoCase{"anotherProgramsCopyInPlaceOfTheReplacingOne",
                 {{Step::ReplacedFile, a}, {Step::TheirFile, a}}, {a}, {}, {}, {}, {}},
        // The same, on the inode number the run's file had: by device and
        // inode alone it would pass for the run's.
        UndoCase{"anotherProgramsFileOnTheRunsInodeNumber",
                 {{Step::NewFile, a}, {Step::TheirFileOnTheSameInode, a}}, {a}, {}, {}, {}, {}},
        UndoCase{"anotherProgramsFileOnTheRenamedFilesInodeNumber",
                 {{Step::NewFile, a}, {Step::Rename, a, aRange}, {Step::TheirFileOnTheSameInode, aRange}},
                 {aRange}, {}, {}, {}, {}},
        UndoCase{"anotherProgramsFileOnTheReplacingCopysInodeNumber",
                 {{Step::ReplacedFile, a}, {Step::TheirFileOnTheSameInode, a}}, {a}, {}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<UndoCase> &info) { return std::string(info.param.name); });

// Where the file system renumbers files (FUSE exFAT and FAT), what the run
// recorded no longer matches: a file whose handle the record holds is known
// by what that handle shows now, at the end's checks and in the undo; a file
// without one can no longer be told from another program's, and stays.
TEST(DestinationChangesRenumbered, TheRunsFilesAreKnownThroughTheHandlesItHolds)
{
    for (const bool failed : {true, false}) {
        SCOPED_TRACE(failed ? "the run failed" : "the run succeeded");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString held = dir.filePath(QStringLiteral("held.pdf"));
        const QString notHeld = dir.filePath(QStringLiteral("not held.pdf"));
        writeFile(held, "stamped");
        writeFile(notHeld, "a piece");
        auto handle = std::make_shared<const FileHandle>(
            ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(handle->valid());
        DestinationChanges changes;
        changes.madeFile(held, lookAt(held).identity, handle);
        changes.madeFile(notHeld, lookAt(notHeld).identity);

        const RenumberedIdentities renumbered([](const FileIdentity &identity) {
            FileIdentity shown = identity;
            shown.inode += 1000003;
            return shown;
        });
        EXPECT_EQ(changes.lost(), QStringList{notHeld});
        if (failed) {
            const DestinationChanges::Left left = changes.undo();
            EXPECT_FALSE(QFile::exists(held)) << "the run's file, known through its handle, stays";
            EXPECT_TRUE(QFile::exists(notHeld));
            EXPECT_TRUE(left.files.isEmpty());
        } else {
            QStringList gone;
            EXPECT_EQ(changes.commit(&gone), QStringList{held});
            EXPECT_EQ(gone, QStringList{notHeld});
        }
    }
}

} // namespace
