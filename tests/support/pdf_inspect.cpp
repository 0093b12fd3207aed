/*
 * Test-side inspection and building of PDFs. Most checks run external tools (pdftotext, pdfinfo,
 * pdffonts, pdftoppm, mutool, qpdf) through runTool, then parse their text output or read the
 * files they write into a temporary folder. Font questions go to fontconfig directly, keeping only
 * TrueType and CFF outline faces. Rendered images are searched by colour with findColour and
 * mapped back to PDF points with toPagePoints. makePdf writes fixture PDFs from FixturePage
 * descriptions through PdfWriter; makeNumberedPdf and makeLargePdf are ready-made page sets built
 * on it.
 */
#include "tests/support/pdf_inspect.h"
#include "tests/support/test_pdfs.h"

#include "pdf/dynapdf.h"
#include "pdf/font_matching.h"

#include <fontconfig/fontconfig.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quillet::test {

int runTool(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    // With merged channels, output holds stderr and stdout together, in the order the tool printed
    // them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Answers -1 when the tool cannot start within 10 s, for example when it is missing.
    if (!process.waitForStarted(10000))
        return -1;
    process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    // A crash answers -1, the same value as a failed start; otherwise the answer is the tool's own
    // exit code.
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QString pdfText(const QString &pdf, int page)
{
    QProcess process;
    // -raw: text in content order, so turned stamps read as written.
    QStringList args{QStringLiteral("-raw"), QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    // A page of 0 or below extracts the whole document.
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << pdf << QStringLiteral("-");
    process.start(QStringLiteral("pdftotext"), args);
    process.waitForFinished(120000);
    // Only standard output is read, so tool warnings on stderr do not mix into the text; a missing
    // pdftotext gives an empty string.
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::optional<QRectF> findWord(const QString &pdf, int page, const QString &word)
{
    QByteArray out;
    runTool(QStringLiteral("pdftotext"),
            {QStringLiteral("-bbox"), QStringLiteral("-cropbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"),
             QString::number(page), QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")},
            &out);
    // Matches one <word> element of pdftotext -bbox's HTML per line, its box in points from the
    // top-left of the crop box.
    static const QRegularExpression line(QStringLiteral(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*)</word>)re"));
    for (const QString &text : QString::fromUtf8(out).split(u'\n')) {
        const QRegularExpressionMatch m = line.match(text);
        // The word is escaped as the HTML output escapes it, so "a&b" matches "a&amp;b"; the first
        // occurrence on the page wins.
        if (m.hasMatch() && m.captured(5) == word.toHtmlEscaped())
            return QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                          QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
    }
    return std::nullopt;
}

namespace {

// fontconfig's outline faces (TrueType, OpenType CFF) whose object equals
// value, as fc-list lists them: no aliases, no substitutes.
std::vector<FcPattern *> outlineFaces(FcFontSet *set)
{
    std::vector<FcPattern *> faces;
    // A null set yields no faces.
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8 *format = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch || !format)
            continue;
        const QByteArray f(reinterpret_cast<const char *>(format));
        // Format names as fontconfig reports them; Type 1, bitmap and every other format are
        // dropped.
        if (f == "TrueType" || f == "CFF")
            faces.push_back(set->fonts[i]);
    }
    return faces;
}

FcFontSet *listWith(const char *object, const QString &value)
{
    FcPattern *pattern = FcPatternCreate();
    const QByteArray utf8 = value.toUtf8();
    FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8 *>(utf8.constData()));
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FONTFORMAT, FC_FILE,
                                            FC_POSTSCRIPT_NAME, FC_VARIABLE, nullptr);
    // FcFontList answers only fonts whose object carries the value itself, without the
    // substitution a font match applies. The caller destroys the set.
    FcFontSet *set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return set;
}

} // namespace

bool fontInstalled(const QString &name)
{
    if (!FcInit())
        return false;
    bool found = false;
    // Matches either a family name or the full name of one face, so a family and one of its bold
    // faces both count.
    for (const char *object : {FC_FAMILY, FC_FULLNAME}) {
        FcFontSet *set = listWith(object, name);
        found = found || !outlineFaces(set).empty();
        if (set)
            FcFontSetDestroy(set);
    }
    return found;
}

