#pragma once

#include "core/file_identity.h"

namespace quillet {

class AtomicFile;

// The mark the program puts on each output before any name shows it, so
// that a later session knows the file for an earlier output of this
// program: an extended attribute, set through the new file's own handle,
// which goes with the file under every name it is given and which a plain
// copy does not carry. File systems without extended attributes (FAT,
// exFAT, many shares) keep none: there an earlier session's output at a
// " (k)" name is passed over, a copy too many.
inline constexpr char kOutputMarkAttribute[] = "user.quillet.output";

// Marks the new file of `file`, before its finish(). 0, or the system's
// error (ENOTSUP where the file system keeps no mark); the write goes on
// either way.
int markAsOutput(AtomicFile &file);

// True when the entry `name` in the folder of handle `folder` (or AT_FDCWD)
// is still the regular file `seen` and carries the mark: opened without
// following a link or waiting, the identity and the mark read through that
// one handle. False when it cannot be told. The mark says only who wrote
// the file; whatever replaces it checks the identity again as it moves.
bool markedAsOutput(int folder, const char *name, const FileIdentity &seen);

} // namespace quillet
