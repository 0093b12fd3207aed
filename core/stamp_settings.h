#pragma once

#include <QString>

#include <cstdint>

namespace quillet {

// A colour as &h00RRGGBB: red in bits 16-23, green 8-15, blue 0-7.
using Colour = std::uint32_t;

constexpr int colourRed(Colour c) { return int((c >> 16) & 0xFF); }
constexpr int colourGreen(Colour c) { return int((c >> 8) & 0xFF); }
constexpr int colourBlue(Colour c) { return int(c & 0xFF); }
constexpr Colour makeColour(int r, int g, int b)
{
    return (Colour(r & 0xFF) << 16) | (Colour(g & 0xFF) << 8) | Colour(b & 0xFF);
}

// The one set of stamp settings of the run. The member initialisers are the
// start values; the main window's opening then sets the name fields.
struct StampSettings
{
    std::int64_t stamp_kind = 1;        // 1: number in a circle over lines; other: round seal
    Colour stamp_color = 0;             // black
    std::int64_t color_index = 0;       // 0 black, 1 red, 2 green, 3 blue, 4 grey, 5 chosen
    std::int64_t pos_H = 0;             // -2 left ... 0 centre ... 2 right
    std::int64_t pos_V = 0;             // 0 top, 1 bottom
    std::int64_t delta_Y = 0;           // points from the top or bottom edge; not stored
    double stamp_angle = 0.0;           // degrees
    QString font_name = QStringLiteral("Arial");
    QString font_pdf = QStringLiteral("Arial"); // not stored
    std::int64_t font_style = 0;                // not stored
    bool fl_frame = false;
    bool fl_cadre_tr = true;
    bool fl_gd_rond = true;
    bool fl_petit_rond = false;
    bool fl_all_pages = false;
    bool fl_increment = false;
    bool fl_add = true;
    bool fl_display_stampedPDF = true;
    QString dest_folder;                // empty: no destination chosen
    QString name_template;
    QString name_prefix;
    QString name_suffix;
    QString sep_name;
    std::int64_t inc_option = 0;        // 0 first member, 1 automatic, 2 second member
};

// The program-wide values beside the settings. They live for the whole run;
// handlers read and write them by name on the user-interface thread.
struct ProgramValues
{
    quillet::StampSettings StampSettings;

    // Worked out while the user types the document number.
    bool fl_sub_number = false;
    QString sep_sub_number;
    // Index of the widest kind-1 line, as the last preview paint left it.
    std::int64_t idx_line_max = 0;

    // Values of the stamping run.
    bool fl_split_pieces = false;
    // Left at 0: Rotate_Point returns its point to the drawing instead.
    double rot_X = 0.0;
    double rot_Y = 0.0;

    // Kept from start-up to the end.
    QString list_of_pieces;
};

// The process-wide values, with their start values until first written.
ProgramValues &programValues();

// Puts every value back to its start value (for tests and a fresh start).
void resetProgramValues();

} // namespace quillet
