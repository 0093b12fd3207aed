#include "support/file_bytes.h"

#include <QFile>

namespace quillet::test {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace quillet::test
