// DynaPDFMBS: pages opened for drawing (wrapping, geometry) and the
// flattening of annotations.

#include "pdf/dynapdf.h"

#include "pdf/internal/dynapdf_impl.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillet {

bool DynaPDFMBS::FlattenAnnots(int /*flags*/)
{
    return d->guard<bool>(false, [&] {
        if (!d->needDocument("FlattenAnnots"))
            return false;
        if (d->page)
            d->finishPage();
        QPDF &pdf = *d->doc;
        // The form helper reads every annotation of the file up front: only
        // worth it when there is a form.
        const bool hasForm = pdf.getRoot().getKey("/AcroForm").isDictionary();
        std::optional<QPDFAcroFormDocumentHelper> forms;
        if (hasForm) {
            forms.emplace(pdf);
            forms->generateAppearancesIfNeeded();
        }
        QPDFPageDocumentHelper pages(pdf);
        pages.pushInheritedAttributesToPage();
        d->inheritedPushed = true;
        std::set<QPDFObjGen> flattenedFields;
        std::set<QPDFObjGen> removed;
        for (QPDFPageObjectHelper &ph : pages.getAllPages()) {
            QPDFObjectHandle pageObject = ph.getObjectHandle();
            QPDFObjectHandle annots = pageObject.getKey("/Annots");
            if (!annots.isArray())
                continue;
            int rotate = 0;
            if (QPDFObjectHandle r = pageObject.getKey("/Rotate"); r.isInteger())
                rotate = r.getIntValueAsInt();
            std::string content;
            std::vector<QPDFObjectHandle> kept;
            QPDFObjectHandle resources;
            std::set<std::string> names;
            std::vector<QPDFAnnotationObjectHelper> annotations = ph.getAnnotations();
            const auto drawable = [](QPDFAnnotationObjectHelper &ah) {
                QPDFObjectHandle subtype = ah.getObjectHandle().getKey("/Subtype");
                return !subtype.isNameAndEquals("/Link") && !subtype.isNameAndEquals("/Popup")
                       && ah.getAppearanceStream("/N").isStream();
            };
            if (std::any_of(annotations.begin(), annotations.end(), drawable)) {
                // Wrapped before anything changes: a page whose content
                // cannot be closed keeps its annotations, which viewers draw
                // apart from that content; stamping the page says why.
                try {
                    d->ensureWrapped(pageObject);
                } catch (const Impl::UnsoundContent &) {
                    continue;
                }
            }
            for (QPDFAnnotationObjectHelper &ah : annotations) {
                QPDFObjectHandle annot = ah.getObjectHandle();
                const std::string subtype = annot.getKey("/Subtype").isName()
                                                ? annot.getKey("/Subtype").getName()
                                                : std::string();
                // Links and pop-ups are interactive, not drawn: they stay.
                bool flatten = subtype != "/Link" && subtype != "/Popup";
                std::string drawn;
                if (flatten && ah.getAppearanceStream("/N").isStream()) {
                    if (!resources.isInitialized()) {
                        resources = ph.getAttribute("/Resources", true);
                        if (!resources.isDictionary()) {
                            resources = QPDFObjectHandle::newDictionary();
                            pageObject.replaceKey("/Resources", resources);
                        }
                        names = resources.getResourceNames();
                    }
                    int suffix = 1;
                    const std::string name = resources.getUniqueResourceName("/Fxo", suffix, &names);
                    drawn = ah.getPageContentForAppearance(name, rotate);
                    if (!drawn.empty()) {
                        QPDFObjectHandle xobjects = resources.getKey("/XObject");
                        if (!xobjects.isDictionary()) {
                            xobjects = QPDFObjectHandle::newDictionary();
                            resources.replaceKey("/XObject", xobjects);
                        }
                        xobjects.replaceKey(name, ah.getAppearanceStream("/N"));
                        names.insert(name);
                        content += drawn;
                    }
                }
                if (drawn.empty()) {
                    kept.push_back(annot);
                } else {
                    removed.insert(annot.getObjGen());
                    if (subtype == "/Widget" && forms)
                        flattenedFields.insert(forms->getFieldForAnnotation(ah).getObjectHandle().getObjGen());
                }
            }
            if (content.empty())
                continue;
            // Pop-ups of flattened annotations have nothing left to show.
            std::vector<QPDFObjectHandle> remaining;
            for (QPDFObjectHandle &a : kept) {
                QPDFObjectHandle parent = a.getKey("/Parent");
                if (a.getKey("/Subtype").isNameAndEquals("/Popup") && parent.isIndirect()
                    && removed.count(parent.getObjGen()))
                    continue;
                remaining.push_back(a);
            }
            ph.addPageContents(d->packer.add(*d->doc, "q\n" + content + "\nQ\n"), false);
            if (remaining.empty())
                pageObject.removeKey("/Annots");
            else
                pageObject.replaceKey("/Annots", QPDFObjectHandle::newArray(remaining));
        }
        if (!flattenedFields.empty()) {
            forms->removeFormFields(flattenedFields);
            QPDFObjectHandle acroForm = pdf.getRoot().getKey("/AcroForm");
            QPDFObjectHandle fields = acroForm.isDictionary() ? acroForm.getKey("/Fields")
                                                              : QPDFObjectHandle::newNull();
            if (acroForm.isDictionary() && (!fields.isArray() || fields.getArrayNItems() == 0))
                pdf.getRoot().removeKey("/AcroForm");
        }
        return d->drainWarnings(pdf, QStringLiteral("FlattenAnnots"));
    });
}

