#include "pdf/internal/object_reread.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace quillet::pdfimpl {

std::optional<std::string> clampedObjectText(const std::shared_ptr<InputSource> &source, const std::string &what)
{
    QPDFTokenizer tokenizer;
    std::string text;
    std::size_t depth = 0;
    // The last two tokens: where each began in text, whether it was an
    // integer that can number an object (an int, as QPDF numbers them).
    struct Recent
    {
        std::size_t at = 0;
        bool integer = false;
        bool objectNumber = false;
    } recent[2];
    do {
        const QPDFTokenizer::Token token = tokenizer.readToken(source, what, true, kMaxRereadText);
        Recent last{text.size(), token.getType() == QPDFTokenizer::tt_integer, false};
        switch (token.getType()) {
        case QPDFTokenizer::tt_integer: {
            // strtoll gives the nearest 64-bit value on overflow.
            const long long value = std::strtoll(token.getValue().c_str(), nullptr, 10);
            text += std::to_string(value);
            last.objectNumber = value >= 0 && value <= std::numeric_limits<int>::max();
            break;
        }
        case QPDFTokenizer::tt_array_open:
        case QPDFTokenizer::tt_dict_open:
            ++depth;
            text += token.getRawValue();
            break;
        case QPDFTokenizer::tt_array_close:
        case QPDFTokenizer::tt_dict_close:
            if (depth == 0)
                return std::nullopt;
            --depth;
            text += token.getRawValue();
            break;
        case QPDFTokenizer::tt_real:
        case QPDFTokenizer::tt_name:
        case QPDFTokenizer::tt_string:
        case QPDFTokenizer::tt_null:
        case QPDFTokenizer::tt_bool:
            text += token.getRawValue();
            break;
        case QPDFTokenizer::tt_word:
            if (token.getValue() != "R")
                return std::nullopt;
            if (!recent[0].integer || !recent[1].integer || (recent[0].objectNumber && recent[1].objectNumber)) {
                text += token.getRawValue();
            } else if (recent[0].objectNumber) {
                // An object's number with no generation: kept, so that the
                // page tree can follow it as readers do.
                text.resize(recent[1].at);
                text += std::to_string(kNoGeneration) + " R";
            } else {
                // No object has a number beyond an int: such a reference is
                // to nothing, a null as every reader takes it.
                text.resize(recent[0].at);
                text += "null";
            }
            break;
        default:
            return std::nullopt;
        }
        text += ' ';
        recent[0] = recent[1];
        recent[1] = last;
    } while (depth > 0 && text.size() <= kMaxRereadText);
    if (depth > 0)
        return std::nullopt;
    return text;
}

