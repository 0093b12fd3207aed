#pragma once

#include "core/stamp_settings.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace quillet {

// The window geometry that only the preferences form of a stamp-data file
// carries: the list window of stamped pieces (win_list) and the main window.
struct StampDataGeometry
{
    bool listShown = false;
    std::int64_t listTop = 0;
    std::int64_t listLeft = 0;
    std::int64_t listHeight = 0;
    std::int64_t listWidth = 0;
    // The main window's height as it is with the settings panel open.
    std::int64_t mainHeightPanelOpen = 0;
};

// What the stored place of the list window changes when it is read back.
struct ListWindowPlacement
{
    bool resize = false; // to the stored width and height
    bool move = false;   // to the stored left and top
};

// Nothing without a stored height and width, nor for a place beyond the
// window system's 16-bit coordinates (never written by us; it would wrap
// round to somewhere else). The corner 0, 0 is where a window that was never
// shown nor placed sits, so it was never chosen: such a window gets its size
// back and the window system places it.
ListWindowPlacement listWindowPlacement(const StampDataGeometry &geometry);

// Everything a stamp-data file holds, gathered from (or to be put into) the
// settings and the main window. The fields of `settings` that the file does
// not store (delta_Y, font_pdf, font_style) pass through reading untouched.
struct StampData
{
    StampSettings settings;
    // Indexed like the window's control sets: dataTF[1..6] are the stamp
    // lines (dataTF[0], the document number, is never stored), sizeTF[0..6]
    // the font-size texts as typed.
    std::array<QString, 7> dataTF;
    std::array<QString, 7> sizeTF;
    // Whether the settings panel (DisclosureTriangle1) is open.
    bool panelOpen = true;
    // Place of the files-to-stamp list window.
    std::int64_t x_LTS = 200;
    std::int64_t y_LTS = 150;
    std::int64_t h_LTS = 500;
    // Written and read only with withGeometry.
    StampDataGeometry geometry;
};

// The non-destructive write test of a destination folder: given the path of
// a probe file inside the folder ("WQ_test_file.pdf"), answers whether the
// folder can be written. It shows its own message when it cannot.
using DestinationWriteTest = std::function<bool(const QString &probeFile)>;

// Writes the file in its user form (36 lines) or, with withGeometry, its
// preferences form (42 lines). The new file replaces the old one only once it
// is completely written and synced, so a failed save (a full disk) leaves the
// old file whole; a symbolic link in the file's place is refused.
// A record with a line longer than stampdata::kMaxLineLength is not written
// (EFBIG): it could not be loaded again. The window's fields take no more,
// so what the window holds always saves.
// Returns an empty text on success, else the message to show the user
// ("Error : " + error number + " " + the system's message).
QString writeStampData(const QString &path, const StampData &data, bool withGeometry);

// The bytes writeStampData puts into the file (line ends of the platform).
QByteArray stampDataBytes(const StampData &data, bool withGeometry);

// Reads a stamp-data file into `data`, line by line, as a newer or older
// version of the program wrote it: the current lines, an older colour line
// (index only) and position line (a fraction), a file that ends early, line
// ends CRLF, LF or CR, a UTF-8 byte-order mark. What a line does not set
// keeps its value in `data`. The held values (panelOpen and geometry) start
// from "open" and zero, as if their lines were empty.
// A stored destination is kept only when it is an existing folder that
// passes testDestination. Absurd numbers are ignored or brought back within
// sane bounds instead of being stored.
// Only a regular file is read (links followed): a folder gives EISDIR, a
// FIFO or a device EINVAL, without waiting for them (a socket cannot even
// be opened: ENXIO). A file larger than stampdata::kMaxFileSize, or with a
// line longer than stampdata::kMaxLineLength, gives EFBIG: a line is never
// cut, so such a file is not applied at all.
// Returns an empty text on success. When the file cannot be read, or is not
// a text file at all, returns the message to show ("Error : " + the system's
// error number + " " + its message) and changes nothing in `data` but the
// held values.
QString readStampData(const QString &path, bool withGeometry, StampData &data,
                      const DestinationWriteTest &testDestination);

// The preset colours of the colour choices: 1 red, 2 green, 3 blue, 4 grey,
// any other index black.
Colour presetColour(std::int64_t colorIndex);

// Bounds beyond which a stored value counts as absurd.
namespace stampdata {
inline constexpr std::int64_t kMaxScreenCoordinate = 100000;
// Angles beyond ten turns are brought back to the same turn below one.
inline constexpr double kMaxAngle = 3600.0;
// The longest line, in UTF-16 units, that is saved or loaded; the window's
// fields that are stored take no more (a longer paste is refused there).
// Far beyond any stamp line.
inline constexpr qsizetype kMaxLineLength = 200000;
// The lines of the longer form, the preferences.
inline constexpr qint64 kMaxLines = 42;
// The bound on a file's size, so that reading it keeps memory in check:
// every line at its longest in characters of three UTF-8 bytes (a unit
// never takes more), with its line end (CRLF at most) and a byte-order
// mark. A file the program saved is always within it.
inline constexpr qint64 kMaxFileSize = kMaxLines * (3 * qint64(kMaxLineLength) + 2) + 3;
inline constexpr const char *kNoDestination = "????";
} // namespace stampdata

} // namespace quillet
