/*
 * Holds the program's two file types, stamp data and PDF, in function-local statics that are
 * filled lazily. Each of the two accessors calls create_file_types on first use while the flag is
 * unset, and that call sets both types before it sets the flag. The member functions all read the
 * ";"-separated extension list: nameFilter turns it into a Qt filter, matches tests a name's end
 * against each extension, and withExtension appends the first one.
 */
#include "core/file_types.h"

#include <QFileInfo>
#include <QStringList>

namespace quillet {

namespace {

FileType &stampDataHolder()
{
    static FileType type;
    return type;
}

FileType &pdfHolder()
{
    static FileType type;
    return type;
}

bool created = false;

} // namespace

QString FileType::nameFilter() const
{
    QStringList patterns;
    for (const QString &ext : extensions.split(u';', Qt::SkipEmptyParts))
        patterns << u'*' + ext;
    return name + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

bool FileType::matches(const QString &fileName) const
{
    for (const QString &ext : extensions.split(u';', Qt::SkipEmptyParts)) {
        if (fileName.endsWith(ext, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString FileType::withExtension(const QString &path) const
{
    const QString first = extensions.section(u';', 0, 0);
    const QString name = QFileInfo(path).fileName();
    if (first.isEmpty() || name.isEmpty())
        return path;
    const qsizetype dot = name.lastIndexOf(u'.');
    // An extension counts only after a dot that is neither first nor last. "mine.pdf" has its dot
    // at 4 with 5 < 8, so it stays as it is. "mine." has its dot at 4 but 5 == 5, so it becomes
    // "mine" plus ".qllt". ".mine" has its dot at 0, so it becomes ".mine.qllt".
    if (dot > 0 && dot + 1 < name.size())
        return path;
    if (dot > 0) // a name that ends with its dot
        return path.chopped(1) + first;
    return path + first;
}

void create_file_types()
{
    FileType &data = stampDataHolder();
    data.name = QStringLiteral("Quillet data");
    data.extensions = QStringLiteral(".qllt;.QLLT");
    data.macType.clear();
    data.macCreator.clear();
    data.mimeType.clear();
    data.imported = true;
    data.conformsTo.clear();

    FileType &pdf = pdfHolder();
    pdf.name = QStringLiteral("application/pdf");
    pdf.extensions = QStringLiteral(".pdf");
    pdf.macType = QStringLiteral("PDF ");
    pdf.macCreator = QStringLiteral("prvw");
    pdf.mimeType.clear();
    pdf.imported = true;
    pdf.conformsTo = QStringLiteral("public.data, public.composite-content");
    pdf.typeIdentifier = QStringLiteral("com.adobe.pdf");
    created = true;
}

const FileType &stamp_data_type()
{
    if (!created)
        create_file_types();
    return stampDataHolder();
}

const FileType &pdf_type()
{
    if (!created)
        create_file_types();
    return pdfHolder();
}

} // namespace quillet
