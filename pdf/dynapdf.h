#pragma once

#include "core/atomic_file.h"
#include "core/stamp_settings.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillet {

// One font of the system font list, as the PDF layer knows it.
struct DynaPDFSysFontMBS
{
    QString FamilyName;
    QString FullName;
    // The style word: weight and style bits packed into one integer; see
    // DynaPDFMBS::WeightFromStyle for the layout.
    std::int64_t Style = 0;
    QString FilePath;   // the font file (for the layer's own use)
    int FaceIndex = 0;  // face within a collection file
};

// An affine matrix in the PDF convention.
struct DynaPDFMatrixMBS
{
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, x = 0.0, y = 0.0;

    // (px, py) becomes (a*px + c*py + x, b*px + d*py + y).
    void Transform(double &px, double &py) const;
};

// The program's PDF document: a source PDF imported whole, stamped page by
// page, written to a new file. Units are points, y up.
//
// The drawing and measuring operations are virtual so that tests can record
// what the stamp drawing asks for.
//
// Failures: operations returning bool answer false, those returning int a
// negative value; the reason goes to the error callback and GetErrorMessage.
// No exception leaves this class. A NaN or infinite number (or one beyond
// 1e9) handed to any operation is refused the same way and never reaches the
// file.
//
// Text measures (all for the font and size last given to SetFont, in points):
//   GetTextWidth(text)      the advance of the shaped text (HarfBuzz, default
//                           features), exactly the distance WriteAngleText
//                           moves along the baseline;
//   GetTextHeight(0, text)  the font's full height at the size: ascent plus
//                           the depth of the descent, positive, whatever
//                           the text;
//   GetDescent()            the depth of the font's descent at the size:
//                           POSITIVE, the distance below the baseline (for
//                           example 0.212 * size for Liberation Sans).
// The stamp layouts use both as reported: a circle of radius GetTextHeight
// holds the number with its baseline (r - descent) / 2 below the centre, as
// the preview sets it, and frames and seal rings then clear the descenders.
// Ascent and descent are HarfBuzz's horizontal font extents
// (hb_font_get_h_extents): the OS/2 sTypoAscender/sTypoDescender when the
// font sets the USE_TYPO_METRICS flag, otherwise the hhea ascender/descender.
// The preview measures with quillet::MeasureFont (pdf/font_metrics.h), which
// reads the same values.
//
// Coordinates: with SetUseVisibleCoords(true), every page coordinate and size
// is that of the page as a viewer displays it: origin at the lower left of
// the visible box (CropBox within MediaBox), the page's /Rotate applied, y up.
// Without it, the origin is the MediaBox's lower left and /Rotate is ignored.
//
// Callbacks: errors reach Event_Error with type ErrorTypeError, warnings
// (a damaged file repaired, a page content that cannot be read) with type
// ErrorTypeWarning; answering -1 to a warning stops the operation, which then
// fails. The callbacks run on the calling thread, inside the operation.
class DynaPDFMBS
{
public:
    DynaPDFMBS();
    virtual ~DynaPDFMBS();
    DynaPDFMBS(const DynaPDFMBS &) = delete;
    DynaPDFMBS &operator=(const DynaPDFMBS &) = delete;

    // The type bits of Event_Error.
    static constexpr int ErrorTypeWarning = 0x2000000;
    static constexpr int ErrorTypeError = 0x4000000;
    // The codes of Event_Error.
    enum ErrorCode {
        ErrFileOpen = 1,       // a file cannot be opened or read
        ErrPassword = 2,       // the source needs a password
        ErrDamaged = 3,        // the source is damaged (warning: repaired)
        ErrFontNotFound = 4,   // no font of that name, none given in its place
        ErrNumber = 5,         // a NaN, infinite or out-of-range number
        ErrWrite = 6,          // the output cannot be written
        ErrState = 7,          // an operation out of order (no document, no page)
        ErrArgument = 8,       // a page number or mode out of range
        ErrPdf = 9,            // any other failure of the PDF engine
    };
    // The SetImportFlags value the program passes: every import flag
    // (0x0FFFFFFE) with the top bit 0x80000000 added. The layer keeps all of
    // the source whatever the flags.
    static constexpr std::int64_t ImportFlagsAll = 0x8FFFFFFE;
    // SetDocInfo keys.
    enum DocInfoKey { DiAuthor = 0, DiCreator = 1, DiKeywords = 2, DiProducer = 3,
                      DiSubject = 4, DiTitle = 5 };

