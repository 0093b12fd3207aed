// Where resource files are looked for: beside the executable, then in its
// "Quillet Resources" folder (once), then in the executable's folder and each
// of its parents upwards.

#include "core/find_resource_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

bool put(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("icc") == 3;
}

TEST(FindResourceFile, SearchOrder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir top(root.path());
    const QString exe = top.filePath(QStringLiteral("a/b/bin"));
    ASSERT_TRUE(QDir().mkpath(exe));
    const QDir bin(exe);
    const QString resources = bin.filePath(QStringLiteral("Quillet Resources"));

    // Beside the executable first, even when the resources folder has it.
    ASSERT_TRUE(put(bin.filePath(QStringLiteral("sRGB.icc"))));
    ASSERT_TRUE(put(QDir(resources).filePath(QStringLiteral("sRGB.icc"))));
    EXPECT_EQ(find_resource_file_from(exe, QStringLiteral("sRGB.icc")),
              bin.filePath(QStringLiteral("sRGB.icc")));

    // The resources folder before any parent folder.
    ASSERT_TRUE(put(QDir(resources).filePath(QStringLiteral("Generic Gray Profile.icc"))));
    ASSERT_TRUE(put(top.filePath(QStringLiteral("a/Generic Gray Profile.icc"))));
    EXPECT_EQ(find_resource_file_from(exe, QStringLiteral("Generic Gray Profile.icc")),
              QDir(resources).filePath(QStringLiteral("Generic Gray Profile.icc")));

    // Up the parents, the nearest first.
    ASSERT_TRUE(put(top.filePath(QStringLiteral("a/Generic Lab Profile.icc"))));
    ASSERT_TRUE(put(top.filePath(QStringLiteral("Generic Lab Profile.icc"))));
    EXPECT_EQ(find_resource_file_from(exe, QStringLiteral("Generic Lab Profile.icc")),
              top.filePath(QStringLiteral("a/Generic Lab Profile.icc")));

    // A parent's own "Quillet Resources" folder is not searched; a folder of
    // the name is no file; nowhere gives nothing.
    ASSERT_TRUE(put(top.filePath(QStringLiteral("a/Quillet Resources/Generic CMYK Profile.icc"))));
    ASSERT_TRUE(QDir().mkpath(top.filePath(QStringLiteral("a/b/type1.png"))));
    EXPECT_EQ(find_resource_file_from(exe, QStringLiteral("Generic CMYK Profile.icc")), QString());
    EXPECT_EQ(find_resource_file_from(exe, QStringLiteral("type1.png")), QString());
    EXPECT_EQ(find_resource_file_from(exe, QStringLiteral("nowhere.icc")), QString());
    EXPECT_EQ(find_resource_file_from(QString(), QStringLiteral("sRGB.icc")), QString());
}

} // namespace
