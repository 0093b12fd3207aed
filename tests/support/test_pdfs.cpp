/*
 * Builds small PDF files in memory for tests. PdfWriter appends numbered objects to one growing
 * buffer and records where each starts; finish() then adds a classic cross-reference table and a
 * trailer naming object 1 as the catalog. makeSourcePdf and makeThreePagesWithKid build page trees
 * on PdfWriter and rely on objects being numbered in the order they are added or reserved.
 * makePdfOfObjects writes its own layout instead, so callers choose object numbers freely and may
 * pack objects into an object stream indexed by a cross-reference stream. objectRef, boxText,
 * streamBody and flateData make the text pieces these builders splice in.
 */
#include "test_pdfs.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <map>

namespace quillet::test {

// The header is written at once, so every offset recorded later counts its bytes; with
// binaryComment a comment line of binary bytes follows it.
PdfWriter::PdfWriter(const QByteArray &version, bool binaryComment)
    : m_out("%PDF-" + version + "\n")
{
    if (binaryComment)
        m_out += "%\xE2\xE3\xCF\xD3\n";
}

int PdfWriter::add(const QByteArray &body)
{
    // add shares reserve's numbering: the number is the vector size after the push, so the first
    // object added is object 1.
    const int number = reserve();
    define(number, body);
    return number;
}

int PdfWriter::reserve()
{
    // Slot n-1 holds object n's byte offset; -1 marks a number taken whose body define has not
    // written yet.
    m_offsets.push_back(-1);
    return int(m_offsets.size());
}

void PdfWriter::define(int number, const QByteArray &body)
{
    // The offset is the buffer size before the object is appended, which is where "n 0 obj" begins
    // and what the table must point at. Objects may be defined out of number order; finish still
    // lists them by number.
    m_offsets[std::size_t(number - 1)] = m_out.size();
    m_out += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
}

int PdfWriter::addStream(const QByteArray &entries, const QByteArray &data)
{
    // /Length counts the data alone, not the newlines around it: with entries "/Filter
    // /FlateDecode" and 10 bytes of data the dictionary reads "<< /Length 10 /Filter /FlateDecode
    // >>".
    QByteArray dict = "<< /Length " + QByteArray::number(data.size());
    if (!entries.isEmpty())
        dict += " " + entries;
    return add(dict + " >>\nstream\n" + data + "\nendstream");
}

QByteArray PdfWriter::finish() const
{
    // finish works on a copy, so the writer itself is left unchanged.
    QByteArray out = m_out;
    // startxref must give the offset where the "xref" keyword starts, which is the end of the
    // object data.
    const qsizetype xref = out.size();
    // The size counts object 0 too: three objects give the subsection "0 4" and /Size 4.
    const QByteArray size = QByteArray::number(qsizetype(m_offsets.size() + 1));
    out += "xref\n0 " + size + "\n";
    // Object 0 heads the free list, always free with generation 65535.
    out += "0000000000 65535 f \n";
    // Each row is 20 bytes: a 10-digit zero-padded offset, generation 00000, "n" and a
    // space-newline end; an offset of 15 becomes 0000000015.
    for (qsizetype off : m_offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // /Root is always object 1, so the first object added must be the catalog.
    out += "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) +
           "\n%%EOF\n";
    return out;
}

QByteArray objectRef(int number)
{
    return QByteArray::number(number) + " 0 R";
}

QByteArray boxText(const double box[4])
{
    // QByteArray::number on a double uses format 'g' with six significant digits, so 400 prints as
    // 400 and 0.5 as 0.5.
    return "[" + QByteArray::number(box[0]) + " " + QByteArray::number(box[1]) + " " +
           QByteArray::number(box[2]) + " " + QByteArray::number(box[3]) + "]";
}

QByteArray flateData(const QByteArray &data)
{
    // qCompress puts a 4-byte length in front of the zlib stream.
    return qCompress(data, 6).mid(4);
}

bool writePdfFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A write that stops short counts as failure, as does a path that cannot be opened for
    // writing.
    return file.write(data) == data.size();
}

QByteArray makeSourcePdf(const std::vector<SourcePage> &pages)
{
    PdfWriter pdf;
    // The catalog is added first so it is object 1, the root finish names; it points at object 2,
    // the page tree added next.
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    // Each page takes two numbers, its dictionary then its content stream, so page i is object 3 +
    // 2i: two pages give kids "3 0 R 5 0 R ".
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(qsizetype(3 + 2 * i)) + " 0 R ";
    pdf.add("<< /Type /Pages /Kids [" + kids + "] /Count " +
            QByteArray::number(qsizetype(pages.size())) + " >>");
    for (const SourcePage &p : pages) {
        QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox " + boxText(p.media);
        if (p.hasCrop)
            page += " /CropBox " + boxText(p.crop);
        if (p.rotate != 0)
            page += " /Rotate " + QByteArray::number(p.rotate);
        // next() is the number the page dictionary is about to get, so next() + 1 is the content
        // stream added right after it.
        page += " /Resources << >> /Contents " + QByteArray::number(pdf.next() + 1) + " 0 R >>";
        pdf.add(page);
        // Empty content still gives a stream of /Length 0, which makes a blank page.
        pdf.addStream(QByteArray(), p.content);
    }
    return pdf.finish();
}

QByteArray streamBody(const QByteArray &data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

namespace {

// Writes the low bytes of value, most significant first; bits beyond the width are dropped:
// bigEndian(258, 4) gives 00 00 01 02.
QByteArray bigEndian(qint64 value, int bytes)
{
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

} // namespace

QByteArray makePdfOfObjects(const std::vector<FileObject> &objects, int root)
{
    // The header says 1.5 because object streams and cross-reference streams need at least that
    // version.
    QByteArray out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    // One cross-reference row: type 1 gives a byte offset and a generation, type 2 the containing
    // stream's number and the index inside it.
    struct Entry
    {
        int type = 0; // 0 free, 1 in the file, 2 in the object stream
        qint64 field2 = 0;
        int field3 = 0;
    };
    // The map keeps rows in number order; a number given twice keeps only the last object's row.
    std::map<int, Entry> entries;
    // header collects "number offset" pairs and packed the bodies they point into.
    QByteArray header, packed;
    int index = 0;
    int last = 0;
    for (const FileObject &o : objects) {
        last = std::max(last, o.number);
        if (o.packed) {
            // The offset counts from the first packed body, so it is packed.size() before this
            // body; each body ends in a newline. Bodies "a" then "b" for objects 5 and 6 give
            // header "5 0 6 2 ".
            header += QByteArray::number(o.number) + " " + QByteArray::number(packed.size()) + " ";
            packed += o.body + "\n";
            // field2 is filled in later with the stream's number, which is known only once every
            // object's number has been seen.
            entries[o.number] = {2, 0, index++};
            continue;
        }
        // The offset is where this object's "n g obj" line begins.
        entries[o.number] = {1, out.size(), o.generation};
        out += QByteArray::number(o.number) + " " + QByteArray::number(o.generation) + " obj\n" + o.body +
               "\nendobj\n";
    }
    // With nothing packed the file gets a classic table covering 0 to last, with every number not
    // given listed as free.
    if (index == 0) {
        const qsizetype xref = out.size();
        out += "xref\n0 " + QByteArray::number(last + 1) + "\n0000000000 65535 f \n";
        for (int n = 1; n <= last; ++n) {
            const auto e = entries.find(n);
            out += e == entries.end() ? QByteArray("0000000000 00000 f \n")
                                      : QByteArray::number(e->second.field2).rightJustified(10, '0') + " " +
                                            QByteArray::number(e->second.field3).rightJustified(5, '0') + " n \n";
        }
        return out + "trailer\n<< /Size " + QByteArray::number(last + 1) + " /Root " + objectRef(root) +
               " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    }
    // The object stream and the cross-reference stream take the two numbers after the highest one
    // given, so they never clash with the caller's objects: with objects up to 7 they are 8 and 9.
    const int stream = last + 1;
    const int xrefNumber = last + 2;
    for (auto &[number, e] : entries)
        if (e.type == 2)
            e.field2 = stream;
    entries[stream] = {1, out.size(), 0};
    // /First is the header's length: the packed bodies begin right after it in the stream data,
    // and the header's offsets count from there.
    out += QByteArray::number(stream) + " 0 obj\n<< /Type /ObjStm /N " + QByteArray::number(index) + " /First " +
           QByteArray::number(header.size()) + " /Length " + QByteArray::number(header.size() + packed.size()) +
           " >>\nstream\n" + header + packed + "\nendstream\nendobj\n";
    const qsizetype xref = out.size();
    // The cross-reference stream lists itself, at the offset where it is about to be written.
    entries[xrefNumber] = {1, xref, 0};
    QByteArray rows;
    for (int n = 0; n <= xrefNumber; ++n) {
        const auto e = entries.find(n);
        // Numbers not given, object 0 included, become free rows; object 0 gets generation 65535,
        // as in a classic table.
        const Entry entry = e == entries.end() ? Entry{0, 0, n == 0 ? 65535 : 0} : e->second;
        // /W [1 4 2] gives these widths, so each row is 7 bytes: offsets and stream numbers must
        // fit in 4 bytes, generations and indices in 2.
        rows += bigEndian(entry.type, 1) + bigEndian(entry.field2, 4) + bigEndian(entry.field3, 2);
    }
    // There is no trailer dictionary: /Root and /Size sit in the stream's dictionary, and
    // startxref points at this object.
    out += QByteArray::number(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(xrefNumber + 1) +
           " /W [1 4 2] /Root " + objectRef(root) + " /Length " + QByteArray::number(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

bool writeSourcePdf(const QString &path, const std::vector<SourcePage> &pages)
{
    return writePdfFile(path, makeSourcePdf(pages));
}

QByteArray makeThreePagesWithKid(const TreeKid &kid, int count)
{
    PdfWriter pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    // Object 2 is reserved before anything else so the pages can name "/Parent 2 0 R"; its body
    // waits until the kids' numbers are known.
    const int root = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    QByteArray direct = kid.direct;
    QByteArray object = kid.object;
    // The "Inserted" content stream is added only when the placeholder appears, and in both texts
    // it is replaced by the same reference.
    if (direct.contains(kInsertedContent) || object.contains(kInsertedContent)) {
        const QByteArray content = objectRef(pdf.addStream(QByteArray(), "BT /F1 24 Tf 60 150 Td (Inserted) Tj ET"));
        direct.replace(kInsertedContent, content);
        object.replace(kInsertedContent, content);
    }
    QByteArray entry = direct;
    // A stream kid gets the content "0 0 m" with object as its dictionary entries; otherwise a
    // non-empty object becomes an object of its own, and direct is written as is only when object
    // is empty.
    if (kid.stream)
        entry = objectRef(pdf.addStream(object, "0 0 m"));
    else if (!object.isEmpty())
        entry = objectRef(pdf.add(object));
    QList<QByteArray> kids;
    for (int n = 1; n <= 3; ++n) {
        // Each page's content stream is added before the page so the page can name it by number.
        const int content = pdf.addStream(QByteArray(), "BT /F1 24 Tf 60 150 Td (Page " + QByteArray::number(n) + ") Tj ET");
        kids.append(objectRef(pdf.add("<< /Type /Page /Parent 2 0 R /Contents " + objectRef(content) + " >>")));
    }
    // The extra entry goes second in /Kids, between pages 1 and 2.
    kids.insert(1, entry);
    // /Count is written as given, so it may disagree with the number of pages actually listed.
    pdf.define(root, "<< /Type /Pages /Kids [" + kids.join(' ') + "] /Count " + QByteArray::number(count) +
                         " /MediaBox [0 0 300 300] /Resources << /Font << /F1 " + objectRef(font) + " >> >> >>");
    return pdf.finish();
}

} // namespace quillet::test
