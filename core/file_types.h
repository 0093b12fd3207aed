#pragma once

#include <QString>

namespace quillet {

// A kind of document the dialogs filter by and drops are accepted by.
// The Mac-only attributes are carried as data; Linux has no use for them.
struct FileType
{
    QString name;
    QString extensions; // each with its dot, separated by ";"
    QString macType;
    QString macCreator;
    QString mimeType;
    bool imported = false;
    QString conformsTo;
    QString typeIdentifier;

    // The extensions as a Qt name filter, e.g. "Quillet data (*.qllt *.QLLT)".
    QString nameFilter() const;
    // Whether a file name carries one of the extensions (any case).
    bool matches(const QString &fileName) const;
    // The path with the type's first extension added when its file name has
    // none ("mine" and "mine." give "mine.qllt"); a name with an extension of
    // any kind stays as it is. A leading dot starts no extension (".mine").
    QString withExtension(const QString &path) const;
};

// Creates both types, stamp data first; called once at start-up.
void create_file_types();

const FileType &stamp_data_type();
const FileType &pdf_type();

} // namespace quillet
