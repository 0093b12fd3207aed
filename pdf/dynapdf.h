#pragma once

#include "app/stamp_settings.h"

#include <QString>

#include <cstdint>
#include <memory>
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
// No exception leaves this class.
class DynaPDFMBS
{
public:
    DynaPDFMBS();
    virtual ~DynaPDFMBS();
    DynaPDFMBS(const DynaPDFMBS &) = delete;
    DynaPDFMBS &operator=(const DynaPDFMBS &) = delete;

    // --- document ---------------------------------------------------------
    // Starts a document that CloseFile writes to file. Nothing appears at
    // that path before CloseFile succeeds.
    virtual bool CreateNewPDF(const QString &file);
    QString GetErrorMessage() const;
    virtual bool SetDocInfo(int key, const QString &text);
    virtual bool SetUseVisibleCoords(bool visible);
    virtual bool SetImportFlags(std::int64_t flags);
    virtual bool SetUseGlobalImpFiles(bool global);

    // Opens the source (passwordType 0: no password). Answers 0 or negative.
    virtual int OpenImportFile(const QString &file, int passwordType = 0,
                               const QString &password = QString());
    virtual bool CloseImportFile();
    // Imports every page from startPage; answers the page count, negative on
    // failure.
    virtual int ImportPDFFile(int startPage, double scaleX, double scaleY);
    virtual int GetInPageCount();
    // Page p of the open import file as the new document's first page.
    virtual int ImportPDFPage(int page, double scaleX, double scaleY);
    // A further empty page at the end, then filled by ImportPageEx.
    virtual bool Append();
    virtual int ImportPageEx(int page, double scaleX, double scaleY);

    virtual int GetAnnotCount();
    virtual bool FlattenAnnots(int flags);

    // Pages are numbered from 1.
    virtual bool EditPage(int page);
    virtual bool EndPage();
    // Writes the document; false (and no file) on failure or cancel.
    virtual bool CloseFile();

    // --- page geometry (of the page being edited) ----------------------
    virtual int GetOrientation();
    virtual bool SetOrientationEx(int value);
    virtual double GetPageWidth();
    virtual double GetPageHeight();

    // --- text ----------------------------------------------------------
    // Sets the current font; answers a font handle, negative on failure.
    // codePage is accepted for compatibility: text is Unicode throughout.
    virtual int SetFont(const QString &name, std::int64_t style, double size, bool embed,
                        int codePage);
    virtual double GetTextWidth(const QString &text);
    virtual double GetTextHeight(int align, const QString &text);
    virtual double GetDescent();
    virtual bool WriteAngleText(const QString &text, double angle, double x, double y,
                                double radius, double yOrigin);

    // --- colour and shapes ----------------------------------------------
    static Colour RGB(int r, int g, int b);
    virtual bool SetFillColor(Colour colour);
    virtual bool SetStrokeColor(Colour colour);
    virtual bool SetLineWidth(double width);
    virtual bool SaveGraphicState();
    virtual bool RotateCoords(double angle, double originX, double originY);
    virtual bool RestoreGraphicState();
    // mode 3: fill only, 4: outline only, 5: fill and outline.
    virtual bool Rectangle(double x, double y, double width, double height, int mode);
    virtual bool DrawCircle(double x, double y, double radius, int mode);

    // --- fonts of the system ----------------------------------------------
    virtual std::vector<DynaPDFSysFontMBS> GetSysFontInfos();
    static int WeightFromStyle(std::int64_t style);
    virtual int ReplaceFont(int font, const QString &name, std::int64_t style, bool nameIsFamily);
    virtual int ReplaceICCProfile(int colorSpace, const QString &file);

protected:
    // Callbacks, raised inside the operation that meets the condition.
    // Event_Error answers 0 to go on, -1 to stop; a warning has bit 0x2000000
    // in type.
    virtual int Event_Error(int code, const QString &message, int type);
    virtual int Event_OnFontNotFound(int font, const QString &name, std::int64_t style,
                                     int unused1, bool unused2);
    virtual int Event_OnReplaceICCProfile(int type, int colorSpace);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace quillet
