#include "engine/output_names.h"

#include <QStringList>

namespace quillet {

QString platformLineEnding()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

QString safeFileName(const QString &name)
{
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    QString safe = name;
    for (QChar &c : safe)
        if (c.unicode() < 32 || c.unicode() == 127 || refused.contains(c))
            c = QLatin1Char('_');
    return safe;
}

QString do_NewName(const QString &name_template, const QString &base, const QString &number)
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
    QString name = name_template;
    name.replace(QStringLiteral("#x"), number);
    name.replace(QStringLiteral("#f"), stem);
    return safeFileName(name + extension);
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