// --- pages -----------------------------------------------------------------

QPDFObjectHandle DynaPDFMBS::Impl::sharedStream(const std::string &data)
{
    auto it = sharedStreams.find(data);
    if (it == sharedStreams.end())
        it = sharedStreams.emplace(data, packer.add(*doc, data)).first;
    return it->second;
}

namespace {

void normalisedBox(QPDFObjectHandle box, double out[4], bool &ok)
{
    ok = false;
    if (!box.isRectangle())
        return;
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const double v[4] = {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx),
                         std::max(r.lly, r.ury)};
    for (double x : v)
        if (!std::isfinite(x))
            return;
    if (v[2] - v[0] <= 0 || v[3] - v[1] <= 0)
        return;
    std::copy(v, v + 4, out);
    ok = true;
}

int normalisedRotation(long long value)
{
    long long r = value % 360;
    if (r < 0)
        r += 360;
    return r % 90 == 0 ? int(r) : 0;
}

// The most graphics states a page may leave open, or close beyond those it
// opened. Real files stay within a few levels (readers' own limits are in
// the tens); this keeps the wrapping a few kilobytes whatever the file.
constexpr std::int64_t kMaxOpenStates = 10000;

// Why what is added after the content would not be drawn in the page's
// initial state; empty when it would be.
std::string nestingProblem(const pdfimpl::ContentNesting &n)
{
    if (n.unfinished)
        return "its content ends inside a string or an image, which would hide the number";
    if (n.tooDeep)
        return "its content nests arrays and dictionaries more than "
               + std::to_string(pdfimpl::ScanContext::kMaxNesting) + " deep, which some readers cannot draw";
    if (n.open > 0)
        return "its content ends inside an array or a dictionary, which would hide the number";
    if (n.depth > kMaxOpenStates)
        return "its content leaves more than " + std::to_string(kMaxOpenStates)
               + " graphics states open; no real document does";
    if (n.minDepth < -kMaxOpenStates)
        return "its content closes more than " + std::to_string(kMaxOpenStates)
               + " graphics states it never opened; no real document does";
    return std::string();
}

// A number of the stamp's matrix. The scale of a page whose /UserUnit is
// large (up to 1e5) is far below pdfNumber's four decimals, which would make
// the matrix singular and the stamp vanish.
std::string matrixNumber(double v)
{
    if (v == 0 || !std::isfinite(v) || std::fabs(v) >= 0.01)
        return pdfNumber(v);
    // to_chars, not printf: the program's locale may write a decimal comma.
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 10);
    std::string s(digits, written.ptr);
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s == "-0" ? std::string("0") : s;
}

} // namespace

