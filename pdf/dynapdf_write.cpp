// DynaPDFMBS: the embedded fonts, the document information and the atomic
// write at CloseFile.

#include "pdf/dynapdf.h"

#include "pdf/internal/dynapdf_impl.h"

#include "core/atomic_file.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quillet {

namespace {

using Name = QPDFObjectHandle;

// QPDFWriter's output into an AtomicFile: the file appears only on commit.
// Gathered in blocks first: the writer hands over every token on its own.
// Nothing is thrown from here: QPDFWriter also calls finish() while it is
// cleaning up, where an exception would end the program. The first failure
// stays in the file, further data is dropped, and the caller asks after the
// write.
class SaveFilePipeline final : public Pipeline
{
public:
    // The block is allocated here, outside QPDF's calls, so that writing
    // allocates nothing.
    explicit SaveFilePipeline(AtomicFile &file)
        : Pipeline("output file", nullptr), m_file(file), m_block(kBlock)
    {
    }

    // Data shorter than the room left is only copied; otherwise the held block goes out first, so
    // bytes stay in order. With 60000 bytes held and 6000 arriving, 6000 is not below 5536, so the
    // 60000 are written and the 6000 start a fresh block; a piece of 64 KiB or more skips the
    // block and goes straight to the file.
    void write(unsigned char const *data, size_t length) override
    {
        // Once the file has failed, every further byte is dropped.
        if (length == 0 || m_file.failed())
            return;
        const char *bytes = reinterpret_cast<const char *>(data);
        if (length < kBlock - m_used) {
            std::memcpy(m_block.data() + m_used, bytes, length);
            m_used += length;
            return;
        }
        flush();
        if (length >= kBlock) {
            m_file.write(bytes, qint64(length));
        } else {
            std::memcpy(m_block.data(), bytes, length);
            m_used = length;
        }
    }
    void finish() override { flush(); }

