/*
 * Resolves the folder and file of the preferences under an application-data root: reading prefers
 * the current folder and falls back to the older one, while writing always targets the current
 * folder, creating it first. An empty root turns every answer into an empty path.
 */
#include "storage/preferences_location.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

namespace quillet {

PreferencesLocation::PreferencesLocation(QString appDataFolder, QString desktopFolder)
    : m_appData(std::move(appDataFolder)), m_desktop(std::move(desktopFolder))
{
}

PreferencesLocation PreferencesLocation::system()
{
    // The generic folder: the preferences folder sits directly in it, not in
    // an organisation/application sub-folder.
    return PreferencesLocation(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

QString PreferencesLocation::readFolder() const
{
    if (m_appData.isEmpty())
        return {};
    const QDir base(m_appData);
    const QString current = base.filePath(QString::fromLatin1(kCurrentFolder));
    // Only a real folder counts; a file bearing the current folder's name sends reading to the
    // older folder.
    if (QFileInfo(current).isDir())
        return current;
    return base.filePath(QString::fromLatin1(kOlderFolder));
}

QString PreferencesLocation::existingPreferencesFile() const
{
    const QString folder = readFolder();
    if (folder.isEmpty())
        return {};
    const QString file = QDir(folder).filePath(QString::fromLatin1(kFileName));
    return QFileInfo(file).isFile() ? file : QString();
}

QString PreferencesLocation::preparePreferencesFileForWriting() const
{
    if (m_appData.isEmpty())
        return {};
    const QString folder = QDir(m_appData).filePath(QString::fromLatin1(kCurrentFolder));
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    // Checked again rather than trusting mkpath: a failed creation, or a file already holding the
    // name, gives an empty path.
    if (!QFileInfo(folder).isDir())
        return {};
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

} // namespace quillet
