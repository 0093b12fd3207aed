/*
 * Builds a small PDF in memory and writes it to a file. The catalog is object 1 and the page tree
 * object 2, then each page adds a page dictionary and its content stream. A cross-reference table
 * and trailer follow, built from the byte offset recorded for each object.
 */
#pragma once

// Small hand-made source PDFs for the stamp tests and the contact sheet:
// blank or patterned pages with any MediaBox, CropBox and /Rotate.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

namespace quillet::test {

struct SourcePage
{
    // Lower-left and upper-right corners in points; by default a 400 x 600 page.
    double media[4] = {0, 0, 400, 600};
    bool hasCrop = false;
    // Written out only when hasCrop is set.
    double crop[4] = {0, 0, 0, 0};
    int rotate = 0;
    QByteArray content; // page content stream; empty: a blank page
};

inline QByteArray boxText(const double box[4])
{
    return "[" + QByteArray::number(box[0]) + " " + QByteArray::number(box[1]) + " " +
           QByteArray::number(box[2]) + " " + QByteArray::number(box[3]) + "]";
}

inline QByteArray makeSourcePdf(const std::vector<SourcePage> &pages)
{
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // offsets[k] is where object k + 1 starts, so the order of object() calls fixes each object's
    // number.
    std::vector<qsizetype> offsets;
    auto object = [&](const QByteArray &body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(qsizetype(3 + 2 * i)) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " +
           QByteArray::number(qsizetype(pages.size())) + " >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const SourcePage &p = pages[i];
        QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox " + boxText(p.media);
        if (p.hasCrop)
            page += " /CropBox " + boxText(p.crop);
        if (p.rotate != 0)
            page += " /Rotate " + QByteArray::number(p.rotate);
        page += " /Resources << >> /Contents " + QByteArray::number(qsizetype(4 + 2 * i)) +
                " 0 R >>";
        object(page);
        // The stream's Length counts only the content bytes, not the newlines around them.
        object("<< /Length " + QByteArray::number(p.content.size()) + " >>\nstream\n" +
               p.content + "\nendstream");
    }
    const qsizetype xref = out.size();
    // Object 0 is the free-list head, so the table has one entry more than the objects.
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n";
    out += "0000000000 65535 f \n";
    for (qsizetype off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

inline bool writeSourcePdf(const QString &path, const std::vector<SourcePage> &pages)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = makeSourcePdf(pages);
    // False if the file cannot be opened or not every byte is written.
    return file.write(data) == data.size();
}

} // namespace quillet::test
