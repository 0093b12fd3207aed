#pragma once

#include "pdf/dynapdf.h"
#include "support/pdf_inspect.h"

#include <QImage>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

#include <gtest/gtest.h>

namespace quillet::test {

// A test of the PDF layer: a temporary folder for its files and the import
// the stamping run makes.
// The layer, keeping what it tells: errors, and warnings (a repair QPDF
// made, which the user sees); it answers every report with "go on".
class TellingPdf : public DynaPDFMBS
{
public:
    QStringList errors;
    QStringList warnings;
    int Event_Error(int, const QString &message, int type) override
    {
        if (type & ErrorTypeError)
            errors << message;
        if (type & ErrorTypeWarning)
            warnings << message;
        return 0;
    }
    std::string told() const { return (errors + warnings).join(u'\n').toStdString(); }
};

// Writes "StampN" on each of the first `pages` pages of the document open
// in pdf.
inline void stampEachPage(TellingPdf &pdf, int pages)
{
    for (int p = 1; p <= pages; ++p) {
        ASSERT_TRUE(pdf.EditPage(p)) << pdf.told();
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 12, true, 2);
        pdf.WriteAngleText(QStringLiteral("Stamp%1").arg(p), 0, 40, 40, 0, 0);
        ASSERT_TRUE(pdf.EndPage()) << pdf.told();
    }
}

class PdfLayerTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

    // Imports source into a new document for out; answers the pages imported,
    // negative on failure (-100: out cannot be created). The import is tried
    // even when opening the source failed, so a test sees every report the
    // layer makes on that road.
    static int open(DynaPDFMBS &pdf, const QString &source, const QString &out)
    {
        if (!pdf.CreateNewPDF(out))
            return -100;
        pdf.SetUseVisibleCoords(true);
        pdf.SetImportFlags(DynaPDFMBS::ImportFlagsAll);
        pdf.OpenImportFile(source, 0, QString());
        const int pages = pdf.ImportPDFFile(1, 1.0, 1.0);
        pdf.CloseImportFile();
        return pages;
    }

    // The red 20 pt square drawn at (30, 40), as poppler renders the page:
    // in its place, whole, and not hidden by what the page left behind.
    static void expectRedSquareAt3040(const QString &file, int page = 1)
    {
        expectRedSquareAt3040In(renderPage(file, page, 72, true));
    }

    // The same in a page rendered at 72 dpi by any reader.
    static void expectRedSquareAt3040In(const QImage &image)
    {
        ASSERT_FALSE(image.isNull());
        const auto red = findColour(image, qRgb(255, 0, 0));
        ASSERT_TRUE(red) << "the mark is hidden";
        const QPointF c = toPagePoints(image, red->centre, 72);
        EXPECT_NEAR(c.x(), 40, 1.5);
        EXPECT_NEAR(c.y(), 50, 1.5);
        EXPECT_NEAR(red->pixels, 400, 60);
    }
};

} // namespace quillet::test