QStringList fontFiles(const QString &family)
{
    QStringList files;
    if (!FcInit())
        return files;
    FcFontSet *set = listWith(FC_FAMILY, family);
    for (FcPattern *face : outlineFaces(set)) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(face, FC_FILE, 0, &file) == FcResultMatch && file)
            files << QString::fromUtf8(reinterpret_cast<const char *>(file));
    }
    if (set)
        FcFontSetDestroy(set);
    return files;
}

bool fontsRequired()
{
    return !qEnvironmentVariableIsEmpty("QUILLET_REQUIRE_FONTS");
}

QStringList outlineFamilies()
{
    QStringList families;
    if (!FcInit())
        return families;
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FONTFORMAT, FC_VARIABLE, FC_INDEX, nullptr);
    FcFontSet *set = FcFontList(nullptr, pattern, objects);
    for (FcPattern *face : outlineFaces(set)) {
        FcBool variable = FcFalse;
        // Variable faces and their named instances are left out, so only static faces give
        // families.
        if (FcPatternGetBool(face, FC_VARIABLE, 0, &variable) == FcResultMatch && variable)
            continue;
        int index = 0;
        if (FcPatternGetInteger(face, FC_INDEX, 0, &index) == FcResultMatch && (index >> 16) != 0)
            continue; // a named instance of a variable font
        FcChar8 *family = nullptr;
        FcChar8 *lang = nullptr;
        // A face may carry its family name in several languages; names and languages are paired by
        // index, and only the name tagged en is kept.
        for (int i = 0; FcPatternGetString(face, FC_FAMILY, i, &family) == FcResultMatch; ++i)
            if (FcPatternGetString(face, FC_FAMILYLANG, i, &lang) == FcResultMatch && lang
                && QByteArray(reinterpret_cast<const char *>(lang)) == "en")
                families << QString::fromUtf8(reinterpret_cast<const char *>(family));
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // The several faces of one family (regular, bold and so on) give its name only once.
    families.removeDuplicates();
    return families;
}

bool qpdfCheck(const QString &pdf, QString *output)
{
    QByteArray out;
    const int status = runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &out);
    if (output)
        *output = QString::fromUtf8(out);
    // Only the exit status decides, so qpdf's status 3 for warnings counts as a failed check too.
    return status == 0;
}

int pdfPageCount(const QString &pdf)
{
    QByteArray out;
    if (runTool(QStringLiteral("pdfinfo"), {pdf}, &out) != 0)
        return -1;
    // pdfinfo prints "Pages:", spaces and the count; mid(6) drops the label, and a value that does
    // not parse gives 0 from toInt.
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return -1;
}

QStringList pdfFonts(const QString &pdf)
{
    QByteArray out;
    runTool(QStringLiteral("pdffonts"), {pdf}, &out);
    QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    // Drops pdffonts's two header lines (column titles and dashes), so each remaining line is one
    // font; a failing tool gives an empty list.
    return lines.mid(2);
}

QImage renderPage(const QString &pdf, int page, int dpi, bool cropBox, bool annotations)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QImage();
    const QString base = dir.filePath(QStringLiteral("page"));
    // -singlefile makes pdftoppm write base.png, with no page number appended to the name.
    QStringList args{QStringLiteral("-png"), QStringLiteral("-r"), QString::number(dpi),
                     QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                     QString::number(page), QStringLiteral("-singlefile")};
    if (cropBox)
        args << QStringLiteral("-cropbox");
    if (!annotations)
        args << QStringLiteral("-hide-annotations");
    args << pdf << base;
    if (runTool(QStringLiteral("pdftoppm"), args) != 0)
        return QImage();
    // RGB32 lets findColour read scan lines as QRgb values; an unreadable file gives a null image.
    return QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

QImage renderPageWithMupdf(const QString &pdf, int page, int dpi)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QImage();
    const QString png = dir.filePath(QStringLiteral("page.png"));
    // mutool answers 1 after errors in the content it read past, with the
    // page drawn all the same: the image tells.
    if (runTool(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                           QString::number(dpi), QStringLiteral("-o"), png, pdf,
                                           QString::number(page)})
        < 0)
        return QImage();
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

