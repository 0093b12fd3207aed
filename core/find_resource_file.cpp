/*
 * Looks up a resource by trying folders in order and returning the absolute path of the first
 * regular file with that name. The public function supplies the application's folder, and only
 * once a Qt application object exists.
 */
#include "core/find_resource_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quillet {

namespace {

QString existingChild(const QDir &folder, const QString &name)
{
    const QFileInfo info(folder.filePath(name));
    return info.isFile() ? info.absoluteFilePath() : QString();
}

} // namespace

QString find_resource_file_from(const QString &executableFolder, const QString &name)
{
    if (executableFolder.isEmpty() || name.isEmpty())
        return QString();
    QDir folder(executableFolder);
    if (QString found = existingChild(folder, name); !found.isEmpty())
        return found;
    if (QString found = existingChild(QDir(folder.filePath(QStringLiteral("Quillet Resources"))), name);
        !found.isEmpty())
        return found;
    // The executable's own folder once more, then every parent upwards.
    for (;;) {
        if (QString found = existingChild(folder, name); !found.isEmpty())
            return found;
        // The root itself is checked before the loop stops, and a failing cdUp also ends the
        // search with an empty result.
        if (folder.isRoot() || !folder.cdUp())
            return QString();
    }
}

QString find_resource_file(const QString &name)
{
    if (!QCoreApplication::instance())
        return QString();
    return find_resource_file_from(QCoreApplication::applicationDirPath(), name);
}

} // namespace quillet
