/*
 * Locks a folder with chattr +i, or else with owner read and execute permissions, and checks the
 * lock by trying to create a file; the destructor lifts both.
 */
#include "support/read_only_folder.h"

#include "support/pdf_inspect.h"

#include <QDir>
#include <QFile>

namespace quillet::test {

ReadOnlyFolder::ReadOnlyFolder(const QString &folder)
    : m_folder(folder)
{
    m_chattr = runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
    if (!m_chattr)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
    // A probe that opens means no lock; it is removed.
    m_works = !probe.open(QIODevice::WriteOnly);
    if (!m_works)
        probe.remove();
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (m_chattr)
        runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), m_folder});
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace quillet::test