QString pdfTextWithMupdf(const QString &pdf, int page)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QString();
    const QString text = dir.filePath(QStringLiteral("page.txt"));
    // The exit code is ignored, as for drawing: whether the text file appeared decides.
    runTool(QStringLiteral("mutool"),
            {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
             QStringLiteral("-o"), text, pdf, QString::number(page)});
    QFile file(text);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool toolInstalled(const QString &program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool toolsRequired()
{
    return !qEnvironmentVariableIsEmpty("QUILLET_REQUIRE_TOOLS");
}

QStringList pdfUrls(const QString &pdf)
{
    QByteArray out;
    QStringList urls;
    if (runTool(QStringLiteral("pdfinfo"), {QStringLiteral("-url"), pdf}, &out) != 0)
        return urls;
    // "Page  Type          URL", then one line per link.
    for (const QByteArray &line : out.split('\n')) {
        // simplified() collapses runs of spaces, so a line "page Annotation url" gives "page url",
        // with spaces inside the url rejoined as one.
        const QStringList fields = QString::fromUtf8(line).simplified().split(u' ');
        if (fields.size() >= 3 && fields[1] == QStringLiteral("Annotation"))
            urls.append(fields[0] + u' ' + fields.mid(2).join(u' '));
    }
    return urls;
}

std::optional<ColourSpot> findColour(const QImage &image, QRgb colour, int tolerance)
{
    // Sums pixel centres (x + 0.5): a single match at (3, 4) gives centre (3.5, 4.5) and bounds at
    // 3, 4 of size 1 by 1.
    double sx = 0, sy = 0;
    int n = 0;
    int minX = image.width(), minY = image.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Reading scan lines as QRgb needs a 32-bit format such as the RGB32 the render functions
        // produce.
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Each channel is tested on its own and alpha is ignored, so a tolerance of 0 is an
            // exact match.
            if (std::abs(qRed(p) - qRed(colour)) <= tolerance
                && std::abs(qGreen(p) - qGreen(colour)) <= tolerance
                && std::abs(qBlue(p) - qBlue(colour)) <= tolerance) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (n == 0)
        return std::nullopt;
    ColourSpot spot;
    spot.centre = QPointF(sx / n, sy / n);
    spot.pixels = n;
    spot.bounds = QRectF(minX, minY, maxX - minX + 1, maxY - minY + 1);
    return spot;
}

QPointF toPagePoints(const QImage &image, QPointF pixel, int dpi)
{
    const double scale = 72.0 / dpi;
    // Pixels to points at 72 per inch, with y flipped to the PDF's upward axis: at 144 dpi on a
    // 1584-pixel-high image, pixel (144, 1584) is point (72, 0).
    return QPointF(pixel.x() * scale, (image.height() - pixel.y()) * scale);
}

namespace {

QByteArray unparsed(QPDFObjectHandle object)
{
    return QByteArray::fromStdString(object.unparse());
}

// The annotation's dictionary, its /AP /N given as content text made a form
// XObject of pdf.
QByteArray annotationBody(PdfWriter &pdf, QPDFObjectHandle annotation)
{
    // Keys are copied unparsed in QPDF's order; only an /AP whose /N is a string is rewritten.
    QByteArray body = "<<";
    for (const std::string &key : annotation.getKeys()) {
        QPDFObjectHandle value = annotation.getKey(key);
        if (key == "/AP" && value.isDictionary() && value.getKey("/N").isString()) {
            // The /N string becomes a compressed form XObject whose BBox is the annotation's
            // /Rect; the other /AP entries keep their values.
            const int form = pdf.addStream(
                "/Type /XObject /Subtype /Form /BBox " + unparsed(annotation.getKey("/Rect")) + " /Filter /FlateDecode",
                flateData(QByteArray::fromStdString(value.getKey("/N").getStringValue())));
            QByteArray ap = "<< /N " + objectRef(form);
            for (const std::string &apKey : value.getKeys())
                if (apKey != "/N")
                    ap += " " + QByteArray::fromStdString(apKey) + " " + unparsed(value.getKey(apKey));
            body += " /AP " + ap + " >>";
        } else {
            body += " " + QByteArray::fromStdString(key) + " " + unparsed(value);
        }
    }
    return body + " >>";
}

} // namespace

bool makePdf(const QString &path, const std::vector<FixturePage> &pages, bool inheritRotate)
{
    try {
        PdfWriter pdf;
        // The catalog names the page tree as object 2 before it is reserved, so these two calls
        // stay first and in this order.
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        const int pagesNode = pdf.reserve();
        // One Helvetica Type 1 font in WinAnsi encoding serves all pages, under the resource name
        // each page gives in fontResource.
        const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        QByteArray kids;
        for (const FixturePage &fp : pages) {
            // Reserved before its body is built, so the Kids array can name it while its contents
            // and annotations are added after it.
            const int pageObject = pdf.reserve();
            kids += objectRef(pageObject) + " ";
            QByteArray page = "<< /Type /Page /Parent " + objectRef(pagesNode) + " /MediaBox " + boxText(fp.media);
            if (fp.crop) {
                const double crop[4] = {(*fp.crop)[0], (*fp.crop)[1], (*fp.crop)[2], (*fp.crop)[3]};
                page += " /CropBox " + boxText(crop);
            }
            // With inheritRotate, the first page's /Rotate goes on the page tree node for that
            // page to inherit. Later pages with their own value override it, and those without one
            // inherit it too.
            if (fp.rotate && !(inheritRotate && &fp == &pages.front()))
                page += " /Rotate " + QByteArray::number(*fp.rotate);
            page += " /Resources << /Font << " + fp.fontResource.toUtf8() + " " + objectRef(font) + " >> >>";
            // Compressed, as most real sources are.
            page += " /Contents " + objectRef(pdf.addStream("/Filter /FlateDecode", flateData(fp.content.toUtf8())));
            if (!fp.annotations.isEmpty()) {
                QByteArray annots;
                // fp.annotations holds PDF array syntax, parsed by QPDF; each element becomes its
                // own object, its appearance made a stream by annotationBody.
                for (QPDFObjectHandle a : QPDFObjectHandle::parse(fp.annotations.toStdString()).getArrayAsVector())
                    annots += objectRef(pdf.add(annotationBody(pdf, a))) + " ";
                page += " /Annots [" + annots + "]";
            }
            pdf.define(pageObject, page + " >>");
        }
        // /Count is the number of FixturePages, all of them direct kids of this node.
        QByteArray node = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pages.size()));
        if (inheritRotate && !pages.empty() && pages.front().rotate)
            node += " /Rotate " + QByteArray::number(*pages.front().rotate);
        pdf.define(pagesNode, node + " >>");
        return writePdfFile(path, pdf.finish());
    } catch (const std::exception &) {
        // Any exception, such as QPDF's on malformed annotation text, answers false.
        return false;
    }
}