    // --- document ---------------------------------------------------------
    // Starts a document that CloseFile writes to file. Nothing appears at
    // that path before CloseFile succeeds. False when the file's folder does
    // not exist or the path is a folder; the reason is in GetErrorMessage
    // only (no callback: the caller shows it). Drops any unwritten document.
    virtual bool CreateNewPDF(const QString &file);
    QString GetErrorMessage() const;

    // key: DocInfoKey; written into the document information at CloseFile.
    virtual bool SetDocInfo(int key, const QString &text);
    virtual bool SetUseVisibleCoords(bool visible);
    virtual bool SetImportFlags(std::int64_t flags);
    virtual bool SetUseGlobalImpFiles(bool global);

    // Opens the source (passwordType 0: no password; an encrypted source
    // that opens with the empty password is accepted and stays encrypted the
    // same way). A damaged source is repaired with a warning callback.
    // Answers 0, or negative (error callback) when it cannot be opened.
    virtual int OpenImportFile(const QString &file, int passwordType = 0,
                               const QString &password = QString());
    // The same from an open regular file, read from its start through a
    // copy of `handle` (which shares its position), whatever name the file
    // has by now; the caller keeps `handle`; `file` names it in the messages.
    virtual int OpenImportHandle(int handle, const QString &file, int passwordType = 0,
                                 const QString &password = QString());
    virtual bool CloseImportFile();
    // Imports every page from startPage (unscaled: both scales must be 1);
    // answers the page count, negative on failure.
    virtual int ImportPDFFile(int startPage, double scaleX, double scaleY);
    virtual int GetInPageCount();
    // Page p of the open import file as the new document's first page.
    virtual int ImportPDFPage(int page, double scaleX, double scaleY);
    // A further empty page at the end, then filled by ImportPageEx.
    virtual bool Append();
    virtual int ImportPageEx(int page, double scaleX, double scaleY);

    // Annotations of all pages of the new document.
    virtual int GetAnnotCount();
    // Generates missing form-field appearances, then draws every annotation
    // that has a visible appearance into its page and removes it. Links and
    // annotations without appearance stay. flags is not used.
    virtual bool FlattenAnnots(int flags);

    // Pages are numbered from 1. The page's own content is kept intact and
    // cannot move or hide what is drawn (its q/Q are balanced).
    virtual bool EditPage(int page);
    virtual bool EndPage();
    // Writes the document atomically (a temporary file in the destination
    // folder, every byte checked and synced, renamed on success) and ends
    // it; false (and no file, the old file at the path untouched) on failure
    // or cancel. A failed write (a full disk) reaches Event_Error as
    // ErrWrite; a symbolic link at the path is refused the same way.
    virtual bool CloseFile();
    // The same into `file`, a new AtomicFile on the output's path that is
    // made (AtomicFile::open) and written here; naming it is the caller's
    // (AtomicFile::commit). A failure reaches Event_Error as CloseFile's
    // does, and `file` is withdrawn.
    bool CloseFileInto(AtomicFile &file);
    // Reports that `path` could not be written, `why`, as CloseFile reports
    // a failed write: for the caller that names a file CloseFileInto wrote.
    bool ReportWriteFailure(const QString &path, const QString &why);

    // --- page geometry (of the page being edited) ----------------------
    // The page's /Rotate as 0, 90, 180 or 270 (negative values normalised).
    virtual int GetOrientation();
    // Sets the page's /Rotate (a multiple of 90); with visible coordinates
    // the drawing coordinates then follow the page as displayed.
    virtual bool SetOrientationEx(int value);
    // Width and height of the page as displayed (see Coordinates above).
    virtual double GetPageWidth();
    virtual double GetPageHeight();

