#pragma once

#include <QString>

namespace quillet {

// The line end of every text the program writes: stamp data, preferences,
// the list of pieces, the write test's file. Quillet runs on Linux only.
inline constexpr char kLineEnding[] = "\n";

inline QString platformLineEnding()
{
    return QString::fromLatin1(kLineEnding);
}

// The name the files that prove a folder writable are made from: the test
// file is "WQ_test_file-" and a random part, then ".pdf", so that programs
// testing one folder at the same time do not meet. A file that is already
// there is never opened, truncated or deleted.
inline constexpr char kWriteTestFileName[] = "WQ_test_file.pdf";

} // namespace quillet
