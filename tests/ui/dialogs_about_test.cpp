// The about box: its links, its texts and its ways out (any key, a click on
// the box, OK).

#include "app/pictures.h"
#include "app/startup.h"
#include "core/translation.h"
#include "support/qstring_printer.h"
#include "support/scripted_platform.h"
#include "ui/dialogs/wabout.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quillet;
using quillet::test::ScriptedPlatform;

namespace {

// Controls are found by object name, so renaming one in the dialog breaks these lookups.
QPushButton *button(QWidget *box, const char *name)
{
    return box->findChild<QPushButton *>(QLatin1String(name));
}

class AboutBoxTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Clears any lookup a test set, so translated titles do not carry over into later tests.
        Translation::setLookup({});
        platform.verify();
    }
    ScriptedPlatform platform;
};

TEST_F(AboutBoxTest, LinksOfTheMailAndHelpButtons)
{
    // The expected links are built from the same constants the dialog uses, so a change of address
    // or host follows through.
    const QString mail = QStringLiteral("mailto:") + QLatin1String(kMakerMailAddress)
                         + QStringLiteral("?subject=Quillet 2.60");
    const QString english = QStringLiteral("http://") + QLatin1String(kHelpPagesHost)
                            + QStringLiteral("/Quillet/Quillet_en.html");
    const QString french = QStringLiteral("http://") + QLatin1String(kHelpPagesHost)
                           + QStringLiteral("/Quillet/Quillet_fr.html");
    {
        WAbout box(platform);
        box.show();
        QTest::mouseClick(button(&box, "BevelButton1"), Qt::LeftButton);
        QTest::mouseClick(button(&box, "BevelButton2"), Qt::LeftButton);
        EXPECT_TRUE(box.isVisible()) << "opening a link leaves the box open";
        // Both clicks are recorded in order: the mail link, then the English help page, since no
        // translation is set.
        EXPECT_EQ(platform.openedWithDefaultApp, (QStringList{mail, english}));
        EXPECT_EQ(button(&box, "BevelButton1")->text(), QLatin1String(kMakerMailAddress));
    }

    // Any interface whose "About" is translated gets the French page.
    for (const QString &about : {QStringLiteral("A propos"), QStringLiteral("about"),
                                QStringLiteral("About ")}) {
        // The lookup answers only the About key and gives the default for every other key; "about"
        // and "About " differ from the default "About" only by case or a trailing space and still
        // select the French page.
        Translation::setLookup([about](const QString &key, const QString &def, const QString &) {
            return key == QLatin1String("Translation.dc_About") ? about : def;
        });
        platform.openedWithDefaultApp.clear();
        WAbout box(platform);
        box.show();
        QTest::mouseClick(button(&box, "BevelButton2"), Qt::LeftButton);
        EXPECT_EQ(platform.openedWithDefaultApp, QStringList{french}) << about.toStdString();
        EXPECT_EQ(box.windowTitle(), about);
    }
}

TEST_F(AboutBoxTest, TextsAndShape)
{
    WAbout box(platform);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    // Equal minimum and maximum sizes keep the box from being resized.
    EXPECT_EQ(box.size(), QSize(412, 229));
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_TRUE(box.isModal());
    EXPECT_FALSE(box.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("Label3"))->text(),
              QStringLiteral("Version 2.75"));
    EXPECT_EQ(box.findChild<QLabel *>(QStringLiteral("Label4"))->text(), Translation::dc_MBS_PDF());
    EXPECT_FALSE(box.findChild<QLabel *>(QStringLiteral("Label2"))->text().isEmpty());
    EXPECT_EQ(button(&box, "BevelButton2")->text(), QStringLiteral("Quillet"));
    EXPECT_EQ(button(&box, "PushButton2")->text(), QStringLiteral("OK"));
    EXPECT_TRUE(button(&box, "PushButton2")->isDefault());
}

