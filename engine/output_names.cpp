#include "engine/output_names.h"

#include "core/translation.h"

#include <QFile>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace quillet {

QString safeFileName(const QString &name)
{
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    QString safe = name;
    for (QChar &c : safe)
        if (c.unicode() < 32 || c.unicode() == 127 || refused.contains(c))
            c = QLatin1Char('_');
    return safe;
}

qsizetype fileNameBytes(const QString &name)
{
    return QFile::encodeName(name).size();
}

QString cutToBytes(const QString &text, qsizetype maxBytes)
{
    if (fileNameBytes(text) <= maxBytes)
        return text;
    if (maxBytes <= 0)
        return QString();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype next = characters.toNextBoundary(); next > 0; next = characters.toNextBoundary()) {
        bytes += fileNameBytes(text.mid(end, next - end));
        if (bytes > maxBytes)
            break;
        end = next;
    }
    return text.left(end);
}

namespace {

// `name` with the end before its last `keptEnd` characters cut so that the
// whole takes at most `maxBytes` bytes.
QString cutBeforeEnd(const QString &name, qsizetype keptEnd, qsizetype maxBytes)
{
    const qsizetype over = fileNameBytes(name) - maxBytes;
    if (over <= 0)
        return name;
    keptEnd = std::clamp<qsizetype>(keptEnd, 0, name.size());
    const QString head = name.left(name.size() - keptEnd);
    const QString tail = name.right(keptEnd);
    return cutToBytes(head, fileNameBytes(head) - over) + tail;
}

} // namespace

QString fitFileName(const QString &name, qsizetype keptEnd)
{
    return cutBeforeEnd(name, keptEnd, kFileNameMaxBytes);
}

qsizetype extensionLength(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return 0;
    const qsizetype length = name.size() - dot;
    if (length < 2 || length > 5 || name.indexOf(QLatin1Char(' '), dot) >= 0)
        return 0;
    return length;
}

QString do_NewName(const QString &name_template, const QString &base, const QString &number,
                   qsizetype maxBytes)
{
    const qsizetype n = base.size();
    QString extension;
    QString stem = base;
    if (n > 3 && base.at(n - 4) == QLatin1Char('.')) {
        extension = base.right(4);
        stem = base.left(n - 4);
    }
    // "#x" first: a "#f" inside the number becomes the stem too, while a
    // "#x" inside the stem stays.
    QString withNumber = name_template;
    withNumber.replace(QStringLiteral("#x"), number);
    auto build = [&](const QString &part) {
        QString name = withNumber;
        name.replace(QStringLiteral("#f"), part);
        return safeFileName(name + extension);
    };
    QString name = build(stem);
    if (fileNameBytes(name) <= maxBytes)
        return name;
    // Too long for the file system: the base's part gives way first, the
    // same in every place it appears ("_" for a refused character takes the
    // character's one byte, so the count holds after safeFileName).
    const qsizetype uses = withNumber.count(QStringLiteral("#f"));
    if (uses > 0) {
        const qsizetype fixed = fileNameBytes(build(QString()));
        if (fixed <= maxBytes) {
            name = build(cutToBytes(stem, (maxBytes - fixed) / uses));
            if (fileNameBytes(name) <= maxBytes)
                return name;
        }
    }
    return cutBeforeEnd(name, extension.size(), maxBytes);
}

bool numberFitsFileName(const QString &name_template, const QString &base, const QString &number)
{
    if (number.isEmpty() || !name_template.contains(QStringLiteral("#x")))
        return true;
    // With nothing left of the base but its extension, as do_NewName reads it.
    const qsizetype n = base.size();
    const QString extension = n > 3 && base.at(n - 4) == QLatin1Char('.') ? base.right(4) : QString();
    return fileNameBytes(do_NewName(name_template, extension, number, std::numeric_limits<qsizetype>::max()))
           <= kFileNameMaxBytes;
}

QString rangeInsert(const QString &lastNumber)
{
    return QStringLiteral(" ") + Translation::dc_to() + QStringLiteral(" ") + lastNumber;
}

QString pieceFileName(const QString &number)
{
    return safeFileName(Translation::dc_Piece_spc() + number + QStringLiteral(".pdf"));
}

QString piecesFolderName(const QStringList &numbers, const QDateTime &created)
{
    const QDate d = created.date();
    const QTime t = created.time();
    const QString date = QStringLiteral("_%1-%2-%3-%4-%5-%6").arg(d.year()).arg(d.month()).arg(d.day())
                             .arg(t.hour()).arg(t.minute()).arg(t.second());
    const QString name = Translation::dc_Pieces_spc() + numbers.join(QLatin1Char('-')) + date;
    if (fileNameBytes(name) <= kFileNameMaxBytes || numbers.size() < 2)
        return fitFileName(name, date.size());
    // Too long for the file system: the first and the last number.
    return fitFileName(Translation::dc_Pieces_spc() + numbers.first() + QLatin1Char('-') + numbers.last() + date,
                       date.size());
}

bool piecesNamesFit(const QStringList &numbers)
{
    for (const QString &number : numbers)
        if (fileNameBytes(pieceFileName(number)) > kFileNameMaxBytes)
            return false;
    // The folder's name holds at least the first and the last number, and
    // its date, which takes at most this much.
    return numbers.isEmpty()
           || fileNameBytes(safeFileName(Translation::dc_Pieces_spc() + numbers.first() + QLatin1Char('-')
                                         + numbers.last() + QStringLiteral("_9999-12-31-23-59-59")))
                  <= kFileNameMaxBytes;
}

QString rangeName(const QString &outputName, const QString &sepName, const QString &lastNumber)
{
    qsizetype p = sepName.isEmpty() ? -1 : outputName.indexOf(sepName);
    if (p < 0) {
        // No separator in the name: the range goes before the extension.
        const qsizetype dot = outputName.lastIndexOf(QLatin1Char('.'));
        p = dot > 0 ? dot : outputName.size();
    }
    return safeFileName(outputName.left(p) + rangeInsert(lastNumber) + outputName.mid(p));
}

QString ListWOpdf(const QString &text, const QString &lineEnding)
{
    if (lineEnding.isEmpty())
        return ListWOpdf(text, platformLineEnding());
    QStringList lines = text.split(lineEnding);
    for (QString &line : lines) {
        const qsizetype n = line.size();
        if (n > 4 && line.at(n - 4) == QLatin1Char('.')
            && line.right(3).compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
            line.chop(4);
    }
    return lines.join(lineEnding);
}

} // namespace quillet
