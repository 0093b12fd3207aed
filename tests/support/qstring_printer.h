#pragma once

#include <QString>

#include <ostream>

// Failures show texts, not their bytes. GoogleTest finds this printer by
// argument-dependent lookup, so it stays in QString's (global) namespace.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