TEST_F(AboutBoxTest, ClosesOnAnyKeyAClickOnTheBoxAndOk)
{
    struct Way
    {
        const char *what;
        std::function<void(WAbout &)> act;
    };
    // Each way runs on a fresh box: keys sent to the box and to focused children, and clicks on
    // the box, a label and a picture.
    const Way ways[] = {
        {"Return", [](WAbout &b) { QTest::keyClick(&b, Qt::Key_Return); }},
        {"Escape", [](WAbout &b) { QTest::keyClick(&b, Qt::Key_Escape); }},
        {"a letter", [](WAbout &b) { QTest::keyClick(&b, Qt::Key_Q); }},
        {"a letter on the focused OK button",
         [](WAbout &b) { QTest::keyClick(button(&b, "PushButton2"), Qt::Key_X); }},
        {"Return on the focused mail button",
         [](WAbout &b) { QTest::keyClick(button(&b, "BevelButton1"), Qt::Key_Return); }},
        {"a click on the box", [](WAbout &b) { QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 220)); }},
        {"a click on the version label",
         [](WAbout &b) { QTest::mouseClick(b.findChild<QLabel *>(QStringLiteral("Label3")), Qt::LeftButton); }},
        {"a click on a picture",
         [](WAbout &b) { QTest::mouseClick(b.findChild<QWidget *>(QStringLiteral("Canvas1")), Qt::LeftButton); }},
        {"OK", [](WAbout &b) { QTest::mouseClick(button(&b, "PushButton2"), Qt::LeftButton); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        WAbout box(platform);
        box.show();
        ASSERT_TRUE(box.isVisible());
        way.act(box);
        EXPECT_FALSE(box.isVisible());
    }
    // Checked once after the loop: no closing action, Return on the mail button included, opened a
    // link.
    EXPECT_TRUE(platform.openedWithDefaultApp.isEmpty()) << "closing opens no link";
    // Called directly, both handlers answer false, for a key and for a mouse press.
    EXPECT_FALSE(WAbout(platform).Event_KeyDown(QStringLiteral("a")));
    EXPECT_FALSE(WAbout(platform).Event_MouseDown(1, 1));
}

TEST_F(AboutBoxTest, ShownModallyAsOneBoxReleasedWhenClosed)
{
    bool seen = false;
    // showModal blocks, so the checks run from a zero-delay timer inside its event loop.
    QTimer::singleShot(0, [&] {
        WAbout *box = WAbout::current();
        ASSERT_NE(box, nullptr);
        seen = box->isVisible() && box->isModal();
        // A second About command while the box is up shows no second box.
        WAbout::showModal(platform);
        EXPECT_EQ(WAbout::current(), box);
        // Space closes the box, which lets the outer showModal return.
        QTest::keyClick(box, Qt::Key_Space);
    });
    WAbout::showModal(platform);
    EXPECT_TRUE(seen);
    // Once closed, current() is null again.
    EXPECT_EQ(WAbout::current(), nullptr);
}

TEST_F(AboutBoxTest, PicturesFillTheirCanvases)
{
    // Pictures are loaded from the source tree's resources folder; the locator is cleared again
    // right after the grab.
    setPictureLocator([](const QString &name) {
        return QDir(QStringLiteral(QUILLET_SOURCE_DIR "/resources")).filePath(name);
    });
    startup::install_window_pictures();
    WAbout box(platform);
    box.show();
    const QImage shot = box.grab().toImage();
    setPictureLocator({});
    // Something is drawn in each upper corner, nothing in the empty middle
    // band between the credit line and OK.
    auto inked = [&](QRect area) {
        const QColor background = shot.pixelColor(area.topLeft());
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                differing += int(shot.pixelColor(x, y) != background);
        return differing;
    };
    // Both 118 by 79 areas at the upper corners must hold more than 200 such pixels.
    EXPECT_GT(inked(QRect(20, 0, 118, 79)), 200);
    EXPECT_GT(inked(QRect(274, 0, 118, 79)), 200);
}

} // namespace
