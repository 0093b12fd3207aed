// Choosing the system font for a menu font name, and the system font list.

#include "pdf/font_matching.h"
#include "tests/support/pdf_inspect.h"

#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Tests how a menu font name is matched to a system font, using fake font lists built from family
// name, full name and a style word that holds the weight above bit 20 and flag bits below it.
// FakeFontList stands in for the layer's font source and counts each request, so the tests can see
// when FindBestDynaPDFFontForFont reads the list and when its cache answers instead. The table of
// lists fixes which entry wins for each ordering case. Further tests check exact-name testing, the
// real system list and its style word, SetFont's choice of face, and the family list for the menu.
// Example: style(700, 2) is 700 << 20 = 734003200, with bit value 2 set.
std::int64_t style(int weight, int bits = 0)
{
    return (std::int64_t(weight) << 20) | bits;
}

// Fills only the family name, the full name and the style word; other fields keep their defaults,
// so the matching under test can depend only on these three.
DynaPDFSysFontMBS font(const char *family, const char *full, std::int64_t s)
{
    DynaPDFSysFontMBS f;
    f.FamilyName = QString::fromUtf8(family);
    f.FullName = QString::fromUtf8(full);
    f.Style = s;
    return f;
}

// Returns whatever the test put in fonts, and counts each call in asked, so a cached answer shows
// up as no increase.
class FakeFontList : public DynaPDFMBS
{
public:
    std::vector<DynaPDFSysFontMBS> fonts;
    int asked = 0;
    std::vector<DynaPDFSysFontMBS> GetSysFontInfos() override
    {
        ++asked;
        return fonts;
    }
};

struct MatchCase
{
    const char *name;
    const char *query;
    std::vector<DynaPDFSysFontMBS> fonts;
    // nullptr expects no match at all, while "" expects a match whose full name is the empty
    // string (see EmptyNameExactOnlyEmpty).
    const char *expectedFull; // nullptr: no match
};

void PrintTo(const MatchCase &c, std::ostream *os) { *os << c.name; }

class FontMatching : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(FontMatching, ChoosesAsTheOrderingRulesSay)
{
    const MatchCase &c = GetParam();
    FakeFontList pdf;
    pdf.fonts = c.fonts;
    FontMatchCache cache;
    // Each case gets a fresh cache, so earlier cases cannot answer for this list.
    const FontMatch found = FindBestDynaPDFFontForFont(pdf, QString::fromUtf8(c.query), cache);
    if (!c.expectedFull) {
        EXPECT_EQ(found, nullptr);
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->FullName, QString::fromUtf8(c.expectedFull));
    }
}

