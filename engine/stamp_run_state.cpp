/*
 * Builds the fixed texts a stamping run shows the user. Most end with the file's path in the
 * system's separator style through aboutFile; createFailedMessage and takenNote build their own
 * text around the names they are given.
 */
#include "engine/stamp_run_state.h"

#include <QDir>

namespace quillet {

namespace {

// A message that ends with the file's path as the system shows it.
QString aboutFile(const QString &text, const QString &path)
{
    // The path is appended as is, after the text, so any % or placeholder in it is never read by
    // arg().
    return text + QDir::toNativeSeparators(path);
}

} // namespace

QString keptReplacingCopyMessage(const QString &path)
{
    return aboutFile(QStringLiteral("The stamped copy had already replaced the earlier file of the "
                                    "same name, so it was kept: "),
                     path);
}

QString goneMessage(const QString &path)
{
    return aboutFile(QStringLiteral("The stamped file was written, then removed or replaced by "
                                    "another program before the run ended: "),
                     path);
}

QString stampedWriteFailedMessage(const QString &path)
{
    return aboutFile(QStringLiteral("The stamped file could not be written: "), path);
}

QString sourceUnreadableMessage(const QString &path)
{
    return aboutFile(QStringLiteral("This PDF file has no page that can be stamped: "), path);
}

QString pageNotStampedMessage(const QString &path, int page)
{
    // arg() fills %1 on the literal before the path is appended, so a path containing "%1" stays
    // as typed.
    return aboutFile(QStringLiteral("Page %1 of this PDF file cannot be stamped: ").arg(page), path);
}

QString unreadableNameMessage(const QString &path)
{
    return aboutFile(QStringLiteral("The name of this file cannot be read in the system's encoding, so "
                                    "the file cannot be opened; rename it and try again: "),
                     path);
}

QString createFailedMessage(const QString &name, const QString &path, const QString &error)
{
    // Only the path is converted to native separators; the name and the library's error text
    // appear unchanged.
    return QStringLiteral("Nom : ") + name + QStringLiteral(" --- Fichier : ") +
           QDir::toNativeSeparators(path) + QStringLiteral(" --- Error : ") + error;
}

QString takenNote(const QString &wanted, const QString &used)
{
    // For example, wanted "a.pdf" and used "a (2).pdf" give: "a.pdf" already exists: saved as "a
    // (2).pdf".
    return QStringLiteral("\"") + wanted + QStringLiteral("\" already exists: saved as \"") + used +
           QStringLiteral("\"");
}

} // namespace quillet
