#include "engine/stamp_run_state.h"

#include <QDir>

namespace quillet {

QString keptReplacingCopyMessage(const QString &path)
{
    return QStringLiteral("The stamped copy had already replaced the earlier file of the same "
                          "name, so it was kept: ") +
           QDir::toNativeSeparators(path);
}

QString stampedWriteFailedMessage(const QString &path)
{
    return QStringLiteral("The stamped file could not be written: ") +
           QDir::toNativeSeparators(path);
}

QString sourceUnreadableMessage(const QString &path)
{
    return QStringLiteral("This PDF file has no page that can be stamped: ") +
           QDir::toNativeSeparators(path);
}

QString createFailedMessage(const QString &name, const QString &path, const QString &error)
{
    return QStringLiteral("Nom : ") + name + QStringLiteral(" --- Fichier : ") +
           QDir::toNativeSeparators(path) + QStringLiteral(" --- Error : ") + error;
}

QString takenNote(const QString &wanted, const QString &used)
{
    return QStringLiteral("\"") + wanted + QStringLiteral("\" already exists: saved as \"") + used +
           QStringLiteral("\"");
}

} // namespace quillet
