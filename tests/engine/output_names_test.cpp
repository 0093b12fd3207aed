#include "engine/output_names.h"

#include <gtest/gtest.h>

using namespace quillet;

namespace {

struct NameCase
{
    const char *pattern;
    const char *base;
    const char *number;
    const char *name;
};

const NameCase kNames[] = {
    {"Doc #x - #f", "contract.pdf", "12", "Doc 12 - contract.pdf"},
    {"Doc #x - #f", "scan.PDF", "12", "Doc 12 - scan.PDF"},
    {"Doc #x - #f", "photo.jpeg", "12", "Doc 12 - photo.jpeg"},
    {"Doc #x - #f", ".pdf", "12", "Doc 12 - .pdf"},
    {"Fixed name", "contract.pdf", "12", "Fixed name.pdf"},
    {"Doc #x", "a#xb.pdf", "#f", "Doc a#xb.pdf"},     // "#f" from the number: the stem
    {"#f-#x", "a#xb.pdf", "3", "a#xb-3.pdf"},         // "#x" from the stem stays
    {"#x", "pdf", "7", "7"},                          // too short for an extension
    {"#x#x_#f#f", "ab.txt", "1", "11_abab.txt"},
    {"#f", "contract.pdf", "1", "contract.pdf"},
    {"#X #F", "a.pdf", "1", "#X #F.pdf"},             // only the forms written lower case
    {"", "", "", ""},
    // Characters a file system refuses become "_", in the pattern, the
    // number and the stem alike.
    {"Doc #x", "a.pdf", "12/3", "Doc 12_3.pdf"},
    {"Doc #x", "a.pdf", "A:", "Doc A_.pdf"},
    {"#x", "a.pdf", "../../etc/x", ".._.._etc_x.pdf"},
    {"../#x", "a.pdf", "1", ".._1.pdf"},
    {"#x", "a.pdf", "a\\b*c?d\"e<f>g|h\ti", "a_b_c_d_e_f_g_h_i.pdf"},
};

TEST(DoNewName, NamesFromThePattern)
{
    for (const NameCase &c : kNames)
        EXPECT_EQ(do_NewName(QString::fromUtf8(c.pattern), QString::fromUtf8(c.base),
                             QString::fromUtf8(c.number))
                      .toStdString(),
                  c.name)
            << "pattern \"" << c.pattern << "\", base \"" << c.base << "\", number \"" << c.number
            << "\"";
}

TEST(SafeFileName, KeepsOrdinaryNamesWhole)
{
    for (const char *name : {"Doc 12 - contract.pdf", "Pièce n° 3 (copie).PDF", "a-b.c.d", "日本.pdf"})
        EXPECT_EQ(safeFileName(QString::fromUtf8(name)), QString::fromUtf8(name));
}

TEST(ListWOpdf, RemovesThePdfEndingOfEveryLine)
{
    const struct
    {
        const char *text;
        const char *ending;
        const char *result;
    } rows[] = {
        {"a.pdf\r\nb.PDF\r\nc.txt", "\r\n", "a\r\nb\r\nc.txt"},
        {".pdf", "\r\n", ".pdf"},
        {"x.pdf", "\r\n", "x"},
        {"", "\r\n", ""},
        {"a.pdf\r\n", "\r\n", "a\r\n"},             // a final ending stays
        {"a.pdf\nb.pdf", "\r\n", "a.pdf\nb"},        // another ending joins the lines
        {"a.pdf\nb.Pdf\n\nc.pdfx", "\n", "a\nb\n\nc.pdfx"},
        {"Piece 1 to 3.pdf", "\n", "Piece 1 to 3"},
        {"apdf", "\n", "apdf"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ListWOpdf(QString::fromLatin1(row.text), QString::fromLatin1(row.ending)).toStdString(),
                  row.result)
            << row.text;
    EXPECT_EQ(ListWOpdf("a.pdf" + platformLineEnding() + "b.pdf"), "a" + platformLineEnding() + "b");
}

} // namespace
