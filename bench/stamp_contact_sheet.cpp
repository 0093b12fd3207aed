// Contact sheet of the two stamp kinds, for looking at by eye: kind 1 and
// kind 2 at 0, 30 and 90 degrees, with transparent and white-filled shapes,
// drawn on a hatched page so that the white fill shows.
//
//   stamp_contact_sheet <output folder> [--positive-descent]
//
// Writes stamps.pdf there, renders it with pdftoppm and joins the pages into
// contact_sheet.png with ImageMagick's montage.
//
// --positive-descent draws with the other metric convention (the descent as
// a positive distance below the baseline, the text height as ascent plus
// descent), to compare the two layouts side by side.

#include "engine/stamp_drawing.h"
#include "pdf/dynapdf.h"
#include "tests/support/test_pdfs.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTextStream>

#include <memory>

using namespace quillet;

namespace {

// Each source page is a square of this many points on a side, and hatch() draws across exactly
// that square.
constexpr double kSide = 280;
constexpr Colour kStampColour = 0x1F3FA0;

QByteArray hatch()
{
    QByteArray s = "0.75 G 0.6 w\n";
    // Diagonal strokes 8 points apart, each running from (i, 0) to (i + 280, 280), so about 70
    // lines cover the square. Starting i at -280 lets the strokes that begin left of the page
    // still reach its upper-left part.
    for (int i = -int(kSide); i < int(kSide); i += 8)
        s += QByteArray::number(i) + " 0 m " + QByteArray::number(i + int(kSide)) + " " +
             QByteArray::number(int(kSide)) + " l S\n";
    return s;
}

// The layer's metrics turned into the other convention.
class PositiveDescentPdf : public DynaPDFMBS
{
public:
    // The sign of the layer's descent is flipped, so stamp drawing sees it as a positive distance
    // below the baseline.
    double GetDescent() override { return -DynaPDFMBS::GetDescent(); }
    double GetTextHeight(int align, const QString &text) override
    {
        // Subtracting the layer's own descent adds its size to the height. For example, a height
        // of 10 with a descent of -2 gives 12.
        return DynaPDFMBS::GetTextHeight(align, text) - DynaPDFMBS::GetDescent();
    }
};

// The stamp settings for one page of the sheet.
struct Variant
{
    int kind;
    double angle;
    bool transparent;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc < 2) {
        err << "usage: stamp_contact_sheet <output folder> [--positive-descent]\n";
        return 2;
    }
    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    if (!outDir.exists() && !QDir().mkpath(outDir.path())) {
        err << "cannot create " << outDir.path() << "\n";
        return 1;
    }

    std::vector<Variant> variants;
    // 2 kinds × 2 fills × 3 angles makes 12 variants. They are ordered by kind, then transparent
    // before white, then angle, so each 6-tile row of the montage holds one kind.
    for (int kind : {1, 2})
        for (bool transparent : {true, false})
            for (double angle : {0.0, 30.0, 90.0})
                variants.push_back({kind, angle, transparent});

    // One hatched page per variant; page n of the import gets variants[n - 1].
    std::vector<test::SourcePage> pages(variants.size());
    for (auto &p : pages) {
        p.media[2] = kSide;
        p.media[3] = kSide;
        p.content = hatch();
    }
    const QString source = outDir.filePath("source.pdf");
    const QString output = outDir.filePath("stamps.pdf");
    if (!test::writeSourcePdf(source, pages)) {
        err << "cannot write " << source << "\n";
        return 1;
    }