void DynaPDFMBS::Impl::ensureWrapped(QPDFObjectHandle pageObject, std::size_t index)
{
    if (wrapped.count(pageObject.getObjGen()))
        return;
    QPDFPageObjectHelper helper(pageObject);
    pdfimpl::ContentNesting counter;
    std::string unread;
    try {
        counter = nesting.measurePage(*doc, pageObject, index, wrapped, unread);
    } catch (const pdfimpl::ContentTooLarge &e) {
        throw UnsoundContent(e.what());
    } catch (const std::exception &e) {
        // Content that cannot be reached: wrap it anyway, as if balanced.
        counter = pdfimpl::ContentNesting();
        unread = e.what();
    }
    // Closed by what could be read: readers draw that much of it too. Not
    // more: a Q past the page's own states stops poppler drawing the page.
    if (!unread.empty())
        warn(ErrDamaged, QStringLiteral("a page's content cannot be read: %1")
                             .arg(QString::fromStdString(unread)));
    if (const std::string problem = nestingProblem(counter); !problem.empty())
        throw UnsoundContent(problem);
    wrapped.insert(pageObject.getObjGen());
    // Enough q in front that no stray Q of the page pops past them, and
    // enough Q behind to close everything the page left open; both within
    // the limit above.
    const std::int64_t front = 1 - counter.minDepth;
    const std::int64_t back = front + counter.depth;
    std::string prefix, suffix;
    prefix.reserve(std::size_t(front) * 2);
    for (std::int64_t i = 0; i < front; ++i)
        prefix += "q\n";
    // The suffix starts a line, which ends a comment left open.
    if (counter.inText)
        suffix += "\nET";
    suffix += "\n";
    suffix.reserve(suffix.size() + std::size_t(back) * 2);
    for (std::int64_t i = 0; i < back; ++i)
        suffix += "Q\n";
    helper.addPageContents(sharedStream(prefix), true);
    helper.addPageContents(sharedStream(suffix), false);
}

void DynaPDFMBS::Impl::computeGeometry(Page &p) const
{
    if (QPDFObjectHandle unit = p.object.getKey("/UserUnit"); unit.isNumber()) {
        const double u = unit.getNumericValue();
        if (std::isfinite(u) && u > 0 && u < 1e5)
            p.userUnit = u;
    }
    bool ok = false;
    normalisedBox(p.object.getKey("/MediaBox"), p.media, ok);
    if (!ok) {
        const double letter[4] = {0, 0, 612, 792};
        std::copy(letter, letter + 4, p.media);
    }
    std::copy(p.media, p.media + 4, p.box);
    double crop[4];
    normalisedBox(p.object.getKey("/CropBox"), crop, ok);
    if (ok) {
        // The visible part is the CropBox clipped to the MediaBox.
        const double v[4] = {std::max(crop[0], p.media[0]), std::max(crop[1], p.media[1]),
                             std::min(crop[2], p.media[2]), std::min(crop[3], p.media[3])};
        if (v[2] > v[0] && v[3] > v[1])
            std::copy(v, v + 4, p.box);
    }
}

bool DynaPDFMBS::EditPage(int pageNumber)
{
    return d->guard<bool>(false, [&] {
        if (!d->needDocument("EditPage"))
            return false;
        if (d->page)
            d->finishPage();
        const auto &pages = d->doc->getAllPages();
        if (pageNumber < 1 || pageNumber > int(pages.size()))
            return d->fail(ErrArgument, QStringLiteral("EditPage: page %1 does not exist").arg(pageNumber));
        if (!d->inheritedPushed) {
            QPDFPageDocumentHelper(*d->doc).pushInheritedAttributesToPage();
            d->inheritedPushed = true;
        }
        Impl::Page p;
        p.object = d->doc->getAllPages()[std::size_t(pageNumber - 1)];
        p.number = pageNumber;
        QPDFObjectHandle rotate = p.object.getKey("/Rotate");
        p.rotate = rotate.isInteger() ? normalisedRotation(rotate.getIntValue()) : 0;
        d->computeGeometry(p);
        // Its corners go into the stamp's matrix: a number no reader takes
        // would be written clamped, and the stamp put off the page.
        for (double v : p.media)
            if (std::fabs(v) > kPdfNumberLimit)
                return d->fail(ErrNumber, QStringLiteral("Page %1 cannot be numbered: it is larger "
                                                         "than PDF readers accept")
                                              .arg(pageNumber));
        try {
            d->ensureWrapped(p.object, std::size_t(pageNumber - 1));
        } catch (const Impl::UnsoundContent &e) {
            return d->fail(ErrDamaged, QStringLiteral("Page %1 cannot be numbered: %2")
                                           .arg(pageNumber)
                                           .arg(QString::fromStdString(e.what())));
        }
        p.startState = d->state;
        d->page = std::move(p);
        return d->drainWarnings(*d->doc, QStringLiteral("EditPage"));
    });
}