    void flush() noexcept
    {
        if (m_used > 0 && !m_file.failed())
            m_file.write(m_block.data(), qint64(m_used));
        // Reset even when a failed file skipped the write, so the next write starts from an empty
        // block.
        m_used = 0;
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;
    AtomicFile &m_file;
    std::vector<char> m_block;
    std::size_t m_used = 0;
};

// The low 16 bits as four zero-padded upper-case hex digits: 300 gives "012C".
std::string hex4(unsigned v)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", v & 0xFFFF);
    return buffer;
}

// One group per UTF-16 code unit, so a character outside the BMP becomes its surrogate pair:
// U+1F600 gives "D83DDE00".
std::string utf16Hex(const QString &text)
{
    std::string s;
    for (QChar c : text)
        s += hex4(c.unicode());
    return s;
}

// Builds a ToUnicode CMap over two-byte codes with one bfchar line per used glyph, mapping its id
// to the text it was written for; the ordered map puts the lines in ascending id order.
std::string toUnicodeCMap(const std::map<std::uint32_t, QString> &used)
{
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // Glyph 0, .notdef, stands for no character.
    std::vector<std::pair<std::uint32_t, QString>> entries;
    for (const auto &[gid, text] : used)
        if (gid != 0 && !text.isEmpty())
            entries.emplace_back(gid, text);
    // A bfchar section holds at most 100 entries, so 250 entries give sections of 100, 100 and 50,
    // and no entries give no section at all.
    for (std::size_t i = 0; i < entries.size(); i += 100) {
        const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
        cmap += std::to_string(n) + " beginbfchar\n";
        for (std::size_t k = i; k < i + n; ++k)
            cmap += '<' + hex4(entries[k].first) + "> <" + utf16Hex(entries[k].second) + ">\n";
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// A subset tag from the glyph set: six capitals, stable for the same glyphs.
std::string subsetTag(const std::map<std::uint32_t, QString> &used, const std::string &name)
{
    // FNV-1a over the name's bytes and then each used glyph id; only the ids enter the hash, not
    // the texts, so the same font with the same glyphs always gets the same tag.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    for (char c : name)
        mix(std::uint8_t(c));
    for (const auto &entry : used)
        mix(entry.first);
    std::string tag;
    // Six base-26 digits of the hash, lowest first, each mapped to a letter from A to Z.
    for (int i = 0; i < 6; ++i) {
        tag += char('A' + h % 26);
        h /= 26;
    }
    return tag;
}

} // namespace

// For each document font, embeds a subset of its used glyphs and fills its Type0 dictionary with
// the descendant CIDFont, descriptor, widths and ToUnicode CMap; a font that cannot be subset ends
// the whole call with an exception.
void DynaPDFMBS::Impl::finishFonts()
{
    bool needsOpenType = false;
    for (auto &[key, font] : docFonts) {
        (void)key;
        const auto &face = *font.face;
        std::vector<std::uint32_t> gids;
        for (const auto &entry : font.used)
            gids.push_back(entry.first);
        // The ids come ascending from the ordered map, and the subset keeps them unchanged, so ids
        // already written into page content stay valid.
        const std::string program = face.subset(gids);
        if (program.empty())
            throw std::runtime_error("cannot embed the font " + face.postscriptName());
        // PDF glyph space has 1000 units per em: at 2048 units per em the scale is about 0.488,
        // and a bbox edge at 2048 becomes 1000.
        const double scale = 1000.0 / face.unitsPerEm();
        const std::string baseName = "/" + subsetTag(font.used, face.postscriptName()) + "+"
                                     + face.postscriptName();

        QPDFObjectHandle fontFile = packer.add(*doc, program);
        QPDFObjectHandle descriptor = QPDFObjectHandle::newDictionary();
        descriptor.replaceKey("/Type", Name::newName("/FontDescriptor"));
        descriptor.replaceKey("/FontName", Name::newName(baseName));
        // Symbolic: the glyphs are reached by id, not by a standard encoding.
        descriptor.replaceKey("/Flags", Name::newInteger(face.italic() ? 4 + 64 : 4));
        int b[4];
        face.bbox(b[0], b[1], b[2], b[3]);
        descriptor.replaceKey("/FontBBox", Name::newArray(std::vector<QPDFObjectHandle>{
                                               Name::newReal(b[0] * scale, 0),
                                               Name::newReal(b[1] * scale, 0),
                                               Name::newReal(b[2] * scale, 0),
                                               Name::newReal(b[3] * scale, 0)}));
        descriptor.replaceKey("/ItalicAngle", Name::newReal(face.italicAngle(), 2));
        descriptor.replaceKey("/Ascent", Name::newReal(face.ascender() * scale, 0));
        descriptor.replaceKey("/Descent", Name::newReal(face.descender() * scale, 0));
        descriptor.replaceKey("/CapHeight", Name::newReal(face.capHeight() * scale, 0));
        descriptor.replaceKey("/StemV", Name::newInteger(80));

        QPDFObjectHandle cidFont = QPDFObjectHandle::newDictionary();
        cidFont.replaceKey("/Type", Name::newName("/Font"));
        cidFont.replaceKey("/BaseFont", Name::newName(baseName));
        QPDFObjectHandle systemInfo = QPDFObjectHandle::newDictionary();
        systemInfo.replaceKey("/Registry", Name::newString("Adobe"));
        systemInfo.replaceKey("/Ordering", Name::newString("Identity"));
        systemInfo.replaceKey("/Supplement", Name::newInteger(0));
        cidFont.replaceKey("/CIDSystemInfo", systemInfo);
        // CFF outlines go in as FontFile3 of subtype OpenType, which needs PDF 1.6, hence the
        // flag. TrueType outlines go in as FontFile2, with Length1 giving the program's
        // uncompressed size and an identity CIDToGIDMap, because CIDs equal glyph ids.
        if (face.isCff()) {
            // CFF-flavoured OpenType: CIDs are the glyph ids of its CFF.
            fontFile.getDict().replaceKey("/Subtype", Name::newName("/OpenType"));
            descriptor.replaceKey("/FontFile3", doc->makeIndirectObject(fontFile));
            cidFont.replaceKey("/Subtype", Name::newName("/CIDFontType0"));
            needsOpenType = true;
        } else {
            fontFile.getDict().replaceKey("/Length1", Name::newInteger(qint64(program.size())));
            descriptor.replaceKey("/FontFile2", doc->makeIndirectObject(fontFile));
            cidFont.replaceKey("/Subtype", Name::newName("/CIDFontType2"));
            cidFont.replaceKey("/CIDToGIDMap", Name::newName("/Identity"));
        }
        cidFont.replaceKey("/FontDescriptor", doc->makeIndirectObject(descriptor));
        cidFont.replaceKey("/DW", Name::newInteger(0));
        // /W as runs of consecutive ids: first [w1 w2 ...].
        std::vector<QPDFObjectHandle> widths;
        std::vector<QPDFObjectHandle> run;
        // previous starts at -2 so that even glyph 0 opens a run: ids 3, 4, 5 and 9 give [3 [w3 w4
        // w5] 9 [w9]].
        std::int64_t runStart = -1, previous = -2;
        auto closeRun = [&] {
            if (runStart >= 0) {
                widths.push_back(Name::newInteger(runStart));
                widths.push_back(Name::newArray(run));
            }
            run.clear();
        };
        for (const auto &entry : font.used) {
            const std::int64_t gid = entry.first;
            if (gid != previous + 1) {
                closeRun();
                runStart = gid;
            }
            run.push_back(Name::newReal(face.glyphAdvance(entry.first) * scale, 2, true));
            previous = gid;
        }
        closeRun();
        cidFont.replaceKey("/W", Name::newArray(widths));

        // Copies of a QPDFObjectHandle share one object, so the keys set here land in the
        // dictionary the font entry already holds.
        QPDFObjectHandle type0 = font.type0;
        type0.replaceKey("/Type", Name::newName("/Font"));
        type0.replaceKey("/Subtype", Name::newName("/Type0"));
        type0.replaceKey("/BaseFont", Name::newName(baseName));
        type0.replaceKey("/Encoding", Name::newName("/Identity-H"));
        type0.replaceKey("/DescendantFonts",
                         Name::newArray(std::vector<QPDFObjectHandle>{doc->makeIndirectObject(cidFont)}));
        type0.replaceKey("/ToUnicode", doc->makeIndirectObject(
                                           packer.add(*doc, toUnicodeCMap(font.used))));
    }
    // Version strings are compared as text, so "1.4" sorts below "1.6"; write applies the minimum
    // when it runs the writer.
    if (needsOpenType && doc->getPDFVersion() < "1.6")
        minimumVersion = "1.6";
}

// Copies the collected document information into the trailer's /Info, making a new indirect
// dictionary when the entry is missing or is not a dictionary.
void DynaPDFMBS::Impl::applyDocInfo()
{
    if (docInfo.empty())
        return;
    static const char *const keys[] = {"/Author", "/Creator", "/Keywords", "/Producer", "/Subject", "/Title"};
    QPDFObjectHandle trailer = doc->getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
        info = doc->makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
    }
    // Each key picks one of the six names above, and its text replaces any earlier value.
    for (const auto &[key, text] : docInfo)
        info.replaceKey(keys[key], QPDFObjectHandle::newUnicodeString(text.toStdString()));
}

// Writes the document through QPDFWriter into a temporary file and commits it to outPath; with a
// caller's AtomicFile the commit is left to the caller. Any open, write or warning failure is
// reported and gives false.
bool DynaPDFMBS::Impl::write(AtomicFile *into)
{
    const auto writeFailed = [this](AtomicFile &file) {
        // Its temporary file gone first, so that the message can name one
        // that could not be removed.
        file.cancel();
        return fail(ErrWrite, QStringLiteral("cannot write %1: %2")
                                  .arg(QDir::toNativeSeparators(outPath), file.errorString()));
    };
    // Removes the new file on every way out but the commit.
    AtomicFile own(outPath);
    AtomicFile &file = into ? *into : own;
    if (!file.open())
        return writeFailed(file);
    {
        // Pipeline and writer live only in this scope, so both are gone before the file's state is
        // read.
        SaveFilePipeline pipeline(file);
        QPDFWriter writer(*doc);
        writer.setOutputPipeline(&pipeline);
        if (!minimumVersion.empty())
            writer.setMinimumPDFVersion(minimumVersion);
        writer.write();
        // Writes out the last partial block, which the writer's own finish may have left behind.
        pipeline.flush();
    }
    if (file.failed())
        return writeFailed(file);
    // Warnings QPDF collected count as failure, and in that case nothing gets committed.
    if (!drainWarnings(*doc, QStringLiteral("CloseFile")))
        return false;
    if (!into && !file.commit())
        return writeFailed(file);
    return true;
}

} // namespace quillet