bool makeNumberedPdf(const QString &path, int pages)
{
    std::vector<FixturePage> list;
    for (int n = 1; n <= pages; ++n) {
        list.emplace_back();
        // Each page shows only its own number, so tests can tell the pages apart by text: page 3
        // reads "Page 3".
        list.back().content = QStringLiteral("BT /F1 12 Tf 72 400 Td (Page %1) Tj ET").arg(n);
    }
    return makePdf(path, list);
}

bool makeLargePdf(const QString &path, int pages)
{
    std::vector<FixturePage> list;
    // A fixed seed gives the same noise, and so the same file, on every run.
    QRandomGenerator random(20240611);
    for (int n = 1; n <= pages; ++n) {
        list.emplace_back();
        list.back().content = QStringLiteral("BT /F1 12 Tf 72 400 Td (Page %1) Tj ET").arg(n);
    }
    // Comment lines of random digits: a third of a megabyte that compresses
    // to about half.
    QString noise;
    // 6000 lines of four base-36 numbers, each up to 13 characters, with "\n%": at most 6000 × 54
    // bytes, the third of a megabyte.
    for (int line = 0; line < 6000; ++line) {
        noise += QStringLiteral("\n%");
        for (int i = 0; i < 4; ++i)
            noise += QString::number(random.generate64(), 36);
    }
    if (!list.empty())
        list.front().content += noise + QLatin1Char('\n');
    return makePdf(path, list);
}

} // namespace quillet::test