// Paired cases such as ItalicRegularGivesWayToPlainBold and PlainBoldGivesWayToItalicRegular
// expect the later entry of the two to win in both orders, so the choice depends on list order.
// Prefix matches look at family names only (FullNameNotUsedForPrefix), and exact matching ignores
// case.
INSTANTIATE_TEST_SUITE_P(
    Lists, FontMatching,
    ::testing::Values(
        MatchCase{"FullNameAndFamilyBothMatch", "Didot",
                  {font("Didot LT", "Didot LT", style(400)), font("Old", "Didot", style(700)),
                   font("Didot", "Didot Regular", style(400))},
                  "Didot Regular"},
        MatchCase{"FullNameMatchKeptOverLaterEqual", "Didot",
                  {font("Old", "Didot", style(400)), font("Didot", "Didot Book", style(400))},
                  "Didot"},
        MatchCase{"PrefixOnlyNotConsideredWhenExact", "Gill",
                  {font("Gill Sans", "Gill Sans", style(400)), font("Gill", "Gill Bold", style(700, 2))},
                  "Gill Bold"},
        MatchCase{"RegularWinsAnywhere", "Fam",
                  {font("Fam", "Fam Light", style(300)), font("Fam", "Fam Regular", style(400)),
                   font("Fam", "Fam Bold", style(700))},
                  "Fam Regular"},
        MatchCase{"RegularWinsFromLast", "Fam",
                  {font("Fam", "Fam Bold", style(700)), font("Fam", "Fam Light", style(300)),
                   font("Fam", "Fam Regular", style(400))},
                  "Fam Regular"},
        MatchCase{"ItalicRegularGivesWayToPlainBold", "F",
                  {font("F", "F Italic", style(400, 1)), font("F", "F Bold", style(700))}, "F Bold"},
        MatchCase{"PlainBoldGivesWayToItalicRegular", "F",
                  {font("F", "F Bold", style(700)), font("F", "F Italic", style(400, 1))}, "F Italic"},
        MatchCase{"OrderDependentChain", "F",
                  {font("F", "F Italic", style(400, 1)), font("F", "F Black", style(900)),
                   font("F", "F Book", style(400))},
                  "F Book"},
        MatchCase{"BoldBitGivesWay", "F",
                  {font("F", "F Semi", style(400, 2)), font("F", "F Medium", style(500))}, "F Medium"},
        MatchCase{"PrefixMatchesBestOfThem", "Nimbus",
                  {font("Arial", "Arial", style(400)), font("Nimbus Sans", "Nimbus Sans Bold", style(700, 2)),
                   font("Nimbus Roman", "Nimbus Roman", style(400)), font("Nimbus Mono", "Nimbus Mono", style(400))},
                  "Nimbus Roman"},
        MatchCase{"CaseIgnored", "liberation SANS",
                  {font("Liberation Sans", "Liberation Sans", style(400))}, "Liberation Sans"},
        MatchCase{"FullNameNotUsedForPrefix", "Sans",
                  {font("DejaVu", "Sans Thing", style(400))}, nullptr},
        MatchCase{"EmptyNameExactOnlyEmpty", "",
                  {font("A", "A", style(700)), font("", "", style(300))}, ""},
        MatchCase{"EmptyNamePicksBestOfAll", "",
                  {font("A", "A Bold", style(700)), font("B", "B Regular", style(400))}, "B Regular"},
        MatchCase{"NoList", "Arial", {}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The cache is keyed by the query name, not by the list object: after one request each for "Fam"
// and "Missing", a different, empty list still gets the same FontMatch back. A miss is cached as
// well, so asking for "Missing" again reads no list.
TEST(FontMatchingCache, SecondCallAnswersTheSameObjectWithoutAsking)
{
    FakeFontList pdf;
    pdf.fonts = {font("Fam", "Fam", style(400))};
    FontMatchCache cache;
    const FontMatch first = FindBestDynaPDFFontForFont(pdf, QStringLiteral("Fam"), cache);
    const FontMatch none = FindBestDynaPDFFontForFont(pdf, QStringLiteral("Missing"), cache);
    EXPECT_EQ(pdf.asked, 2);
    pdf.fonts.clear(); // a font removed meanwhile changes nothing
    FakeFontList other;
    EXPECT_EQ(FindBestDynaPDFFontForFont(other, QStringLiteral("Fam"), cache), first);
    EXPECT_EQ(FindBestDynaPDFFontForFont(pdf, QStringLiteral("Missing"), cache), nullptr);
    EXPECT_EQ(pdf.asked + other.asked, 2);
    EXPECT_EQ(none, nullptr);
    // The run-wide cache is one object.
    EXPECT_EQ(&RunFontMatchCache(), &RunFontMatchCache());
}

// No cache here: each of the three calls on pdf reads its list, giving asked == 3. The family or
// the full name must match whole, ignoring case, so the prefix "Liberation" fails.
TEST(FontMatchingTest, ExactNamesOnly)
{
    FakeFontList pdf;
    pdf.fonts = {font("Liberation Sans", "Liberation Sans Bold", style(700, 2))};
    EXPECT_TRUE(TestDynaPDFFontForFont(pdf, QStringLiteral("liberation sans")));
    EXPECT_TRUE(TestDynaPDFFontForFont(pdf, QStringLiteral("Liberation Sans Bold")));
    EXPECT_FALSE(TestDynaPDFFontForFont(pdf, QStringLiteral("Liberation")));
    FakeFontList empty;
    EXPECT_FALSE(TestDynaPDFFontForFont(empty, QStringLiteral("Liberation Sans")));
    EXPECT_EQ(pdf.asked, 3);
}

// Uses the real system list, not a fake. Entries must be ordered by family name ignoring case, and
// Liberation Sans must offer regular, bold-without-italic and italic faces. This test takes bit 1
// as italic and bit 2 as bold.
TEST(SystemFonts, ListIsSortedWithReadableStyleWords)
{
    DynaPDFMBS pdf;
    const auto fonts = pdf.GetSysFontInfos();
    ASSERT_FALSE(fonts.empty());
    bool regular = false, bold = false, italic = false;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        const auto &f = fonts[i];
        EXPECT_FALSE(f.FamilyName.isEmpty());
        EXPECT_FALSE(f.FullName.isEmpty());
        EXPECT_FALSE(f.FilePath.endsWith(QStringLiteral(".pfb"))) << "Type 1 cannot be embedded";
        if (i > 0) {
            EXPECT_LE(fonts[i - 1].FamilyName.compare(f.FamilyName, Qt::CaseInsensitive), 0);
        }
        if (f.FamilyName == QStringLiteral("Liberation Sans")) {
            const int w = DynaPDFMBS::WeightFromStyle(f.Style);
            regular |= w == 400 && !(f.Style & 3);
            bold |= w == 700 && (f.Style & 2) && !(f.Style & 1);
            italic |= w == 400 && (f.Style & 1);
        }
    }
    EXPECT_TRUE(regular && bold && italic);
    EXPECT_EQ(pdf.GetSysFontInfos().size(), fonts.size());
    // The style word round trip.
    EXPECT_EQ(DynaPDFMBS::WeightFromStyle(DynaPDFMBS::MakeStyle(300, true)), 300);
    // A weight of 700 sets the bold bit (2) and, with italic false, leaves bit 1 clear.
    EXPECT_EQ(DynaPDFMBS::MakeStyle(700, false) & 3, 2);
    // Shifting 0x19000000 right by 20 gives 0x190, which is 400.
    EXPECT_EQ(DynaPDFMBS::WeightFromStyle(0x19000000), 400);
}

} // namespace

namespace {

// Widths stand in for the chosen face: condensed must be more than 5% narrower than regular, and
// bold more than 3% wider.
TEST(SystemFonts, SetFontTakesTheFaceNearestToTheStyleWord)
{
    // DejaVu Serif lists its condensed faces under the same family name.
    // The condensed DejaVu faces (Debian package fonts-dejavu-extra).
    QUILLET_NEED_FONT(QStringLiteral("DejaVu Serif Condensed Bold"));
    DynaPDFMBS pdf;
    const QString text = QStringLiteral("Numéro 1234");
    ASSERT_GE(pdf.SetFont(QStringLiteral("dejavu serif"), DynaPDFMBS::MakeStyle(400, false), 20, true, 2), 0);
    const double regular = pdf.GetTextWidth(text);
    // The third argument 4 is expected to select the condensed face of the same family.
    ASSERT_GE(pdf.SetFont(QStringLiteral("DejaVu Serif"), DynaPDFMBS::MakeStyle(400, false, 4), 20, true, 2), 0);
    const double condensed = pdf.GetTextWidth(text);
    ASSERT_GE(pdf.SetFont(QStringLiteral("DejaVu Serif"), DynaPDFMBS::MakeStyle(700, false), 20, true, 2), 0);
    const double bold = pdf.GetTextWidth(text);
    ASSERT_GE(pdf.SetFont(QStringLiteral("DejaVu Serif"), 2, 20, true, 2), 0); // bold bit, no weight
    // The bold bit alone must choose the very face that weight 700 chose, so the widths are
    // exactly equal.
    EXPECT_DOUBLE_EQ(pdf.GetTextWidth(text), bold);
    EXPECT_LT(condensed, regular * 0.95);
    EXPECT_GT(bold, regular * 1.03);
    // A full name finds its face as well.
    ASSERT_GE(pdf.SetFont(QStringLiteral("DejaVu Serif Condensed Bold"), 0, 20, true, 2), 0);
    // The full name selects the condensed bold face, which must be narrower than the regular-width
    // bold.
    EXPECT_LT(pdf.GetTextWidth(text), bold);
}

} // namespace

namespace {

// The font menu's rows: each family once, sorted without regard to case,
// every one taken as it is by the matching.
TEST(FontFamilies, EachFamilyOnceSortedAndEachOneMatches)
{
    FakeFontList pdf;
    // "Nimbus Sans" and "nimbus sans" differ only in case and must become one row, leaving three
    // families from five faces.
    pdf.fonts = {font("Nimbus Sans", "Nimbus Sans Bold", style(700, 2)),
                 font("DejaVu Sans", "DejaVu Sans", style(400)),
                 font("nimbus sans", "Nimbus Sans Regular", style(400)),
                 font("C059", "C059 Roman", style(400)),
                 font("DejaVu Sans", "DejaVu Sans Bold", style(700, 2))};
    const QStringList families = SystemFontFamilies(pdf);
    ASSERT_EQ(families.size(), 3);
    EXPECT_EQ(families[0], QStringLiteral("C059"));
    EXPECT_EQ(families[1], QStringLiteral("DejaVu Sans"));
    // Only the lowercased name is checked, because either spelling may be kept.
    EXPECT_EQ(families[2].toLower(), QStringLiteral("nimbus sans"));
    for (const QString &family : families) {
        FontMatchCache cache;
        // Each row is fed back through matching, which must return a face of that same family,
        // ignoring case.
        const FontMatch found = FindBestDynaPDFFontForFont(pdf, family, cache);
        ASSERT_TRUE(found) << qPrintable(family);
        EXPECT_EQ(found->FamilyName.compare(family, Qt::CaseInsensitive), 0);
    }
    // An empty font list gives an empty family list.
    EXPECT_TRUE(SystemFontFamilies(*std::make_unique<FakeFontList>()).isEmpty());
}

} // namespace
