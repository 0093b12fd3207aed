#pragma once

// Small hand-made PDFs for tests and benchmarks, written byte by byte so
// that a fixture holds exactly what the test needs.

#include <QByteArray>
#include <QString>

#include <vector>

namespace quillet::test {

// A PDF made object by object: the n-th object added is object n, object 1
// is the catalog the trailer names, and the file ends with a classic
// cross-reference table.
class PdfWriter
{
public:
    // version: the header's, "1.4" gives "%PDF-1.4". A comment line of
    // binary bytes follows the header unless binaryComment is false.
    explicit PdfWriter(const QByteArray &version = "1.4", bool binaryComment = true);

    // Adds an object with that body (a dictionary, an array, ...); answers
    // its number.
    int add(const QByteArray &body);
    // Adds a stream: the dictionary entries (without << >>) after /Length.
    int addStream(const QByteArray &entries, const QByteArray &data);
    // The number the next object added or reserved gets.
    int next() const { return int(m_offsets.size()) + 1; }
    // A number for an object written later with define (to refer to it
    // before its body is known); every number reserved is defined before
    // finish.
    int reserve();
    void define(int number, const QByteArray &body);

    // The whole file: objects, cross-reference table, trailer.
    QByteArray finish() const;

private:
    QByteArray m_out;
    std::vector<qsizetype> m_offsets; // -1: reserved, not yet defined
};

// "[a b c d]"
QByteArray boxText(const double box[4]);
// "n 0 R"
QByteArray objectRef(int number);

// data in zlib form, for a stream with /Filter /FlateDecode.
QByteArray flateData(const QByteArray &data);

// Writes data to path; true when every byte was written.
bool writePdfFile(const QString &path, const QByteArray &data);

// Source pages with any MediaBox, CropBox and /Rotate, blank or patterned.
struct SourcePage
{
    double media[4] = {0, 0, 400, 600};
    bool hasCrop = false;
    double crop[4] = {0, 0, 0, 0};
    int rotate = 0;
    QByteArray content; // page content stream; empty: a blank page
};

QByteArray makeSourcePdf(const std::vector<SourcePage> &pages);
bool writeSourcePdf(const QString &path, const std::vector<SourcePage> &pages);

// An entry of the page tree's /Kids, for files whose tree lists more than
// pages.
struct TreeKid
{
    QByteArray direct;   // written as is in /Kids ("null", "<< >>", "99 0 R")...
    QByteArray object;   // ...unless this is set: an object of this body, listed by reference
    bool stream = false; // the object is a stream, object its dictionary entries
};

// In a TreeKid's text, stands for a reference to a content stream that
// writes "Inserted" in the root's font: "<< /Contents @INSERTED >>".
inline constexpr char kInsertedContent[] = "@INSERTED";

// Three pages, page N saying "Page N", that inherit their MediaBox and
// font from the root (object 2), which lists `kid` between pages 1 and 2
// and says /Count `count`.
QByteArray makeThreePagesWithKid(const TreeKid &kid, int count = 3);

// One object of a file written by makePdfOfObjects.
struct FileObject
{
    int number;
    QByteArray body; // a stream's whole text too: "<< /Length 3 >>\nstream\n...\nendstream"
    bool packed = false; // in the object stream (generation 0), else in the file
    int generation = 0;  // of an object in the file
};

// A stream object's body holding data.
QByteArray streamBody(const QByteArray &data);

// A PDF of exactly these objects, catalog `root`: the packed ones in one
// object stream, in the order given, with a cross-reference stream; without
// packed objects, a classic cross-reference table.
QByteArray makePdfOfObjects(const std::vector<FileObject> &objects, int root = 1);

} // namespace quillet::test
