#include "storage/stamp_data.h"

#include "core/atomic_file.h"
#include "core/error_text.h"
#include "core/file_identity.h"
#include "core/file_names.h"
#include "core/number_format.h"
#include "core/translation.h"
#include "storage/integer_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

using namespace stampdata;

// The whole content of a regular file, links followed, up to kMaxFileSize,
// read through the handle that was checked (openRegularFile). The message
// to show when it cannot be read, in the system's words: EISDIR for a
// folder, EINVAL for any other file that is not a regular one, EFBIG beyond
// the bound.
QString readRegularFile(const QString &path, QByteArray &bytes)
{
    const FileHandle file(openRegularFile(QFile::encodeName(path)));
    if (!file.valid())
        return systemErrorLine(errno);
    const int fd = file.get();
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return systemErrorLine(errno);
    if (st.st_size > kMaxFileSize)
        return systemErrorLine(EFBIG);
    // The file may grow while it is read: the bound holds for what is read.
    bytes.reserve(qsizetype(st.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemErrorLine(errno);
        if (n == 0)
            return {};
        if (bytes.size() + n > kMaxFileSize)
            return systemErrorLine(EFBIG);
        bytes.append(chunk, qsizetype(n));
    }
}

QString boolLine(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// Shortest text that reads back to the same value, without an exponent,
// since the reader of older versions took no exponent.
QString decimalLine(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed);
    if (result.ec != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString colourLine(std::int64_t index, Colour colour)
{
    return QString::number(index) + QStringLiteral(" &h")
           + QStringLiteral("%1").arg(colour & 0xFFFFFFu, 8, 16, QLatin1Char('0')).toUpper();
}

QString destinationLine(const QString &folder)
{
    if (folder.isEmpty())
        return QString::fromLatin1(kNoDestination);
    return QDir::toNativeSeparators(folder);
}

// Splits on CRLF, LF or CR. A final line end does not start another line.
// Only the lines a record can hold (and one more, to show there are more)
// are kept, so that a file of many short lines costs no more than its text;
// `tooLong` is set when any line, kept or not, is longer than a record's.
QStringList splitLines(const QString &text, bool &tooLong)
{
    QStringList lines;
    tooLong = false;
    qsizetype start = 0;
    const qsizetype n = text.size();
    const auto take = [&](qsizetype end) {
        tooLong = tooLong || end - start > kMaxLineLength;
        if (lines.size() <= kMaxLines)
            lines.append(text.mid(start, end - start));
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            take(i);
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        take(n);
    return lines;
}

// A font-size text that no size can come from: not finite or negative. Read
// both in the user's number format, as the window reads it, and as plain
// digits. A size above the largest is no such text: the window takes it and
// draws it at the largest size, so it comes back as it was saved.
bool absurdFontSize(const QString &text)
{
    const QString lower = text.trimmed().toLower();
    if (lower.contains(QLatin1String("nan")) || lower.contains(QLatin1String("inf")))
        return true;
    const auto outOfRange = [](double v) { return !std::isfinite(v) || v < 0.0; };
    if (outOfRange(leadingNumber(text)))
        return true;
    bool ok = false;
    const double local = QLocale().toDouble(text.trimmed(), &ok);
    return ok && outOfRange(local);
}

std::optional<std::int64_t> screenCoordinate(const QString &line)
{
    const std::int64_t v = storage::leadingInteger(line);
    if (v < -kMaxScreenCoordinate || v > kMaxScreenCoordinate)
        return std::nullopt;
    return v;
}

std::optional<std::int64_t> screenLength(const QString &line)
{
    const std::int64_t v = storage::leadingInteger(line);
    if (v < 0 || v > kMaxScreenCoordinate)
        return std::nullopt;
    return v;
}

std::optional<double> saneAngle(const QString &line)
{
    // A line that does not start with a number reads as 0; one too large
    // for a double reads as the largest, and is brought back like the rest.
    const double v = leadingNumber(line);
    if (!std::isfinite(v))
        return std::nullopt;
    if (std::fabs(v) > kMaxAngle)
        return std::fmod(v, 360.0); // the same rotation
    return v;
}

// "&h" + hex digits, lowest byte blue. "&c" is read the same way. The
// transparency byte is dropped: the program's colours are opaque.
std::optional<Colour> parseColour(QStringView field)
{
    if (field.size() < 3 || field[0] != QLatin1Char('&'))
        return std::nullopt;
    const QChar kind = field[1].toLower();
    if (kind != QLatin1Char('h') && kind != QLatin1Char('c'))
        return std::nullopt;
    const QStringView digits = field.mid(2);
    if (digits.size() > 8)
        return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return Colour(value & 0xFFFFFFu);
}

class LineReader
{
public:
    explicit LineReader(QStringList lines) : m_lines(std::move(lines)) {}

    // A line beyond the end of the file reads as an empty text.
    QString next()
    {
        const qsizetype i = m_pos++;
        return i < m_lines.size() ? m_lines[i] : QString();
    }
    bool ended() const { return m_pos >= m_lines.size(); }

private:
    QStringList m_lines;
    qsizetype m_pos = 0;
};

} // namespace

Colour presetColour(std::int64_t colorIndex)
{
    switch (colorIndex) {
    case 1: return makeColour(255, 0, 0);
    case 2: return makeColour(0, 255, 0);
    case 3: return makeColour(0, 0, 255);
    case 4: return makeColour(122, 122, 122);
    default: return makeColour(0, 0, 0);
    }
}

namespace {

// The lines of the file, without their line ends.
QStringList stampDataLines(const StampData &data, bool withGeometry)
{
    const StampSettings &s = data.settings;
    QStringList lines;
    for (int i = 1; i <= 6; ++i)
        lines << data.dataTF[i];
    for (int i = 0; i <= 6; ++i)
        lines << data.sizeTF[i];
    lines << colourLine(s.color_index, s.stamp_color);
    lines << QString::number(s.pos_H) + QStringLiteral("-5");
    lines << QString::number(s.stamp_kind);
    lines << boolLine(s.fl_petit_rond);
    lines << boolLine(s.fl_gd_rond) + QLatin1Char(' ') + boolLine(s.fl_frame);
    lines << boolLine(s.fl_add);
    lines << destinationLine(s.dest_folder);
    lines << s.name_prefix;
    lines << decimalLine(s.stamp_angle);
    lines << QString::number(s.inc_option);
    lines << boolLine(s.fl_all_pages);
    lines << boolLine(s.fl_increment);
    lines << s.name_suffix;
    if (withGeometry) {
        const StampDataGeometry &g = data.geometry;
        lines << boolLine(g.listShown);
        lines << QString::number(g.listTop) << QString::number(g.listLeft);
        lines << QString::number(g.listHeight) << QString::number(g.listWidth);
        lines << QString::number(g.mainHeightPanelOpen);
    }
    lines << QString::number(s.pos_V);
    lines << s.font_name;
    lines << boolLine(s.fl_display_stampedPDF);
    lines << boolLine(data.panelOpen);
    lines << QString::number(data.x_LTS) << QString::number(data.y_LTS)
          << QString::number(data.h_LTS);
    lines << s.sep_name;
    lines << boolLine(s.fl_cadre_tr);
    lines << s.name_template;

    for (QString &line : lines) {
        // The values come from single-line fields; a stray line break (CRLF,
        // LF or CR, the ends the reader splits on) would shift every later
        // line, so it becomes one blank.
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
            .replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return lines;
}

QByteArray joinLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += kLineEnding;
    }
    return bytes;
}

bool anyLineTooLong(const QStringList &lines)
{
    return std::any_of(lines.begin(), lines.end(),
                       [](const QString &line) { return line.size() > kMaxLineLength; });
}

} // namespace

QByteArray stampDataBytes(const StampData &data, bool withGeometry)
{
    return joinLines(stampDataLines(data, withGeometry));
}

QString writeStampData(const QString &path, const StampData &data, bool withGeometry)
{
    const QStringList lines = stampDataLines(data, withGeometry);
    // Saved, it could not be loaded again: the user keeps the window's texts
    // and the old file instead.
    if (anyLineTooLong(lines))
        return systemErrorLine(EFBIG);
    const QByteArray bytes = joinLines(lines);
    // A file the user named (or the preferences) that is a link, say a
    // dotfile kept elsewhere: the link's target gets the new content and the
    // link stays.
    AtomicFile file(path, AtomicFile::Links::Follow);
    if (file.open() && file.write(bytes) && file.commit())
        return {};
    return errorLine(file.error(), file.errorString());
}

namespace {

void applyStampDataLines(QStringList lines, bool withGeometry, StampData &data,
                         const DestinationWriteTest &testDestination)
{
    LineReader in(std::move(lines));
    StampSettings &s = data.settings;

    std::array<QString, 7> heldLines;
    for (int i = 1; i <= 6; ++i)
        heldLines[i] = in.next();
    for (int i = 0; i <= 6; ++i) {
        const QString size = in.next();
        if (!absurdFontSize(size))
            data.sizeTF[i] = size;
    }

    // Colour: "index &hAARRGGBB" now, the index alone in older files.
    {
        const QString line = in.next();
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank >= 0) {
            s.color_index = storage::leadingInteger(line.left(blank));
            QStringView field = QStringView(line).mid(blank + 1);
            if (const qsizetype second = field.indexOf(QLatin1Char(' ')); second >= 0)
                field = field.left(second);
            // Not a colour at all: the colour stays, the rest is read on.
            if (const auto colour = parseColour(field))
                s.stamp_color = *colour;
        } else {
            s.color_index = storage::leadingInteger(line);
            s.stamp_color = presetColour(s.color_index);
        }
    }

    // Position: "pos_H-5" now; older files held a fraction of half the range.
    {
        const QString line = in.next();
        const qsizetype dash = line.lastIndexOf(QLatin1Char('-'));
        if (dash >= 1) {
            s.pos_H = storage::leadingInteger(line.left(dash));
        } else {
            s.pos_H = storage::truncateToInt32Range(leadingNumber(line) * 2.0);
        }
    }

    s.stamp_kind = storage::leadingInteger(in.next());
    for (int i = 1; i <= 6; ++i)
        data.dataTF[i] = heldLines[i];

    s.fl_petit_rond = in.next() == QLatin1String("1");
    {
        const QString line = in.next();
        if (line == QLatin1String("1 1") || line == QLatin1String("1 0")
            || line == QLatin1String("0 1") || line == QLatin1String("0 0")) {
            s.fl_gd_rond = line[0] == QLatin1Char('1');
            s.fl_frame = line[2] == QLatin1Char('1');
        }
    }
    s.fl_add = in.next() != QLatin1String("0");

    // Destination: kept only when it is still a folder that can be written.
    {
        const QString line = in.next();
        if (!line.isEmpty()) {
            s.dest_folder.clear();
            const QString path = QDir::fromNativeSeparators(line);
            const QFileInfo info(path);
            if (QDir::isAbsolutePath(path) && info.isDir()) {
                const QString folder = QDir::cleanPath(info.absoluteFilePath());
                const QString probe = QDir(folder).filePath(QString::fromLatin1(kWriteTestFileName));
                if (testDestination && testDestination(probe))
                    s.dest_folder = folder;
            }
        }
    }

    if (const QString line = in.next(); !line.isEmpty())
        s.name_prefix = line;
    if (const QString line = in.next(); !line.isEmpty()) {
        if (const auto angle = saneAngle(line))
            s.stamp_angle = *angle;
    }
    if (const QString line = in.next(); !line.isEmpty())
        s.inc_option = storage::leadingInteger(line);
    s.fl_all_pages = in.next() == QLatin1String("1");
    s.fl_increment = in.next() == QLatin1String("1");
    s.name_suffix = in.next();

    if (withGeometry) {
        StampDataGeometry &g = data.geometry;
        g.listShown = in.next() == QLatin1String("1");
        g.listTop = screenCoordinate(in.next()).value_or(0);
        g.listLeft = screenCoordinate(in.next()).value_or(0);
        g.listHeight = screenLength(in.next()).value_or(0);
        g.listWidth = screenLength(in.next()).value_or(0);
        g.mainHeightPanelOpen = screenLength(in.next()).value_or(0);
    }

    if (const QString line = in.next(); !line.isEmpty())
        s.pos_V = storage::leadingInteger(line);
    if (const QString line = in.next(); !line.isEmpty())
        s.font_name = line;
    if (const QString line = in.next(); !line.isEmpty())
        s.fl_display_stampedPDF = line == QLatin1String("1");
    if (const QString line = in.next(); !line.isEmpty())
        data.panelOpen = line == QLatin1String("1");
    if (const QString line = in.next(); !line.isEmpty())
        data.x_LTS = screenCoordinate(line).value_or(data.x_LTS);
    if (const QString line = in.next(); !line.isEmpty())
        data.y_LTS = screenCoordinate(line).value_or(data.y_LTS);
    if (const QString line = in.next(); !line.isEmpty())
        data.h_LTS = screenLength(line).value_or(data.h_LTS);

    // The last three lines came later: a file of an older layout ends before
    // them, and then keeps what the program already has.
    if (in.ended())
        return;
    s.sep_name = in.next();
    if (in.ended())
        return;
    s.fl_cadre_tr = in.next() != QLatin1String("0");
    if (in.ended())
        s.name_template = s.name_prefix + QStringLiteral("#x - #f") + s.name_suffix;
    else
        s.name_template = in.next();
}

} // namespace

ListWindowPlacement listWindowPlacement(const StampDataGeometry &g)
{
    constexpr std::int64_t kMax = 32767;
    ListWindowPlacement place;
    if (g.listHeight <= 0 || g.listWidth <= 0 || g.listHeight > kMax || g.listWidth > kMax)
        return place;
    const bool addressable = g.listLeft >= -kMax && g.listTop >= -kMax
                             && g.listLeft + g.listWidth <= kMax
                             && g.listTop + g.listHeight <= kMax;
    if (!addressable)
        return place;
    place.resize = true;
    place.move = g.listLeft != 0 || g.listTop != 0;
    return place;
}

QString readStampData(const QString &path, bool withGeometry, StampData &data,
                      const DestinationWriteTest &testDestination)
{
    data.panelOpen = true;
    data.geometry = StampDataGeometry();

    QByteArray bytes;
    if (QString error = readRegularFile(path, bytes); !error.isEmpty())
        return error;
    // A stamp-data file is text; a binary file chosen by mistake would only
    // put garbage into every setting.
    if (bytes.contains('\0'))
        return systemErrorLine(EILSEQ);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    bool tooLong = false;
    QStringList lines = splitLines(QString::fromUtf8(bytes), tooLong);
    bytes.clear();
    // A line is never cut: one too long to have been saved here leaves the
    // whole file unapplied. Bytes that are not UTF-8 read as one U+FFFD each.
    if (tooLong)
        return systemErrorLine(EFBIG);
    applyStampDataLines(std::move(lines), withGeometry, data, testDestination);
    return {};
}

} // namespace quillet