void DynaPDFMBS::Impl::finishPage()
{
    Page p = std::move(*page);
    page.reset();
    if (p.content.empty())
        return;
    // Visible coordinates: origin at the lower left of the displayed page.
    double m[6] = {1, 0, 0, 1, p.media[0], p.media[1]};
    if (visibleCoords) {
        const double llx = p.box[0], lly = p.box[1], urx = p.box[2], ury = p.box[3];
        switch (p.rotate) {
        case 90: m[0] = 0; m[1] = 1; m[2] = -1; m[3] = 0; m[4] = urx; m[5] = lly; break;
        case 180: m[0] = -1; m[1] = 0; m[2] = 0; m[3] = -1; m[4] = urx; m[5] = ury; break;
        case 270: m[0] = 0; m[1] = -1; m[2] = 1; m[3] = 0; m[4] = llx; m[5] = ury; break;
        default: m[4] = llx; m[5] = lly; break;
        }
    }
    // Drawing is in points even where /UserUnit makes the page's unit larger.
    for (int i = 0; i < 4; ++i)
        m[i] /= p.userUnit;
    // Marked as a pagination artifact, as a tagged document's own headers
    // and footers are: screen readers pass over it and the structure stays
    // whole, while viewers still show, search and extract it. The sequence
    // lies inside the stamp's q/Q.
    std::string data = "q\n/Artifact <</Type /Pagination>> BDC\n";
    for (double v : m)
        data += matrixNumber(v) + ' ';
    data += "cm\n";
    const GraphicState &s = p.startState;
    auto rgb = [](Colour c) {
        return pdfNumber(colourRed(c) / 255.0) + ' ' + pdfNumber(colourGreen(c) / 255.0) + ' '
               + pdfNumber(colourBlue(c) / 255.0);
    };
    data += rgb(s.fill) + " rg " + rgb(s.stroke) + " RG " + pdfNumber(s.lineWidth) + " w\n";
    data += p.content;
    for (int i = 0; i < p.depth; ++i)
        data += "Q\n";
    data += "EMC\nQ\n";
    QPDFPageObjectHelper(p.object).addPageContents(packer.add(*doc, data), false);
    // SaveGraphicState levels left open end with the page.
    if (!p.stack.empty())
        state = p.stack.front();
}

bool DynaPDFMBS::EndPage()
{
    return d->guard<bool>(false, [&] {
        // Without an open page (an Append not followed by ImportPageEx
        // included) there is nothing to close.
        if (d->page)
            d->finishPage();
        return true;
    });
}

// --- page geometry ---------------------------------------------------------

int DynaPDFMBS::GetOrientation()
{
    if (!d->needPage("GetOrientation"))
        return -1;
    return d->page->rotate;
}

bool DynaPDFMBS::SetOrientationEx(int value)
{
    return d->guard<bool>(false, [&] {
        if (!d->needPage("SetOrientationEx"))
            return false;
        if (value % 90 != 0)
            return d->fail(ErrArgument, QStringLiteral("SetOrientationEx: %1 is not a multiple of 90").arg(value));
        const int rotate = normalisedRotation(value);
        if (rotate != d->page->rotate || d->page->object.hasKey("/Rotate"))
            d->page->object.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
        d->page->rotate = rotate;
        return true;
    });
}

double DynaPDFMBS::GetPageWidth()
{
    if (!d->needPage("GetPageWidth"))
        return 0.0;
    const auto &p = *d->page;
    if (!d->visibleCoords)
        return (p.media[2] - p.media[0]) * p.userUnit;
    return ((p.rotate % 180 == 0) ? p.box[2] - p.box[0] : p.box[3] - p.box[1]) * p.userUnit;
}

double DynaPDFMBS::GetPageHeight()
{
    if (!d->needPage("GetPageHeight"))
        return 0.0;
    const auto &p = *d->page;
    if (!d->visibleCoords)
        return (p.media[3] - p.media[1]) * p.userUnit;
    return ((p.rotate % 180 == 0) ? p.box[3] - p.box[1] : p.box[2] - p.box[0]) * p.userUnit;
}

} // namespace quillet
