// The font menu and the preview's glyphs with the real PDF layer: every row
// is a family the layer embeds, and the preview draws what the stamp prints.

#include "core/running_writers.h"
#include "main_window_test_fixture.h"

#include "pdf/dynapdf.h"
#include "pdf/font_matching.h"
#include "pdf/font_metrics.h"
#include "pdf/my_dynapdf.h"
#include "support/pdf_inspect.h"
#include "support/pdf_layer_test.h"
#include "ui/main_window/preview_font_metrics.h"

#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

using namespace quillet;

namespace {

// A main window that asks the PDF layer itself, opened as at a first start.
class RealFontsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetProgramValues();
        window = std::make_unique<Window1>(platform, MenuBar1::instance(), quillet::processWriters());
        window->setHelpShower([](Window1::HelpWindow) {});
        window->setPreferencesLocation(PreferencesLocation(home.path(), home.path()));
        window->setVersionUrl(QUrl());
    }
    void open()
    {
        platform.expectMessage(QStringLiteral("On first use"));
        window->Event_Open();
    }
    void TearDown() override
    {
        window.reset();
        platform.verify();
        resetProgramValues();
    }
    StampSettings &settings() { return programValues().StampSettings; }

    // The face a stamp in the stored font embeds, by the PostScript name
    // poppler reads from a stamped page (subset tag taken off); empty when
    // nothing could be stamped.
    QString stampedFace()
    {
        const QString in = home.filePath(QStringLiteral("face-in.pdf"));
        const QString out = home.filePath(QStringLiteral("face-out.pdf"));
        test::FixturePage page;
        page.content = QString();
        if (!test::makePdf(in, {page}))
            return QString();
        {
            MyDynaPDFMBS pdf(platform);
            if (!pdf.CreateNewPDF(out))
                return QString();
            pdf.SetUseVisibleCoords(true);
            pdf.SetImportFlags(DynaPDFMBS::ImportFlagsAll);
            pdf.OpenImportFile(in, 0, QString());
            const int pages = pdf.ImportPDFFile(1, 1.0, 1.0);
            pdf.CloseImportFile();
            if (pages != 1 || !pdf.EditPage(1)
                || pdf.SetFont(settings().font_pdf, settings().font_style, 12, true, 2) < 0
                || !pdf.WriteAngleText(QStringLiteral("Ab"), 0, 20, 40, 0, 0) || !pdf.EndPage()
                || !pdf.CloseFile())
                return QString();
        }
        // The fixture's Helvetica is listed too, but never embedded: no tag.
        for (const QString &line : test::pdfFonts(out)) {
            const QString name = line.section(u' ', 0, 0, QString::SectionSkipEmpty);
            if (name.contains(u'+'))
                return name.section(u'+', 1);
        }
        return QString();
    }

    QTemporaryDir home;
    test::ScriptedPlatform platform;
    std::unique_ptr<Window1> window;
};

// The PostScript name of a face of a font file, as fontconfig reads it.
QString postscriptName(const QString &file, int faceIndex)
{
    QByteArray out;
    if (test::runTool(QStringLiteral("fc-scan"),
                      {QStringLiteral("--format"), QStringLiteral("%{index}\t%{postscriptname}\n"), file},
                      &out)
        != 0)
        return QString();
    for (const QString &line : QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts))
        if (line.section(u'\t', 0, 0).toInt() == faceIndex)
            return line.section(u'\t', 1);
    return QString();
}

