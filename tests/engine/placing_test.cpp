// Claiming a name while other programs take names: the next free name after
// each one taken, never more attempts than the limit, and the claim's last
// answer given back as it was.

#include "engine/placing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

using namespace quillet;

namespace {

// The limit the contract states: another program that takes this many names
// in a row makes the claim give up.
constexpr int kLimit = 64;

struct ClaimCase
{
    const char *name;
    int taken;      // names taken by another program, one after the other
    int lastAnswer; // what the claim answers then: 0 (claimed) or an error
    int calls;      // how often the claim is asked
    const char *claimed; // the last name tried
    int error;      // claimFreeName's answer
    bool isFolder = false;
};

void PrintTo(const ClaimCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClaimFreeName : public ::testing::TestWithParam<ClaimCase>
{
};

} // namespace

TEST_P(ClaimFreeName, TriesTheNextFreeNameUntilTheLimit)
{
    const ClaimCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wanted = c.isFolder ? QStringLiteral("Pieces 1-3") : QStringLiteral("a.pdf");
    QStringList asked;
    const NameRule rule{c.isFolder ? Placed::PiecesFolder : Placed::Piece, nullptr, std::nullopt, {}};
    const ClaimedName result = claimFreeName(dir.path(), wanted, [&](const UsableName &usable) {
        const QString &name = usable.name;
        asked.append(name);
        if (asked.size() > c.taken)
            return c.lastAnswer;
        // Another program takes the name just before the claim.
        QFile theirs(QDir(dir.path()).filePath(name));
        EXPECT_TRUE(theirs.open(QIODevice::NewOnly)) << name.toStdString();
        return EEXIST;
    }, rule);

    EXPECT_EQ(asked.size(), c.calls);
    EXPECT_EQ(result.name, QString::fromUtf8(c.claimed));
    EXPECT_EQ(result.error, c.error);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.front(), wanted);
    EXPECT_EQ(asked.back(), result.name);
    EXPECT_EQ(asked.removeDuplicates(), 0) << "each name is tried once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimFreeName,
    ::testing::Values(
        ClaimCase{"FreeAtOnce", 0, 0, 1, "a.pdf", 0},
        ClaimCase{"TwoTakenMeanwhile", 2, 0, 3, "a (3).pdf", 0},
        ClaimCase{"FreeAtTheLastAttempt", kLimit - 1, 0, kLimit, "a (64).pdf", 0},
        ClaimCase{"TakenAtEveryAttempt", kLimit, 0, kLimit, "a (64).pdf", EEXIST},
        ClaimCase{"TakenFarBeyondTheLimit", 3 * kLimit, 0, kLimit, "a (64).pdf", EEXIST},
        ClaimCase{"AnotherErrorAtOnce", 0, EACCES, 1, "a.pdf", EACCES},
        ClaimCase{"AnotherErrorAfterTwoTaken", 2, ENOSPC, 3, "a (3).pdf", ENOSPC},
        ClaimCase{"AFolderTwoTakenMeanwhile", 2, 0, 3, "Pieces 1-3 (3)", 0, true}),
    [](const ::testing::TestParamInfo<ClaimCase> &info) { return std::string(info.param.name); });