namespace {

// An integer token's value when it fits in a long long.
std::optional<long long> integerValue(const QPDFTokenizer::Token &token)
{
    if (token.getType() != QPDFTokenizer::tt_integer)
        return std::nullopt;
    errno = 0;
    const long long value = std::strtoll(token.getValue().c_str(), nullptr, 10);
    if (errno != 0)
        return std::nullopt;
    return value;
}

// Where each object an object stream lists begins in its decoded data,
// by object number (the first place listed for a number counts).
struct StreamHeader
{
    std::shared_ptr<Buffer> data;
    std::map<int, std::size_t> placeOf;
    std::vector<std::size_t> places; // every place listed, sorted, each once
};

std::optional<StreamHeader> readHeader(QPDF &pdf, int streamNumber)
{
    QPDFObjectHandle stream = pdf.getObjectByID(streamNumber, 0);
    if (!stream.isStream())
        return std::nullopt;
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle first = dict.getKey("/First");
    QPDFObjectHandle count = dict.getKey("/N");
    if (!first.isInteger() || first.getIntValue() < 0 || !count.isInteger() || count.getIntValue() < 0)
        return std::nullopt;
    StreamHeader header;
    header.data = stream.getStreamData(qpdf_dl_generalized);
    const std::size_t size = header.data->getSize();
    if (static_cast<unsigned long long>(first.getIntValue()) > size)
        return std::nullopt;
    const std::size_t start = std::size_t(first.getIntValue());
    const std::string what = "object stream " + std::to_string(streamNumber);
    auto input = std::make_shared<BufferInputSource>(what, header.data.get());
    QPDFTokenizer tokenizer;
    // Every pair takes at least four bytes: the count cannot make this loop
    // outlast the data.
    for (long long i = 0; i < count.getIntValue(); ++i) {
        const std::optional<long long> number = integerValue(tokenizer.readToken(input, what, true, 32));
        const std::optional<long long> offset = integerValue(tokenizer.readToken(input, what, true, 32));
        if (!number || !offset)
            break;
        if (*number <= 0 || *number > std::numeric_limits<int>::max() || *offset < 0 ||
            static_cast<unsigned long long>(*offset) >= size - start)
            continue;
        const std::size_t place = start + std::size_t(*offset);
        header.placeOf.emplace(int(*number), place);
        header.places.push_back(place);
    }
    std::sort(header.places.begin(), header.places.end());
    header.places.erase(std::unique(header.places.begin(), header.places.end()), header.places.end());
    return header;
}

bool systemFault(const std::exception &e)
{
    return dynamic_cast<const QPDFSystemError *>(&e) || dynamic_cast<const std::bad_alloc *>(&e);
}

// The object that begins at place, read no further than the next place
// listed; nothing when its bytes do not make one whole object.
std::optional<QPDFObjectHandle> objectAt(QPDF &pdf, const StreamHeader &header, std::size_t place, int number)
{
    const auto next = std::upper_bound(header.places.begin(), header.places.end(), place);
    const std::size_t end = next == header.places.end() ? header.data->getSize() : *next;
    const std::string what = "object " + std::to_string(number) + " 0";
    // Buffer copies the bytes: the object's own, a part of the stream.
    auto input = std::make_shared<BufferInputSource>(
        what, new Buffer(header.data->getBuffer() + place, end - place), true);
    try {
        const std::optional<std::string> text = clampedObjectText(input, what);
        if (!text)
            return std::nullopt;
        return QPDFObjectHandle::parse(&pdf, *text, what);
    } catch (const std::exception &e) {
        if (systemFault(e))
            throw;
        return std::nullopt; // nested deeper than QPDF reads, say
    }
}

bool isInteger(const QPDFTokenizer::Token &token, long long value)
{
    const std::optional<long long> read = integerValue(token);
    return read && *read == value;
}

} // namespace

LostObjects::LostObjects(QPDF &pdf, std::shared_ptr<InputSource> source) : m_pdf(pdf), m_source(std::move(source))
{
}

const std::map<QPDFObjGen, QPDFXRefEntry> &LostObjects::xref()
{
    if (!m_xref)
        m_xref = m_pdf.getXRefTable();
    return *m_xref;
}

bool LostObjects::recover(QPDFObjectHandle object)
{
    if (!object.isIndirect() || !object.isNull())
        return true;
    const QPDFObjGen og = object.getObjGen();
    if (m_tried.insert(og).second) {
        const auto held = xref().find(og);
        if (held == xref().end())
            return true; // no such object: a null, as every reader takes it
        if (held->second.getType() == 1) {
            if (!recoverFromFile(og, held->second))
                m_unreadable.insert(og);
        } else if (held->second.getType() == 2) {
            if (m_streamsRead.insert(held->second.getObjStreamNumber()).second)
                recoverStream(held->second.getObjStreamNumber());
        }
    }
    // Read again, a null of the file's own, or lost for good.
    if (!m_unreadable.count(og))
        return true;
    if (m_unparsed.count(og) && m_firstUnparsed == 0)
        m_firstUnparsed = og.getObj();
    return false;
}

