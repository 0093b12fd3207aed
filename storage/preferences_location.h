#pragma once

#include <QString>

namespace quillet {

// Where the preferences live: the file "QuilletPref" in the folder "Quillet2"
// of the user's application-data folder. Preferences of the older folder
// "Quillet" are read as long as "Quillet2" does not exist; the first quit then
// writes "Quillet2", and the older folder is never written or removed.
class PreferencesLocation
{
public:
    // appDataFolder empty: the platform has none; nothing is read then, and
    // saving reports that the preferences cannot be saved.
    PreferencesLocation(QString appDataFolder, QString desktopFolder);

    // The user's generic application-data and desktop folders.
    static PreferencesLocation system();

    const QString &appDataFolder() const { return m_appData; }
    const QString &desktopFolder() const { return m_desktop; }

    // "Quillet2" when it exists, else "Quillet" (whether or not it exists);
    // empty without an application-data folder.
    QString readFolder() const;

    // The preferences file to read, or empty when there is none to read
    // (no such file, or a folder of that name).
    QString existingPreferencesFile() const;

    // Creates "Quillet2" when needed and returns the file to write into it;
    // empty when the folder is missing and cannot be created.
    QString preparePreferencesFileForWriting() const;

    static constexpr const char *kCurrentFolder = "Quillet2";
    static constexpr const char *kOlderFolder = "Quillet";
    static constexpr const char *kFileName = "QuilletPref";

private:
    QString m_appData;
    QString m_desktop;
};

} // namespace quillet
