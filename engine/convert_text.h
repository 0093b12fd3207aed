#pragma once

#include <QString>

namespace quillet {

// A stamp line with every "#i" replaced by the page-number text, then every
// "#n" by the page-count text. Shared by the preview and the PDF stamp.
QString ConvertText(const QString &line, const QString &pageText, const QString &countText);

} // namespace quillet