    // Only the second argument is looked at; any other value keeps the default metrics.
    const bool positiveDescent = argc > 2 && QByteArray(argv[2]) == "--positive-descent";
    // The owner keeps the chosen subclass alive, and pdf reaches it by reference, so the
    // overridden metrics are the ones the stamp drawing calls.
    std::unique_ptr<DynaPDFMBS> owner = positiveDescent ? std::make_unique<PositiveDescentPdf>()
                                                        : std::make_unique<DynaPDFMBS>();
    DynaPDFMBS &pdf = *owner;
    if (!pdf.CreateNewPDF(output)) {
        err << pdf.GetErrorMessage() << "\n";
        return 1;
    }
    pdf.SetUseVisibleCoords(true);
    pdf.OpenImportFile(source, 0, QString());
    const int count = pdf.ImportPDFFile(1, 1.0, 1.0);
    pdf.CloseImportFile();
    // The page-to-variant mapping needs every source page, so a short import stops here.
    if (count != int(variants.size())) {
        err << "import failed: " << pdf.GetErrorMessage() << "\n";
        return 1;
    }

    for (int page = 1; page <= count; ++page) {
        const Variant &v = variants[std::size_t(page - 1)];
        StampFields f;
        f.settings.font_pdf = QStringLiteral("Liberation Sans");
        f.settings.stamp_angle = v.angle;
        f.settings.delta_Y = 40;
        f.settings.fl_frame = true;
        // The three shape flags all follow v.transparent, giving one all-transparent and one
        // all-white-filled stamp for each kind and angle.
        f.settings.fl_cadre_tr = v.transparent;
        f.settings.fl_petit_rond = v.transparent;
        f.settings.fl_gd_rond = v.transparent;
        if (v.kind == 1) {
            f.texts = {"2.3", "Tribunal judiciaire", "", "Pièce n° #i/#n", "Dossier Quillet (copy)",
                       "", ""};
            f.sizes = {16, 11, 10, 10, 9, 10, 10};
            // Only kind 1 sets this field; kind 2 keeps its default.
            f.idx_line_max = 1;
        } else {
            f.texts = {"", "Quillet & Partners", "Paris (typography)", "Pièce", "p. #i/#n", "",
                       ""};
            f.sizes = {18, 10, 10, 10, 9, 10, 10};
        }
        pdf.EditPage(page);
        if (v.kind == 1)
            do_tampon1(pdf, f, 0, "2.3", kStampColour, count, count, page);
        else
            do_tampon2(pdf, f, 0, "12", kStampColour, count, count, page);

        // Caption in the corner.
        pdf.SetFont(QStringLiteral("Liberation Sans"), 0, 9, true, 2);
        pdf.SetFillColor(0x000000);
        const QString caption = QStringLiteral("kind %1, %2 deg, %3")
                                    .arg(v.kind)
                                    .arg(v.angle)
                                    .arg(v.transparent ? "transparent" : "white");
        // The caption is written at (8, 8), with no angle, after the stamp, so it lies over it.
        pdf.WriteAngleText(caption, 0, 8, 8, 0, 0);
        pdf.EndPage();
    }
    if (!pdf.CloseFile()) {
        err << "cannot write " << output << ": " << pdf.GetErrorMessage() << "\n";
        return 1;
    }

    const QString prefix = outDir.filePath("page");
    // The pages are rendered at 110 dpi as PNG files named from the "page" prefix. These are the
    // files the entryList below picks up by the "page-*.png" pattern, sorted by name.
    if (QProcess::execute("pdftoppm", {"-r", "110", "-png", output, prefix}) != 0) {
        err << "pdftoppm failed\n";
        return 1;
    }
    QStringList montage;
    for (const QString &name : outDir.entryList({"page-*.png"}, QDir::Files, QDir::Name))
        montage << outDir.filePath(name);
    // A 6 by 2 grid holds the 12 rendered pages, with 6-point gaps on a grey background.
    montage << "-tile" << "6x2" << "-geometry" << "+6+6" << "-background" << "#888888"
            << outDir.filePath("contact_sheet.png");
    if (QProcess::execute("montage", montage) != 0) {
        err << "montage failed\n";
        return 1;
    }
    // On success, only the contact sheet's path goes to standard output.
    QTextStream(stdout) << outDir.filePath("contact_sheet.png") << "\n";
    return 0;
}