// The PostScript names of every face of a font file.
QStringList postscriptNames(const QString &file)
{
    QByteArray out;
    if (test::runTool(QStringLiteral("fc-scan"),
                      {QStringLiteral("--format"), QStringLiteral("%{postscriptname}\n"), file}, &out)
        != 0)
        return {};
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

// Whether fontconfig lists a face of the family that has "A" and "b": one
// that has not (a fallback font of another script) is stamped in the face
// that stands in for them.
bool hasLatinLetters(const QString &family)
{
    QString escaped;
    for (const QChar c : family) {
        if (c == u'\\' || c == u'-' || c == u':' || c == u',')
            escaped += u'\\';
        escaped += c;
    }
    QByteArray out;
    return test::runTool(QStringLiteral("fc-list"), {escaped + QStringLiteral(":charset=41 62"), QStringLiteral("file")},
                         &out)
               == 0
           && !out.trimmed().isEmpty();
}

// The family under which the layer's font list names a face.
QString listedFamily(const QString &file, int faceIndex)
{
    DynaPDFMBS pdf;
    for (const DynaPDFSysFontMBS &font : pdf.GetSysFontInfos())
        if (font.FilePath == file && font.FaceIndex == faceIndex)
            return font.FamilyName;
    return QString();
}

QStringList rows(const QComboBox &menu)
{
    QStringList list;
    for (int i = 0; i < menu.count(); ++i)
        list << menu.itemText(i);
    return list;
}

TEST_F(RealFontsWindow, EveryRowIsAFamilyThePdfLayerTakes)
{
    settings().font_name = QStringLiteral("DejaVu Sans");
    open();
    const QStringList menu = rows(*window->PopupMenuFont);
    EXPECT_EQ(menu, SystemFontFamilies());
    ASSERT_GE(menu.size(), 3);
    QStringList sorted = menu;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(menu, sorted);
    EXPECT_EQ(QStringList(menu).removeDuplicates(), 0);
    EXPECT_EQ(window->PopupMenuFont->currentText(), QStringLiteral("DejaVu Sans"));

    for (int i = 0; i < window->PopupMenuFont->count(); ++i) {
        const QString family = window->PopupMenuFont->itemText(i);
        SCOPED_TRACE(qPrintable(family));
        // No foundry tags, no generic names of the desktop's own list.
        EXPECT_FALSE(family.contains(u'['));
        for (const char *generic : {"Sans Serif", "Serif", "Monospace"})
            EXPECT_NE(family, QLatin1String(generic));
        // Taken as it is (an unexpected message would fail the test).
        window->PopupMenuFont->setCurrentIndex(i);
        EXPECT_EQ(window->PopupMenuFont->currentIndex(), i);
        EXPECT_EQ(settings().font_name, family);
        // The PDF font is the row's family, or a family of the same face
        // whose full name is the row's ("DejaVu Sans Condensed" is both).
        DynaPDFMBS fonts;
        const FontMatch match = FindBestDynaPDFFontForFont(fonts, family);
        ASSERT_TRUE(match);
        EXPECT_TRUE(settings().font_pdf == family || match->FullName == family)
            << qPrintable(settings().font_pdf);
        const QString stamped = stampedFace();
        ASSERT_FALSE(stamped.isEmpty());
        // A face fontconfig lists under the row's family, when it has the
        // letters stamped.
        QStringList listed;
        for (const QString &file : test::fontFiles(family))
            listed << postscriptNames(file);
        if (hasLatinLetters(family)) {
            EXPECT_TRUE(listed.contains(stamped)) << qPrintable(stamped);
        }
        // The preview draws the face the stamp embeds.
        const auto drawn = LayoutText(settings().font_name, 0, 12, QStringLiteral("Ab"));
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(postscriptName(drawn[0].filePath, drawn[0].faceIndex), stamped);
    }
}

// Every family fontconfig lists for a face the layer embeds (outline faces,
// by every English family name) is a row of the menu.
TEST_F(RealFontsWindow, EveryOutlineFamilyFontconfigListsIsARow)
{
    open();
    const QStringList menu = rows(*window->PopupMenuFont);
    const QStringList listed = test::outlineFamilies();
    ASSERT_FALSE(listed.isEmpty());
    for (const QString &family : listed)
        EXPECT_TRUE(menu.contains(family)) << qPrintable(family);
}

// The families of the set-up's fonts, the second names of a face among
// them: the row stamps its regular face (pdffonts names it) and the
// preview draws that face's file.
struct FamilyCase
{
    const char *family;
    const char *file;       // the regular face's file
    const char *postscript; // its name in the PDF, after the subset tag
};

void PrintTo(const FamilyCase &c, std::ostream *os)
{
    *os << c.family;
}

class FamilyRows : public RealFontsWindow, public ::testing::WithParamInterface<FamilyCase>
{
};

TEST_P(FamilyRows, ARowStampsAndPreviewsItsFace)
{
    const QString family = QString::fromUtf8(GetParam().family);
    QUILLET_NEED_FONT(family);
    const QString file = QString::fromUtf8(GetParam().file);
    // The table's facts are fontconfig's on this machine.
    const QStringList files = test::fontFiles(family);
    ASSERT_TRUE(std::any_of(files.cbegin(), files.cend(),
                            [&](const QString &path) { return path.endsWith(u'/' + file); }))
        << "fontconfig lists no " << qPrintable(file) << " under " << qPrintable(family);
    open();
    const int row = window->PopupMenuFont->findText(family, Qt::MatchExactly);
    ASSERT_GE(row, 0) << "no row";
    // Chosen as the user does (the row may already be shown, for "Arial").
    window->PopupMenuFont->setCurrentIndex(row);
    emit window->PopupMenuFont->activated(row);
    ASSERT_EQ(settings().font_name, family);

    const auto drawn = LayoutText(window->previewFontName(), 0, 12, QStringLiteral("Ab"));
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(drawn[0].filePath.endsWith(u'/' + file)) << qPrintable(drawn[0].filePath);

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf")), out = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(test::makePdf(in, {test::FixturePage{}}));
    DynaPDFMBS pdf;
    ASSERT_TRUE(pdf.CreateNewPDF(out));
    pdf.OpenImportFile(in, 0, QString());
    ASSERT_EQ(pdf.ImportPDFFile(1, 1.0, 1.0), 1);
    pdf.CloseImportFile();
    ASSERT_TRUE(pdf.EditPage(1));
    ASSERT_GE(pdf.SetFont(settings().font_pdf, settings().font_style, 20, true, 2), 0);
    ASSERT_TRUE(pdf.WriteAngleText(QStringLiteral("Ab 12"), 0, 60, 600, 0, 0));
    ASSERT_TRUE(pdf.EndPage());
    ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    // The page's own font is listed too; the stamp's is a subset.
    const QStringList fonts = test::pdfFonts(out).filter(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+")));
    ASSERT_EQ(fonts.size(), 1) << qPrintable(test::pdfFonts(out).join(u'\n'));
    const QString name = fonts[0].section(u' ', 0, 0);
    EXPECT_EQ(name.section(u'+', 1), QString::fromUtf8(GetParam().postscript)) << qPrintable(fonts[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyRows,
    ::testing::Values(FamilyCase{"Liberation Sans", "LiberationSans-Regular.ttf", "LiberationSans"},
                      FamilyCase{"Liberation Serif", "LiberationSerif-Regular.ttf", "LiberationSerif"},
                      FamilyCase{"Liberation Mono", "LiberationMono-Regular.ttf", "LiberationMono"},
                      FamilyCase{"DejaVu Sans", "DejaVuSans.ttf", "DejaVuSans"},
                      FamilyCase{"DejaVu Serif", "DejaVuSerif.ttf", "DejaVuSerif"},
                      FamilyCase{"DejaVu Sans Mono", "DejaVuSansMono.ttf", "DejaVuSansMono"},
                      FamilyCase{"DejaVu Sans Condensed", "DejaVuSansCondensed.ttf", "DejaVuSansCondensed"},
                      FamilyCase{"DejaVu Serif Condensed", "DejaVuSerifCondensed.ttf", "DejaVuSerifCondensed"},
                      FamilyCase{"DejaVu Sans Light", "DejaVuSans-ExtraLight.ttf", "DejaVuSans-ExtraLight"},
                      FamilyCase{"Nimbus Sans", "NimbusSans-Regular.otf", "NimbusSans-Regular"},
                      FamilyCase{"C059", "C059-Roman.otf", "C059-Roman"}),
    [](const auto &info) {
        std::string name = info.param.family;
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    });

// The first start's "Arial" on a system without it: the menu shows the
// family the stamp is printed in; font_name is left for the user to change.
TEST_F(RealFontsWindow, AStoredFontNotInstalledShowsTheFamilyInUse)
{
    if (test::fontInstalled(QStringLiteral("Arial")))
        GTEST_SKIP() << "Arial is installed here";
    ASSERT_EQ(settings().font_name, QStringLiteral("Arial"));
    open();
    const QString used = FamilyOfFont(settings().font_pdf, settings().font_style);
    ASSERT_FALSE(used.isEmpty());
    EXPECT_EQ(window->PopupMenuFont->currentText(), used);
    EXPECT_EQ(settings().font_name, QStringLiteral("Arial"));
    EXPECT_EQ(settings().font_pdf, QStringLiteral("Arial"));
    // The same face for the stamp and the preview.
    const QString stamped = stampedFace();
    ASSERT_FALSE(stamped.isEmpty());
    const auto drawn = LayoutText(settings().font_name, 0, 12, QStringLiteral("Ab"));
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(postscriptName(drawn[0].filePath, drawn[0].faceIndex), stamped);
    // Choosing the row shown takes it; so does choosing another.
    emit window->PopupMenuFont->activated(window->PopupMenuFont->currentIndex());
    EXPECT_EQ(settings().font_name, used);
    EXPECT_EQ(settings().font_pdf, used);
    const int other = window->PopupMenuFont->currentIndex() == 0 ? 1 : 0;
    window->PopupMenuFont->setCurrentIndex(other);
    EXPECT_EQ(settings().font_name, window->PopupMenuFont->itemText(other));
}

// A stored name the layer does not know at all (an older desktop list's
// foundry-tagged name): the stamp keeps its PDF font, and the preview
// draws with that font too, not with whatever fontconfig makes of the name.
TEST_F(RealFontsWindow, APreviewOfAnUnknownStoredFontShowsTheStampsFace)
{
    settings().font_name = QStringLiteral("Nimbus Sans [urw]");
    open();
    EXPECT_EQ(settings().font_name, QStringLiteral("Nimbus Sans [urw]"));
    EXPECT_EQ(window->previewFontName(), settings().font_pdf);
    const QString stamped = stampedFace();
    ASSERT_FALSE(stamped.isEmpty());
    const auto drawn = LayoutText(window->previewFontName(), 0, 12, QStringLiteral("Ab"));
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(postscriptName(drawn[0].filePath, drawn[0].faceIndex), stamped);
    EXPECT_EQ(window->PopupMenuFont->currentText(),
              listedFamily(drawn[0].filePath, drawn[0].faceIndex));

    // Once a row is chosen, the preview follows font_name again.
    window->PopupMenuFont->setCurrentIndex(window->PopupMenuFont->currentIndex() == 0 ? 1 : 0);
    EXPECT_EQ(window->previewFontName(), settings().font_name);
}

// ---- the preview's glyphs against the stamped page ----------------------

struct GlyphCase
{
    const char *name;
    QString text;
    QString family = QStringLiteral("Liberation Sans");
};

void PrintTo(const GlyphCase &c, std::ostream *os)
{
    *os << c.name;
}

// Where ink lies in an image, and how much.
struct Ink
{
    QRect box;
    int pixels = 0;
};

Ink inkOf(const QImage &image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160) {
                ink.box = ink.box.united(QRect(x, y, 1, 1));
                ++ink.pixels;
            }
    return ink;
}

class PreviewGlyphs : public test::PdfLayerTest, public ::testing::WithParamInterface<GlyphCase>
{
};

// Drawn at 40 points, 20 points from the left, baseline 40 points up a
// 300 x 100 point page: the stamped page rendered at 72 dpi and the preview
// drawn on a 72 dpi image put their ink at the same place.
TEST_P(PreviewGlyphs, PreviewInksWhereTheStampedPageDoes)
{
    const QString family = GetParam().family;
    const QString text = GetParam().text;
    QUILLET_NEED_FONT(family);
    test::FixturePage page;
    page.media[2] = 300;
    page.media[3] = 100;
    page.content = QString();
    ASSERT_TRUE(test::makePdf(path("in.pdf"), {page}));
    DynaPDFMBS pdf;
    ASSERT_EQ(open(pdf, path("in.pdf"), path("out.pdf")), 1);
    ASSERT_TRUE(pdf.EditPage(1));
    ASSERT_GE(pdf.SetFont(family, 0, 40, true, 2), 0);
    ASSERT_TRUE(pdf.WriteAngleText(text, 0, 20, 40, 0, 0));
    ASSERT_TRUE(pdf.EndPage());
    ASSERT_TRUE(pdf.CloseFile()) << pdf.GetErrorMessage().toStdString();
    const QImage stamped = test::renderPage(path("out.pdf"), 1, 72);
    ASSERT_FALSE(stamped.isNull());

    QImage preview(300, 100, QImage::Format_RGB32);
    preview.setDotsPerMeterX(2835);
    preview.setDotsPerMeterY(2835);
    preview.fill(Qt::white);
    {
        QPainter painter(&preview);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::black);
        ASSERT_TRUE(PreviewFontMetrics(family).drawText(painter, QPointF(20, 60), text, 40));
    }
    const Ink onPage = inkOf(stamped), inPreview = inkOf(preview);
    ASSERT_GT(onPage.pixels, 20);
    EXPECT_NEAR(inPreview.box.left(), onPage.box.left(), 2);
    EXPECT_NEAR(inPreview.box.right(), onPage.box.right(), 2);
    EXPECT_NEAR(inPreview.box.top(), onPage.box.top(), 2);
    EXPECT_NEAR(inPreview.box.bottom(), onPage.box.bottom(), 2);
    EXPECT_NEAR(inPreview.pixels, onPage.pixels, onPage.pixels / 5 + 10);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PreviewGlyphs,
    ::testing::Values(GlyphCase{"Letters", QStringLiteral("Pièce")},
                      GlyphCase{"CheckMark", QStringLiteral("✓")},
                      GlyphCase{"CheckMarkBetweenLetters", QStringLiteral("A✓B")},
                      GlyphCase{"NoFontHasIt", QString::fromUcs4(U"a\U0010FFFDb")},
                      GlyphCase{"CffFace", QStringLiteral("Pièce ✓"), QStringLiteral("Nimbus Sans")},
                      GlyphCase{"SerifFace", QStringLiteral("Ωmega ✓"), QStringLiteral("DejaVu Serif")}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