bool LostObjects::recoverFromFile(QPDFObjGen og, const QPDFXRefEntry &entry)
{
    if (!m_source)
        return false;
    const std::string what = "object " + og.unparse(' ');
    if (!m_fileOffsets) {
        m_fileOffsets.emplace();
        for (const auto &[held, at] : xref())
            if (at.getType() == 1)
                m_fileOffsets->push_back(at.getOffset());
        std::sort(m_fileOffsets->begin(), m_fileOffsets->end());
    }
    // QPDF reads from source too: where it was stays as it was.
    const qpdf_offset_t was = m_source->tell();
    std::optional<QPDFObjectHandle> object;
    try {
        // Its bytes, up to where the next object begins (or the end), and
        // no more than the longest text read again.
        const auto next = std::upper_bound(m_fileOffsets->begin(), m_fileOffsets->end(), entry.getOffset());
        m_source->seek(0, SEEK_END);
        const qpdf_offset_t end = next == m_fileOffsets->end() ? m_source->tell() : *next;
        const std::size_t size =
            std::size_t(std::clamp<qpdf_offset_t>(end - entry.getOffset(), 0, qpdf_offset_t(kMaxRereadText) + 64));
        std::string bytes(size, '\0');
        m_source->seek(entry.getOffset(), SEEK_SET);
        bytes.resize(m_source->read(bytes.data(), size));
        auto input = std::make_shared<BufferInputSource>(what, bytes);
        QPDFTokenizer tokenizer;
        if (isInteger(tokenizer.readToken(input, what, true, 32), og.getObj()) &&
            isInteger(tokenizer.readToken(input, what, true, 32), og.getGen()) &&
            tokenizer.readToken(input, what, true, 32).isWord("obj"))
            if (const std::optional<std::string> text = clampedObjectText(input, what))
                object = QPDFObjectHandle::parse(&m_pdf, *text, what);
    } catch (const std::exception &e) {
        if (systemFault(e))
            throw;
        object.reset(); // nested deeper than QPDF reads, say
    }
    m_source->seek(was, SEEK_SET);
    if (!object)
        return false;
    m_pdf.replaceObject(og, *object);
    ++m_recovered;
    return true;
}

void LostObjects::recoverStream(int stream)
{
    if (!m_streamObjects) {
        m_streamObjects.emplace();
        for (const auto &[og, entry] : xref())
            if (entry.getType() == 2)
                (*m_streamObjects)[entry.getObjStreamNumber()].push_back(og.getObj());
    }
    std::optional<StreamHeader> header;
    try {
        header = readHeader(m_pdf, stream);
    } catch (const std::exception &e) {
        if (systemFault(e))
            throw;
        header.reset(); // its data cannot be decoded: no reader gets at them
    }
    std::set<std::size_t> placesRead;
    for (const int number : (*m_streamObjects)[stream]) {
        const QPDFObjGen og(number, 0);
        // QPDF read the stream's objects all at once, when the first was
        // asked for.
        if (!m_pdf.getObjectByID(number, 0).isNull())
            continue;
        const auto at = header ? header->placeOf.find(number) : std::map<int, std::size_t>::const_iterator();
        if (!header || at == header->placeOf.end()) {
            m_unreadable.insert(og);
            continue;
        }
        // Two objects listed at one place would be read, and written, once
        // each: a stream could make its size grow with the square of its
        // own. No writer does that; such a stream is damaged.
        std::optional<QPDFObjectHandle> object;
        if (placesRead.insert(at->second).second)
            object = objectAt(m_pdf, *header, at->second, number);
        if (!object) {
            m_unreadable.insert(og);
            m_unparsed.insert(og);
            continue;
        }
        m_pdf.replaceObject(og, *object);
        ++m_recovered;
    }
}

void LostObjects::recoverAll()
{
    // Every object is read first: QPDF may rebuild its table while reading
    // one, and the table recover reads is taken after.
    std::vector<QPDFObjGen> lost;
    for (const auto &held : m_pdf.getXRefTable()) {
        bool isNull = true;
        try {
            isNull = m_pdf.getObjectByID(held.first.getObj(), held.first.getGen()).isNull();
        } catch (const std::exception &e) {
            if (systemFault(e))
                throw;
        }
        if (isNull)
            lost.push_back(held.first);
    }
    for (const QPDFObjGen og : lost)
        recover(m_pdf.getObjectByID(og.getObj(), og.getGen()));
}

} // namespace quillet::pdfimpl
