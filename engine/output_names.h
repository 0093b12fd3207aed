#pragma once

#include "core/file_names.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace quillet {

// The longest file name, in bytes of the encoded name, that the common file
// systems accept.
inline constexpr qsizetype kFileNameMaxBytes = 255;

// The length of `name` in bytes of the encoded file name.
qsizetype fileNameBytes(const QString &name);

// The longest beginning of `text` whose encoded form takes at most
// `maxBytes` bytes, ending on a character boundary (never inside a UTF-8
// sequence, a surrogate pair or a character's combining marks).
QString cutToBytes(const QString &text, qsizetype maxBytes);

// `name` when it fits the file-name limit; otherwise its end, before the
// last `keptEnd` characters, is cut so that the whole fits. Used where a
// name has no part of its own that can give way.
QString fitFileName(const QString &name, qsizetype keptEnd = 0);

// The number of trailing characters of `name` that make its extension (a
// "." and one to four characters without a "." or a blank), 0 when it has
// none.
qsizetype extensionLength(const QString &name);

// A file name with every character that a common desktop file system refuses
// replaced by "_": "/" and "\" (they would lead out of the destination
// folder), ":", "*", "?", "\"", "<", ">", "|" and control characters. The
// same rule on every platform, so that a pattern names the same files
// everywhere (also on a FAT or NTFS stick mounted on Linux).
QString safeFileName(const QString &name);

// The output name for a source file name `base` and a document number, from
// the file-name pattern: every "#x" becomes the number, then every "#f" the
// base name without its extension, and the extension is appended. The
// extension is a "." and the three characters after it at the end of `base`
// (".pdf", ".PDF"), kept as written; other endings are part of the stem.
// The result is made safe by safeFileName, so a number such as "12/3" or
// "A:" cannot name a file outside the destination folder. A name that would
// pass `maxBytes` (the file-name limit) loses the end of the part taken from
// the base, in every place alike; when that is not enough, the end of the
// name before its extension. Never fails; the result can be empty (an empty
// pattern and base), which names no file.
QString do_NewName(const QString &name_template, const QString &base, const QString &number,
                   qsizetype maxBytes = kFileNameMaxBytes);

// True when the pattern name of `base` and `number` (do_NewName) holds the
// number whole within the file-name limit, the base's part giving way;
// true for a pattern without "#x" or an empty number. A name never shows a
// number the user did not give: false refuses the output.
bool numberFitsFileName(const QString &name_template, const QString &base, const QString &number);

// " to N" (localised "to"): what the range name adds to the output name.
QString rangeInsert(const QString &lastNumber);

// The pieces folder's name: "Pieces " (localised), the numbers joined by
// "-", "_" and the date parts without leading zeros.
QString piecesFolderName(const QStringList &numbers, const QDateTime &created);

// True when the pieces folder, with the longest date its name can hold,
// and every piece can be named with their numbers whole.
bool piecesNamesFit(const QStringList &numbers);

// The range name of a one-member number: the output name with " to N"
// (localised "to") put before the first occurrence of sep_name, or before
// the extension when the name holds no sep_name. Made safe as a file name.
QString rangeName(const QString &outputName, const QString &sepName, const QString &lastNumber);

// A piece's file name: "Piece " (localised), the number and ".pdf", made
// safe as a file name.
QString pieceFileName(const QString &number);

// Every line of `text` without its ".pdf" ending (in any letter case), lines
// being separated by `lineEnding`. A line of just ".pdf" stays. Separators,
// also a final one, are kept. Never fails.
QString ListWOpdf(const QString &text, const QString &lineEnding = platformLineEnding());

} // namespace quillet
