/*
 * Opens the two stamp-kind pictures on demand and keeps each in its own static slot.
 * setPictureLocator swaps the file lookup and empties both slots. A counter records every attempt
 * to open files, so tests can tell a cached answer from a fresh load.
 */
#include "app/pictures.h"

#include "core/find_resource_file.h"

#include <QPixmap>

namespace quillet {

namespace {

std::function<QString(const QString &)> &locator()
{
    static std::function<QString(const QString &)> fn;
    return fn;
}

QIcon &held(int kind)
{
    static QIcon pictures[2];
    // Only kinds 1 and 2 have slots, at indexes 0 and 1.
    return pictures[kind - 1];
}

int openCount = 0;

QIcon picture(int kind)
{
    QIcon &icon = held(kind);
    if (!icon.isNull())
        return icon;
    // Counted on each attempt, including one where no file opens. Such an attempt leaves a null
    // icon in the slot, so the next request tries again.
    ++openCount;
    const QString base = QStringLiteral("type%1").arg(kind);
    QIcon opened;
    for (const QString &suffix : {QString(), QStringLiteral("@2x"), QStringLiteral("@3x")}) {
        const QString name = base + suffix + QStringLiteral(".png");
        const QString path = locator() ? locator()(name) : find_resource_file(name);
        if (path.isEmpty())
            continue;
        QPixmap pixmap(path);
        if (pixmap.isNull())
            continue;
        // A 2x file holds twice the pixels for the same size on screen.
        pixmap.setDevicePixelRatio(suffix.isEmpty() ? 1.0 : suffix == QLatin1String("@2x") ? 2.0 : 3.0);
        opened.addPixmap(pixmap);
    }
    icon = opened;
    return icon;
}

} // namespace

QIcon type1()
{
    return picture(1);
}

QIcon type2()
{
    return picture(2);
}

void setPictureLocator(std::function<QString(const QString &)> fn)
{
    locator() = std::move(fn);
    held(1) = QIcon();
    held(2) = QIcon();
}

int pictureOpenCount()
{
    return openCount;
}

} // namespace quillet
