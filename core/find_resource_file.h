#pragma once

#include <QString>

namespace quillet {

// Finds a resource file by name: beside the executable, then in its
// "Quillet Resources" folder, then in the executable's folder and each of its
// parents upwards. Returns the absolute path of the first existing file, or
// an empty string when none exists (or the executable's folder is unknown).
QString find_resource_file(const QString &name);

// The same search from a given executable folder (testable without moving
// the executable).
QString find_resource_file_from(const QString &executableFolder, const QString &name);

} // namespace quillet
