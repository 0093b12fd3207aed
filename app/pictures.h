#pragma once

#include <QIcon>
#include <QString>

#include <functional>

namespace quillet {

// The stamp-kind pictures, each with 1x, 2x and 3x variants. A picture is
// opened on its first request and shared afterwards; when its files cannot
// be opened, the request gives a null icon and the next one tries again.
QIcon type1();
QIcon type2();

// Where picture files are looked for (default: find_resource_file). Tests
// set their own; setting one forgets the pictures held so far.
void setPictureLocator(std::function<QString(const QString &fileName)> locator);

// How many times picture files were opened (for tests).
int pictureOpenCount();

} // namespace quillet