    // --- text ----------------------------------------------------------
    // Sets the current font; answers a font handle, negative on failure.
    // name is a family name (or a full name) of GetSysFontInfos, compared
    // without regard to case; among its faces the one nearest to the style
    // word's italic bit, weight and width class is taken. An unknown name
    // raises Event_OnFontNotFound, whose ReplaceFont decides; a negative
    // answer fails with ErrFontNotFound. Each name and style is resolved
    // once per object (the callback too). The font is always embedded (a
    // subset); codePage is accepted for compatibility: text is Unicode
    // throughout.
    virtual int SetFont(const QString &name, std::int64_t style, double size, bool embed,
                        int codePage);
    virtual double GetTextWidth(const QString &text);
    virtual double GetTextHeight(int align, const QString &text);
    virtual double GetDescent();
    // The text with its baseline origin at (x, y), turned by angle degrees
    // counter-clockwise, in the fill colour. radius and yOrigin must be 0.
    virtual bool WriteAngleText(const QString &text, double angle, double x, double y,
                                double radius, double yOrigin);

    // --- colour and shapes ----------------------------------------------
    static Colour RGB(int r, int g, int b);
    virtual bool SetFillColor(Colour colour);
    virtual bool SetStrokeColor(Colour colour);
    virtual bool SetLineWidth(double width);
    virtual bool SaveGraphicState();
    // Origin moved to (originX, originY), axes turned by angle degrees
    // counter-clockwise, until the matching RestoreGraphicState.
    virtual bool RotateCoords(double angle, double originX, double originY);
    virtual bool RestoreGraphicState();
    // How Rectangle and DrawCircle paint the shape (any other mode is
    // refused with ErrArgument).
    enum PaintMode { FillOnly = 3, OutlineOnly = 4, FillAndOutline = 5 };
    virtual bool Rectangle(double x, double y, double width, double height, int mode);
    virtual bool DrawCircle(double x, double y, double radius, int mode);

    // --- fonts of the system ----------------------------------------------
    // The scalable TrueType and OpenType (CFF) fonts that fontconfig knows,
    // sorted by family (case-insensitive), weight, italic, width, full name,
    // file. The list is read once per program run.
    virtual std::vector<DynaPDFSysFontMBS> GetSysFontInfos();
    // The style word:
    //   bit 0 (1)        italic or oblique
    //   bit 1 (2)        bold (weight 600 or more)
    //   bit 2 (4)        underline (never set by the font list)
    //   bit 3 (8)        strike-out (never set by the font list)
    //   bits 4-7         width class 1 (ultra-condensed) .. 5 (normal) .. 9, 0 unknown
    //   bits 20-31       weight 1..1000 (OpenType usWeightClass; 400 regular)
    // WeightFromStyle answers bits 20-31; 0 means "no weight given", which
    // SetFont reads as 700 with the bold bit, else 400.
    static int WeightFromStyle(std::int64_t style);
    static std::int64_t MakeStyle(int weight, bool italic, int widthClass = 5);
    // Inside Event_OnFontNotFound: gives the pending font handle the system
    // font of that family (or, failing that, fontconfig's substitute for the
    // name, so "Arial" finds a metric-compatible face). Answers the handle,
    // negative when no font can stand in.
    virtual int ReplaceFont(int font, const QString &name, std::int64_t style, bool nameIsFamily);
    // Checks that file is a readable ICC profile and keeps it for the colour
    // space; answers 0, negative (error callback) when it is not.
    virtual int ReplaceICCProfile(int colorSpace, const QString &file);

protected:
    // Callbacks, raised inside the operation that meets the condition.
    // Event_Error answers 0 to go on, -1 to stop; a warning has bit 0x2000000
    // in type. The defaults answer 0 (errors, warnings) and -1 (no
    // replacement font, no profile).
    virtual int Event_Error(int code, const QString &message, int type);
    virtual int Event_OnFontNotFound(int font, const QString &name, std::int64_t style,
                                     int unused1, bool unused2);
    virtual int Event_OnReplaceICCProfile(int type, int colorSpace);

private:
    bool closeFile(AtomicFile *into);
    int openImport(int fd, const QString &file, int passwordType, const QString &password);

    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quillet
