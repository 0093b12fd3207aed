#pragma once

#include <QString>

namespace quillet::test {

// Makes a folder refuse new files while it lives: chattr +i works even for
// root, chmod for everyone else. works() says whether the folder really
// refuses a write here; a test skips when it does not.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool works() const { return m_works; }

private:
    QString m_folder;
    bool m_chattr = false;
    bool m_works = false;
};

} // namespace quillet::test
