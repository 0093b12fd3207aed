#pragma once

#include <QByteArray>
#include <QString>

namespace quillet::test {

// The whole content of a file; empty when it cannot be read.
QByteArray fileBytes(const QString &path);

} // namespace quillet::test
