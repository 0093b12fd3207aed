// A seal with one long line on its ring: what a change to a field draws
// again, and that the picture kept between paints is the one a fresh paint
// gives, byte for byte.

#include "main_window_test_fixture.h"

#include "ui/main_window/preview_font_metrics.h"
#include "ui/main_window/stamp_preview_layout.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <functional>

using namespace quillet;

namespace {

class SealRingTest : public MainWindowTest
{
protected:
    // A seal whose line 1 holds `length` characters: the ring goes round
    // many times; line 2 is short, the number "12".
    void longRing(qsizetype length)
    {
        openWindow();
        settings().stamp_kind = 2;
        window->updateTF();
        window->PopupMenuFont->setCurrentIndex(
            window->PopupMenuFont->findText(QStringLiteral("DejaVu Sans")));
        window->DataTF(0)->setText(QStringLiteral("12"));
        const QString sentence = QStringLiteral("Tribunal de commerce de Paris – É ");
        QString line;
        while (line.size() < length)
            line += sentence;
        line.truncate(length);
        window->DataTF(1)->setText(line);
        window->DataTF(2)->setText(QStringLiteral("Affaire n° 12"));
    }

    // The preview painted as a screen of that pixel ratio would paint it.
    QImage paint(double ratio)
    {
        QImage image(window->Canvas1->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        window->Canvas1->render(&image);
        return image;
    }

    std::int64_t drawn() const { return window->previewRingCharactersDrawn(); }
};

// Pixels that are not white: the ring and the rest of the stamp.
int ink(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) != qRgb(255, 255, 255);
    return n;
}

} // namespace

// A keystroke in the number field, or in a line the seal does not show,
// draws no character of the ring again while its circle stays; anything
// the ring's pixels depend on draws it again.
TEST_F(SealRingTest, AChangeDrawsTheRingAgainOnlyWhenItsPixelsDependOnIt)
{
    longRing(20000);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Canvas1->repaint();
    const std::int64_t first = drawn();
    ASSERT_GT(first, 20000 / 2) << "the ring goes round the canvas many times";

    struct Case
    {
        const char *what;
        std::function<void()> change;
        bool drawsAgain;
    };
    const std::function<void()> noChange = [] {};
    const Case cases[] = {
        // Up to three digits the number is narrower than the centre block.
        {"a digit in the number field",
         [&] { QTest::keyClick(window->DataTF(0), Qt::Key_3); }, false},
        {"the digit taken back",
         [&] { QTest::keyClick(window->DataTF(0), Qt::Key_Backspace); }, false},
        {"another digit", [&] { QTest::keyClick(window->DataTF(0), Qt::Key_7); }, false},
        {"line 6, not in the seal", [&] { window->DataTF(6)->setText(QStringLiteral("x")); },
         false},
        {"painted again", noChange, false},
        {"line 1's text", [&] { QTest::keyClick(window->DataTF(1), Qt::Key_Q); }, true},
        {"line 2's text", [&] { QTest::keyClick(window->DataTF(2), Qt::Key_Q); }, true},
        {"line 1's size", [&] { window->SizeTF(1)->setText(QStringLiteral("13")); }, true},
        {"the colour", [&] { window->SegmentedControl1_Action(1); }, true},
        {"the angle", [&] { window->TextField4->setText(QStringLiteral("10")); }, true},
        {"the position", [&] { window->SegmentedControl2_Action(0); }, true},
        {"the font",
         [&] {
             window->PopupMenuFont->setCurrentIndex(
                 window->PopupMenuFont->findText(QStringLiteral("DejaVu Sans Mono")));
         },
         true},
        // A number wider than the centre block widens the ring.
        {"a number that widens the ring",
         [&] { window->DataTF(0)->setText(QStringLiteral("12345678901234567890")); }, true},
        {"the canvas's size",
         [&] { window->Canvas1->resize(window->Canvas1->size() + QSize(0, 8)); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t before = drawn();
        c.change();
        window->Canvas1->repaint();
        if (c.drawsAgain)
            EXPECT_GT(drawn(), before);
        else
            EXPECT_EQ(drawn(), before);
    }
}

// What is kept is what a fresh paint draws: after a digit typed into the
// number field, the picture that kept its ring is the one drawn anew.
TEST_F(SealRingTest, TheKeptRingIsTheFreshOneByteForByte)
{
    longRing(6000);
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        settings().color_index = 0;
        window->SegmentedControl1_Action(0);
        paint(ratio);
        const std::int64_t before = drawn();
        ASSERT_GT(before, 0);
        QTest::keyClick(window->DataTF(0), Qt::Key_3);
        const QImage kept = paint(ratio);
        EXPECT_EQ(drawn(), before) << "the ring is drawn again";

        // Another colour painted, then the first again: nothing of it kept.
        window->SegmentedControl1_Action(1);
        paint(ratio);
        window->SegmentedControl1_Action(0);
        const std::int64_t again = drawn();
        const QImage fresh = paint(ratio);
        EXPECT_GT(drawn(), again) << "the ring is drawn anew";

        ASSERT_EQ(kept.size(), window->Canvas1->size() * ratio);
        EXPECT_TRUE(kept == fresh);
        EXPECT_GT(ink(fresh), 4000 * ratio * ratio);
        QTest::keyClick(window->DataTF(0), Qt::Key_Backspace);
    }
}

// A ring line that did not change is taken over from the last layout as it
// was placed; one that changed is placed anew.
TEST(SealRingLayout, AnUnchangedRingLineIsTakenOverAsItWasPlaced)
{
    const PreviewFontMetrics metrics(QStringLiteral("DejaVu Sans"));
    PreviewTexts t;
    t.number = QStringLiteral("12");
    t.lines[1] = QStringLiteral("Tribunal de commerce de Paris, ").repeated(20);
    t.lines[2] = QStringLiteral("Affaire n° 12");
    t.sizes = {20, 14, 12, 12, 10, 10, 10};
    const PreviewOptions o;
    const auto same = [](const PreviewLayout &a, const PreviewLayout &b) {
        if (a.shapes.size() != b.shapes.size() || a.arcBegin != b.arcBegin)
            return false;
        for (std::size_t i = 0; i < a.shapes.size(); ++i) {
            const PreviewShape &x = a.shapes[i];
            const PreviewShape &y = b.shapes[i];
            if (x.kind != y.kind || x.text != y.text || x.x != y.x || x.y != y.y
                || x.rotation != y.rotation || x.width != y.width || x.size != y.size)
                return false;
        }
        return true;
    };

    for (const char *number : {"13", "12345678901234567890"}) {
        SCOPED_TRACE(number);
        PreviewLayout previous = layoutKind2(t, o, metrics);
        PreviewTexts now = t;
        now.number = QString::fromLatin1(number);
        const PreviewLayout taken = layoutKind2(now, o, metrics, &previous);
        EXPECT_TRUE(same(taken, layoutKind2(now, o, metrics)));
        EXPECT_EQ(taken.arcs[0].count, std::size_t(t.lines[1].size()));
    }
    PreviewLayout previous = layoutKind2(t, o, metrics);
    PreviewTexts now = t;
    now.lines[2] = QStringLiteral("Affaire n° 13");
    EXPECT_TRUE(same(layoutKind2(now, o, metrics, &previous), layoutKind2(now, o, metrics)));
}
