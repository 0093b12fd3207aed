/*
 * Tests that every interface text of Translation reads through a replaceable lookup hook. The hook
 * receives the key "Translation." plus the text's name, the built-in English default and a
 * language string. Each test installs its own lambda with Translation::setLookup, and the fixture
 * clears it again afterwards. Together the tests pin the declaration order of
 * Translation::entries() and the exact default strings, including spaces and line breaks. They
 * also check that every read calls the hook again, and that defaultLookup and unknown names behave
 * as shown.
 */
#include "core/translation.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace quillet;

namespace {

// Pairs a text's name with its expected default; the table is compared by position against
// Translation::entries(), not looked up by name.
struct Expected
{
    const char *name;
    // Kept as UTF-8 bytes and converted with QString::fromUtf8, so non-ASCII characters such as
    // "°" compare as the same QString the class returns.
    const char *text;
};

// Every interface text with its English default, in declaration order.
const Expected kExpected[] = {
    {"dc_title_window", "Quillet : Digital stamp for pdf files"},
    {"dc_stamp_data", "Stamp data :"},
    {"dc_doc_number", "Document number:"},
    {"dc_number_example", "(1 or 2.3 or 4-5\nor A or 2.a or A-a)"},
    {"dc_font_size", "Font size :"},
    {"dc_line_1", "Line 1 :"},
    {"dc_line_2", "Line 2 :"},
    {"dc_line_3", "Line 3 :"},
    {"dc_line_4", "Line 4 :"},
    {"dc_line_5", "Line 5 :"},
    {"dc_line_6", "Line 6 :"},
    {"dc_destination", "Destination"},
    {"dc_circles", "Circles :"},
    {"dc_black", "Black"},
    {"dc_red", "Red"},
    {"dc_green", "Green"},
    {"dc_blue", "Blue"},
    {"dc_grey", "Grey"},
    {"dc_left", "Left"},
    {"dc_center", "Center"},
    {"dc_right", "Right"},
    {"dc_allPages", "All pages"},
    {"dc_and_incrementing", "and incrementing"},
    {"dc_instructions", "Fill in the data,\nSelect the options of type, transparency, color and position,\nChoose the destination of the numbered pdf\nThen drop the pdf file(s) to be numbered on this window,\nAnd view the list of stamped pieces (Edit menu -> List of pieces),\nList that you can select and copy (in whole or in part)."},
    {"dc_help_destination", "Click to change the destination folder for numbered pdf files"},
    {"dc_help_folder", "Destination folder for numbered pdf files"},
    {"dc_help_onlyPages", "Apply the stamp on the pages opposite, otherwise only on the first page."},
    {"dc_help_data_onlyPages", "Specify the pages of the document to be stamped, for example 2-5-6-10.\nIf you want to decompose into several single pieces, enter code #d."},
    {"dc_help_allPages", "Apply the stamp on all pages of the document, otherwise only on the first page"},
    {"dc_help_andIncrementing", "increment the number on the pages of the document, otherwise, same number on all pages"},
    {"dc_help_littleCircle", "Little circle"},
    {"dc_help_bigCircle", "Big circle"},
    {"dc_help_chooseStamp", "Choose the kind of stamp to use"},
    {"dc_circle", "Circle :"},
    {"dc_text_under_stamp", "This text allows you to see the effects of the option of transparent or not circles"},
    {"dc_alert_firstUse", "On first use, if drag-and-drop does not work, quit Quillet and then restart it!"},
    {"dc_MBS_PDF", "uses QPDF, HarfBuzz and Fontconfig for PDF"},
    {"dc_About", "About"},
    {"dc_OK", "OK"},
    {"dc_File", "File"},
    {"dc_Quit", "Quit"},
    {"dc_Edit", "Edit"},
    {"dc_Cut", "Cut"},
    {"dc_Copy", "Copy"},
    {"dc_Paste", "Paste"},
    {"dc_Delete", "Delete"},
    {"dc_About_M", "About..."},
    {"dc_msg_pdfFilesCreated", "Pdf file(s) created : "},
    {"dc_Piece_spc", "Piece "},
    {"dc_to", "to"},
    {"dc_cue_meOtherLLP", "MARTIN & ASSOCIATES LLP"},
    {"dc_cue_AssociatedLawyers", "Associated Lawyers"},
    {"dc_cue_mail", "Mail : contact@example.com"},
    {"dc_Undo", "Undo"},
    {"dc_select_folder", "Select a folder"},
    {"dc_not_same_folder", "Only works if the files to be numbered are not in the destination folder!"},
    {"dc_prefs_unable", "Unable to save preferences!"},
    {"dc_error", "Error : "},
    {"dc_File_names", "File names :"},
    {"dc_help_inc_Options", "To choose the incrementing options"},
    {"dc_inc_Options", "Incrementing options"},
    {"dc_inc_options_text1", "This option only affects the incrementation of composed numbers."},
    {"dc_inc_options_text2", "And only for the proposed number for the next document after stamping a document."},
    {"dc_increment_2P", "Increment :"},
    {"dc_always_first_member", "Always the first member"},
    {"dc_always_second_member", "Always the second member"},
    {"dc_automatic", "Automatic"},
    {"dc_result_2P", "Result :"},
    {"dc_explain_auto1", "* The result with \"Automatic\" option depends of many parameters :"},
    {"dc_explain_auto2", "If you stamp a document with many pages and the \"All pages\" and \"and incrementing\" options on, the new number will be like \"Always the first member\".\nIn all other cases, it will be like \"Always the second member\"."},
    {"dc_explain_result3", "B-x -> B-(x+1+nb pages stamped)"},
    {"dc_chooseAnotherFolder", "Choose another folder!"},
    {"dc_list_copied", "List of stamped pieces copied to the clipboard."},
    {"dc_with_frame", "with frame"},
    {"dc_help_add", "To add text before and after the name of the stamped files"},
    {"dc_reset_list", "Reset list..."},
    {"dc_MsgRAZList", "Clear the list of stamped pieces?\nThis command does not delete the pieces but only the list of stamped pieces, list copied to the clipboard after each new stamping.\nIt is cleared when you exit the program."},
    {"dc_null_Size", "Font size cannot be null!"},
    {"dc_list_pieces", "List of pieces"},
    {"dc_stamp_pdf_file", "Stamp pdf file(s)..."},
    {"dc_LoadStampData", "Load stamp data..."},
    {"dc_SaveStampData", "Save stamp data..."},
    {"dc_defautfilename", "Untitled"},
    {"dc_Up", "En haut"},
    {"dc_Below", "Below"},
    {"dc_newVersion", "A new version of Quillet is available."},
    {"dc_options_Num_Pages", "Page numbering options"},
    {"dc_options_2P", "Options :"},
    {"dc_examples_2P", "Examples :"},
    {"dc_page_stamped_2P", "Stamped pages :"},
    {"dc_option1", "Simple list"},
    {"dc_example1", "1-4-6-7-10"},
    {"dc_result1", "1, 4, 6, 7, 10"},
    {"dc_option2", "Interval"},
    {"dc_example2", "2>10"},
    {"dc_result2", "2, 3, 4, 5, 6, 7, 8, 9, 10"},
    {"dc_option3", "Increment"},
    {"dc_example3", "2+3/15"},
    {"dc_result3", "2, 5, 8, 11, 14"},
    {"dc_example4", "2+3"},
    {"dc_result4", "2, 5, 8, 11, 14, 17, etc..."},
    {"dc_option5", "Combined"},
    {"dc_example5", "1-3>7-10+5/30-31"},
    {"dc_result5", "1, 3, 4, 5, 6, 7, 10, 15, 20, 25, 30, 31"},
    {"dc_Font", "Font :"},
    {"dc_open_tampfiles", "Display stamped pdf"},
    {"dc_font_impossible", "This font can not be used."},
    {"dc_kind_stamp", "Kind of stamp :"},
    {"dc_click_show_hide_prefs", "Click to show or hide prefs"},
    {"dc_show_hide_settings", "Show / Hide Settings"},
    {"dc_files_to_stamp", "Files to stamp"},
    {"dc_ordo_list", "Ordering the list"},
    {"dc_stamp_option", "Stamp option:"},
    {"dc_remove_the", "Remove the"},
    {"dc_first_chara", "first characters"},
    {"dc_Stamp", "Stamp"},
    {"dc_file_name0", "File name composition"},
    {"dc_file_name1", "The file names of stamped pdf can be configured according to the following rules if the checkbox is enabled."},
    {"dc_file_name2", "The file names of stamped pdf will contain EXACTLY the text entered by the user, paying attention to the characters forbidden by your computer's OS, often / and or :, and to the total length of the text, in which the stamp number, with code #x, and the name of the original file, with code #f, can be inserted."},
    {"dc_file_name3", "For example, if you specify \"Piece n°#x - #f\", the stamped file names will look like \"Piece n°1 - original_file_name\"."},
    {"dc_file_name4", "If the checkbox is not activated, the name of the stamped file will be the same as that of the original file.\nIn this case, the original files must not be in the destination folder."},
    {"dc_Pieces_spc", "Pieces "},
    {"dc_option6", "And if you want to decompose the file with many pieces into several single pieces, add #d in the list."},
};

class TranslationTest : public ::testing::Test
{
protected:
    // The tests' lambdas capture locals by reference, so clearing the hook after each test keeps a
    // later test from calling a lambda whose captured variables no longer exist.
    void TearDown() override { Translation::setLookup({}); }
};

TEST_F(TranslationTest, EveryConstantReadsItsDefaultUnderItsKey)
{
    QStringList keys;
    // This recording hook returns the default unchanged, so each read yields the English text
    // while the captured key shows how the name was turned into a lookup key.
    Translation::setLookup([&](const QString &key, const QString &def, const QString &lang) {
        keys << key;
        // Translation::text passes no language here, so the hook must see an empty language
        // string.
        EXPECT_TRUE(lang.isEmpty());
        return def;
    });
    const auto entries = Translation::entries();
    // The sizes are checked with ASSERT first, so the indexed loop below stops before reading past
    // the end of kExpected when entries() is longer.
    ASSERT_EQ(entries.size(), std::size(kExpected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Tags every failure inside this iteration with the entry's name, which otherwise would
        // show only as an index.
        SCOPED_TRACE(kExpected[i].name);
        // Order is checked entry by entry, so a text inserted mid-declaration shifts every later
        // name and fails from that point on.
        EXPECT_STREQ(entries[i].name, kExpected[i].name);
        // Cleared before each read so that the count below reflects only this one call of text().
        keys.clear();
        // Reads by name through text(), which must route through the hook and come back with the
        // default the hook returned.
        EXPECT_EQ(Translation::text(QString::fromLatin1(kExpected[i].name)),
                  QString::fromUtf8(kExpected[i].text));
        // Exactly one hook call per read; two would mean a duplicate lookup, and zero would mean
        // the text bypasses the hook.
        ASSERT_EQ(keys.size(), 1);
        // For example, the name "dc_OK" must produce the key "Translation.dc_OK".
        EXPECT_EQ(keys.first(), QStringLiteral("Translation.") + QLatin1String(kExpected[i].name));
    }
}

// Trailing spaces and embedded line breaks belong to the texts, because callers append numbers or
// other text directly to them.
TEST_F(TranslationTest, DefaultsKeepTheirSpacesAndLineBreaks)
{
    EXPECT_EQ(Translation::dc_Piece_spc(), QStringLiteral("Piece "));
    EXPECT_EQ(Translation::dc_Pieces_spc(), QStringLiteral("Pieces "));
    EXPECT_EQ(Translation::dc_error(), QStringLiteral("Error : "));
    EXPECT_EQ(Translation::dc_msg_pdfFilesCreated(), QStringLiteral("Pdf file(s) created : "));
    EXPECT_EQ(Translation::dc_to(), QStringLiteral("to"));
    // The default is pinned exactly as the class stores it.
    EXPECT_EQ(Translation::dc_Up(), QStringLiteral("En haut"));
    EXPECT_EQ(Translation::dc_Below(), QStringLiteral("Below"));
    EXPECT_EQ(Translation::dc_About(), QStringLiteral("About"));
    // Six lines joined by five '\n', with none at the end, so no empty last line appears in the
    // window.
    EXPECT_EQ(Translation::dc_instructions().count(u'\n'), 5);
    EXPECT_FALSE(Translation::dc_instructions().endsWith(u'\n'));
    EXPECT_EQ(Translation::dc_explain_auto2().count(u'\n'), 1);
    EXPECT_EQ(Translation::dc_MsgRAZList().count(u'\n'), 2);
    EXPECT_EQ(Translation::dc_file_name4().count(u'\n'), 1);
    // "n°" occurs twice in this text: once in the pattern the user types and once in the resulting
    // file name.
    EXPECT_EQ(Translation::dc_file_name3().count(QStringLiteral("n°")), 2);
    // Worked example: "Piece " + "n°" gives "Piece n°", so the space in the default is what
    // separates the two words.
    EXPECT_EQ(Translation::dc_Piece_spc() + QStringLiteral("n°"), QStringLiteral("Piece n°"));
}

// The credit text must name the PDF libraries QPDF and HarfBuzz.
TEST_F(TranslationTest, CreditNamesTheLibrariesReallyUsed)
{
    const QString credit = Translation::dc_MBS_PDF();
    EXPECT_TRUE(credit.contains(QStringLiteral("QPDF")));
    EXPECT_TRUE(credit.contains(QStringLiteral("HarfBuzz")));
    // One further library name must be absent from the credit.
    EXPECT_FALSE(credit.contains(QStringLiteral("DynaPDF")));
}

TEST_F(TranslationTest, ATranslationTakesThePlaceOfTheDefaultAtEveryRead)
{
    // Counts every hook invocation across all three reads below.
    int calls = 0;
    Translation::setLookup([&](const QString &key, const QString &def, const QString &) {
        ++calls;
        // Only the key for dc_Up is translated; every other key falls back to the default the hook
        // receives.
        return key == QLatin1String("Translation.dc_Up") ? QStringLiteral("Up") : def;
    });
    EXPECT_EQ(Translation::dc_Up(), QStringLiteral("Up"));
    // The dc_Below read gets its default back, showing that one translation does not leak into
    // other texts.
    EXPECT_EQ(Translation::dc_Below(), QStringLiteral("Below"));
    // This third read's result is unused; it exists only to show that the hook runs again instead
    // of a stored value being returned.
    Translation::dc_Up();
    EXPECT_EQ(calls, 3); // nothing is cached
}

TEST_F(TranslationTest, DefaultLookupServesTheDefaultWithoutATranslation)
{
    // Given an empty language, defaultLookup returns the default it was passed, here "Quit" for
    // "Translation.dc_Quit".
    EXPECT_EQ(Translation::defaultLookup(QStringLiteral("Translation.dc_Quit"),
                                         QStringLiteral("Quit"), QString()),
              QStringLiteral("Quit"));
    // A name that matches no entry reads as an empty QString, not as any default and not as the
    // name itself.
    EXPECT_EQ(Translation::text(QStringLiteral("dc_no_such_text")), QString());
}

} // namespace
