#include "main_window_test_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <cmath>

using namespace quillet;

TEST_F(MainWindowTest, RotatePointLeavesItsResultInTheProgramValues)
{
    window->Rotate_Point(0, 0, 10, 0, M_PI / 2);
    EXPECT_NEAR(programValues().rot_X, 0.0, 1e-6);
    EXPECT_NEAR(programValues().rot_Y, 10.0, 1e-6);
}

// The number advances by the form the number field worked out, and the
// leading zero is remembered by the window from one call to the next.
TEST_F(MainWindowTest, IncrementeUsesTheFieldsFormAndTheWindowsMemory)
{
    window->DataTF(0)->setText(QStringLiteral("3.09"));
    EXPECT_EQ(window->Incremente(QStringLiteral("3.09"), true), QStringLiteral("3.10"));
    EXPECT_TRUE(window->fl_zero);
    EXPECT_EQ(window->Incremente(QStringLiteral("3.10"), false), QStringLiteral("4.01"));
    window->DataTF(0)->setText(QStringLiteral("7"));
    EXPECT_EQ(window->Incremente(QStringLiteral("7"), false), QStringLiteral("8"));
}

TEST_F(MainWindowTest, ZeroSizeInUseIsRefusedAndItsFieldSelected)
{
    window->show();
    QApplication::setActiveWindow(window.get());
    window->DataTF(2)->setText(QStringLiteral("line two"));
    window->SizeTF(2)->setText(QStringLiteral("0"));
    platform.expectMessage(QStringLiteral("Font size cannot be null!"));
    EXPECT_TRUE(window->taille_nulle());
    EXPECT_EQ(window->SizeTF(2)->selectedText(), QStringLiteral("0"));
    window->SizeTF(2)->setText(QStringLiteral("9"));
    EXPECT_FALSE(window->taille_nulle());
}

TEST_F(MainWindowTest, StampFieldsCarryTextsSizesAndTheWidestIndex)
{
    openWindow();
    window->DataTF(0)->setText(QStringLiteral("12"));
    window->DataTF(3)->setText(QStringLiteral("a much wider line than the others"));
    window->SizeTF(3)->setText(QStringLiteral("11.5"));
    window->Canvas1->grab();
    const StampFields f = window->stampFields();
    EXPECT_EQ(f.texts[0], QStringLiteral("12"));
    EXPECT_EQ(f.texts[3], QStringLiteral("a much wider line than the others"));
    EXPECT_DOUBLE_EQ(f.sizes[3], 11.5);
    EXPECT_DOUBLE_EQ(f.sizes[0], 20.0);
    EXPECT_EQ(f.idx_line_max, 3);
    EXPECT_DOUBLE_EQ(window->calcul_h_tamponPDF(), window->h_tampon);
}

TEST_F(MainWindowTest, NewNameFollowsThePattern)
{
    settings().name_template = QStringLiteral("Piece #x - #f");
    EXPECT_EQ(window->do_NewName(QStringLiteral("report.pdf"), QStringLiteral("4")),
              QStringLiteral("Piece 4 - report.pdf"));
}

// The font menu's check through the PDF layer itself: an installed family is
// taken with the layer's family name, an unknown one is refused.
TEST(MainWindowFonts, TheMenuChecksFontsWithThePdfLayer)
{
    resetProgramValues();
    test::ScriptedPlatform platform;
    Window1 window(platform, MenuBar1::instance());
    window.setHelpShower([](Window1::HelpWindow) {});
    DynaPDFMBS pdf;
    EXPECT_TRUE(window.TestDynaPDFFontForFont(pdf, QStringLiteral("DejaVu Sans")));
    EXPECT_FALSE(window.TestDynaPDFFontForFont(pdf, QStringLiteral("No Such Font 123")));
    EXPECT_FALSE(window.FindBestDynaPDFFontForFont(QStringLiteral("No Such Font 123")));

    programValues().StampSettings.font_name = QStringLiteral("DejaVu Sans");
    QTemporaryDir home;
    window.setPreferencesLocation(PreferencesLocation(home.path(), home.path()));
    window.setVersionUrl(QUrl());
    platform.expectMessage(QStringLiteral("On first use"));
    window.Event_Open();
    EXPECT_EQ(window.PopupMenuFont->currentText(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(programValues().StampSettings.font_pdf, QStringLiteral("DejaVu Sans"));
    resetProgramValues();
}
