/*
 * Checks how the main window feeds the stamping engine: the number field's analysis and
 * Incremente, the run's entry check that refuses a zero font size in use, and the stamp fields
 * read from the window's run input. It also checks the font menu against the real PDF layer. Each
 * test sets the window's fields, then calls the engine function with what the window hands over.
 */
#include "core/running_writers.h"
#include "main_window_test_fixture.h"

#include "engine/document_number.h"
#include "engine/font_size_check.h"
#include "engine/stamping_run.h"
#include "pdf/font_matching.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <cmath>

using namespace quillet;

// The number advances by the form the number field worked out, and the
// leading zero is remembered by the window from one call to the next.
TEST_F(MainWindowTest, IncrementeUsesTheFieldsFormAndTheWindowsMemory)
{
    // The form is built anew on each call, so it reflects the analysis made when DataTF(0) last
    // changed. window->fl_zero is passed so that Incremente reads and updates the window's own
    // memory.
    auto incremente = [this](const QString &number, bool advanceSecond) {
        const NumberForm form{programValues().fl_sub_number, programValues().sep_sub_number};
        return Incremente(number, advanceSecond, form, window->fl_zero, platform);
    };
    // Setting the field runs its analysis: "3.09" gives two members joined by ".".
    window->DataTF(0)->setText(QStringLiteral("3.09"));
    EXPECT_EQ(incremente(QStringLiteral("3.09"), true), QStringLiteral("3.10"));
    // "09" was written with a leading zero, so the window now remembers it.
    EXPECT_TRUE(window->fl_zero);
    // Advancing the first member restarts the second at 1, and the remembered zero writes it as
    // "01": "3.10" becomes "4.01".
    EXPECT_EQ(incremente(QStringLiteral("3.10"), false), QStringLiteral("4.01"));
    // With no separator the form becomes a single member, so "7" simply steps to "8".
    window->DataTF(0)->setText(QStringLiteral("7"));
    EXPECT_EQ(incremente(QStringLiteral("7"), false), QStringLiteral("8"));
}

TEST_F(MainWindowTest, ZeroSizeInUseIsRefusedAndItsFieldSelected)
{
    // Shown and active, so that focusing the field and selecting its text take effect.
    window->show();
    QApplication::setActiveWindow(window.get());
    // The run's entry check over the window's fields and its focus.
    auto taille_nulle = [this] {
        const StampRunInput in = window->stampRunInput();
        return quillet::taille_nulle(in.data, in.sizes, in.settings.stamp_kind,
                                     [this](int index) { window->focusSizeField(index); },
                                     platform);
    };
    window->DataTF(2)->setText(QStringLiteral("line two"));
    window->SizeTF(2)->setText(QStringLiteral("0"));
    platform.expectMessage(QStringLiteral("Font size cannot be null!"));
    EXPECT_TRUE(taille_nulle());
    // The focus callback selected the text of the offending field.
    EXPECT_EQ(window->SizeTF(2)->selectedText(), QStringLiteral("0"));
    window->SizeTF(2)->setText(QStringLiteral("9"));
    EXPECT_FALSE(taille_nulle());
}

TEST_F(MainWindowTest, StampFieldsCarryTextsSizesAndTheWidestIndex)
{
    openWindow();
    window->DataTF(0)->setText(QStringLiteral("12"));
    window->DataTF(3)->setText(QStringLiteral("a much wider line than the others"));
    window->SizeTF(3)->setText(QStringLiteral("11.5"));
    // Renders the preview before the fields and the stamp height are read.
    window->Canvas1->grab();
    const StampFields f = stampFields(window->stampRunInput());
    EXPECT_EQ(f.texts[0], QStringLiteral("12"));
    EXPECT_EQ(f.texts[3], QStringLiteral("a much wider line than the others"));
    EXPECT_DOUBLE_EQ(f.sizes[3], 11.5);
    EXPECT_DOUBLE_EQ(f.sizes[0], 20.0);
    EXPECT_EQ(f.idx_line_max, 3);
    EXPECT_DOUBLE_EQ(window->calcul_h_tamponPDF(), window->h_tampon);
}

// The font menu's check through the PDF layer itself: an installed family is
// taken with the layer's family name, an unknown one is refused.
TEST(MainWindowFonts, TheMenuChecksFontsWithThePdfLayer)
{
    // No fixture resets the values here, so this test resets them itself, and again at the end for
    // the tests that follow.
    resetProgramValues();
    test::ScriptedPlatform platform;
    Window1 window(platform, MenuBar1::instance(), quillet::processWriters());
    window.setHelpShower([](Window1::HelpWindow) {});
    DynaPDFMBS pdf;
    EXPECT_TRUE(TestDynaPDFFontForFont(pdf, QStringLiteral("DejaVu Sans")));
    EXPECT_FALSE(TestDynaPDFFontForFont(pdf, QStringLiteral("No Such Font 123")));
    EXPECT_FALSE(window.FindBestDynaPDFFontForFont(QStringLiteral("No Such Font 123")));

    // Set before Event_Open, so that opening the window matches this stored family.
    programValues().StampSettings.font_name = QStringLiteral("DejaVu Sans");
    QTemporaryDir home;
    window.setPreferencesLocation(PreferencesLocation(home.path(), home.path()));
    window.setVersionUrl(QUrl());
    platform.expectMessage(QStringLiteral("On first use"));
    window.Event_Open();
    EXPECT_EQ(window.PopupMenuFont->currentText(), QStringLiteral("DejaVu Sans"));
    // With the real layer, the PDF font is the family name itself, with no suffix.
    EXPECT_EQ(programValues().StampSettings.font_pdf, QStringLiteral("DejaVu Sans"));
    resetProgramValues();
}
