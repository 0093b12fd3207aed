#include "pdf/internal/object_reread.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFCryptoProvider.hh>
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

// QPDF's parser gives up on some damage with a null instead of an error
// (too many errors): a null from text that is not the word null is no
// object read.
bool givenUp(QPDFObjectHandle object, const std::string &text)
{
    return object.isNull() && text.compare(0, 4, "null") != 0;
}

// The object that begins at place, read no further than the next place
// listed; nothing when its bytes do not make one whole object.
std::optional<QPDFObjectHandle> objectAt(QPDF &pdf, const StreamHeader &header, std::size_t place, int number,
                                         std::size_t &bytesRead)
{
    const auto next = std::upper_bound(header.places.begin(), header.places.end(), place);
    const std::size_t end = next == header.places.end() ? header.data->getSize() : *next;
    bytesRead += end - place;
    const std::string what = "object " + std::to_string(number) + " 0";
    // Buffer copies the bytes: the object's own, a part of the stream.
    auto input = std::make_shared<BufferInputSource>(
        what, new Buffer(header.data->getBuffer() + place, end - place), true);
    try {
        const std::optional<std::string> text = clampedObjectText(input, what);
        if (!text)
            return std::nullopt;
        QPDFObjectHandle object = QPDFObjectHandle::parse(&pdf, *text, what);
        if (givenUp(object, *text))
            return std::nullopt;
        return object;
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

bool isNamed(QPDFObjectHandle dict, const char *key, const char *name)
{
    QPDFObjectHandle value = dict.getKey(key);
    return value.isName() && value.getName() == name;
}

} // namespace

// An encrypted file's key and methods, as QPDF opened it.
struct FileEncryption
{
    std::string key; // the file's
    int V = 0;
    int R = 0;
    QPDF::encryption_method_e streams = QPDF::e_rc4;
    QPDF::encryption_method_e strings = QPDF::e_rc4;
    QPDF::encryption_method_e files = QPDF::e_rc4;
    bool metadata = true;     // metadata streams are encrypted too
    QPDFObjectHandle filters; // the crypt filters, by name

    QPDF::encryption_method_e stringMethod() const { return V < 4 ? QPDF::e_rc4 : strings; }

    // How a stream of that dictionary is encrypted, as QPDF decrypts it.
    QPDF::encryption_method_e streamMethod(QPDFObjectHandle dict) const
    {
        if (isNamed(dict, "/Type", "/XRef"))
            return QPDF::e_none;
        if (V < 4)
            return QPDF::e_rc4;
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (filter.isOrHasName("/Crypt")) {
            QPDFObjectHandle parms = dict.getKey("/DecodeParms");
            if (filter.isArray()) {
                QPDFObjectHandle inArray = QPDFObjectHandle::newNull();
                for (int i = 0; i < filter.getArrayNItems() && parms.isArray(); ++i)
                    if (filter.getArrayItem(i).isNameAndEquals("/Crypt")) {
                        inArray = parms.getArrayItem(i);
                        break;
                    }
                parms = inArray;
            }
            return cryptFilter(parms.isDictionary() ? parms.getKey("/Name") : QPDFObjectHandle::newNull());
        }
        if (!metadata && isNamed(dict, "/Type", "/Metadata"))
            return QPDF::e_none;
        return isNamed(dict, "/Type", "/EmbeddedFile") ? files : streams;
    }

    QPDF::encryption_method_e cryptFilter(QPDFObjectHandle name) const
    {
        if (!name.isName() || name.getName() == "/Identity")
            return QPDF::e_none;
        QPDFObjectHandle all = filters;
        QPDFObjectHandle filter = all.isDictionary() ? all.getKey(name.getName()) : QPDFObjectHandle::newNull();
        QPDFObjectHandle method = filter.isDictionary() ? filter.getKey("/CFM") : QPDFObjectHandle::newNull();
        if (method.isNameAndEquals("/V2"))
            return QPDF::e_rc4;
        if (method.isNameAndEquals("/AESV2"))
            return QPDF::e_aes;
        if (method.isNameAndEquals("/AESV3"))
            return QPDF::e_aesv3;
        return QPDF::e_unknown;
    }

    // data decrypted with og's key by method; false when the method is
    // none QPDF knows.
    bool decrypt(std::string &data, QPDF::encryption_method_e method, QPDFObjGen og) const
    {
        if (method == QPDF::e_none)
            return true;
        if (method != QPDF::e_rc4 && method != QPDF::e_aes && method != QPDF::e_aesv3)
            return false;
        const std::string objectKey =
            QPDF::compute_data_key(key, og.getObj(), og.getGen(), method != QPDF::e_rc4, V, R);
        const auto *keyBytes = reinterpret_cast<const unsigned char *>(objectKey.data());
        auto *bytes = reinterpret_cast<unsigned char *>(data.data());
        const std::shared_ptr<QPDFCryptoImpl> crypto = QPDFCryptoProvider::getImpl();
        if (method == QPDF::e_rc4) {
            crypto->RC4_init(keyBytes, int(objectKey.size()));
            crypto->RC4_process(bytes, data.size(), bytes);
            crypto->RC4_finalize();
            return true;
        }
        // AES in CBC mode: the first block is the vector, a last block cut
        // short is filled with zeros and the padding taken off, as QPDF
        // reads it.
        constexpr std::size_t block = QPDFCryptoImpl::rijndael_buf_size;
        if (data.size() <= block) {
            data.clear();
            return true;
        }
        unsigned char vector[block];
        std::memcpy(vector, bytes, block);
        std::string in = data.substr(block);
        in.resize((in.size() + block - 1) / block * block, '\0');
        std::string out(in.size(), '\0');
        crypto->rijndael_init(false, keyBytes, objectKey.size(), true, vector);
        for (std::size_t at = 0; at < in.size(); at += block)
            crypto->rijndael_process(reinterpret_cast<unsigned char *>(in.data() + at),
                                     reinterpret_cast<unsigned char *>(out.data() + at));
        crypto->rijndael_finalize();
        const std::size_t padding = static_cast<unsigned char>(out.back());
        if (padding <= block &&
            std::all_of(out.end() - std::ptrdiff_t(padding), out.end(),
                        [&](char c) { return static_cast<unsigned char>(c) == padding; }))
            out.resize(out.size() - padding);
        data = std::move(out);
        return true;
    }
};

namespace {

// The strings of one object parsed again, decrypted with its key. Nothing
// is thrown back into QPDF's parser: a failure is kept for after.
class StringKeys final : public QPDFObjectHandle::StringDecrypter
{
public:
    StringKeys(const FileEncryption &encryption, QPDFObjGen og) : m_encryption(encryption), m_og(og) {}
    void decryptString(std::string &value) override
    {
        try {
            if (!m_encryption.decrypt(value, m_encryption.stringMethod(), m_og))
                failed = true;
        } catch (...) {
            failed = true;
        }
    }
    bool failed = false;

private:
    const FileEncryption &m_encryption;
    QPDFObjGen m_og;
};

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
            const Reread read = recoverFromFile(og, held->second);
            if (read != Reread::Recovered)
                m_unreadable.insert(og);
            if (read == Reread::Unreadable)
                m_unparsed.insert(og);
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

const FileEncryption *LostObjects::encryption()
{
    if (!m_encryptionRead) {
        m_encryptionRead = true;
        auto encryption = std::make_shared<FileEncryption>();
        int P = 0;
        if (m_pdf.isEncrypted(encryption->R, P, encryption->V, encryption->streams, encryption->strings,
                              encryption->files)) {
            encryption->key = m_pdf.getEncryptionKey();
            QPDFObjectHandle dict = m_pdf.getTrailer().getKey("/Encrypt");
            QPDFObjectHandle metadata = dict.getKey("/EncryptMetadata");
            encryption->metadata = !metadata.isBool() || metadata.getBoolValue();
            encryption->filters = dict.getKey("/CF");
            m_encryption = std::move(encryption);
        }
    }
    return m_encryption.get();
}

std::string LostObjects::readAt(qpdf_offset_t at, std::size_t size)
{
    std::string bytes(size, '\0');
    m_source->seek(at, SEEK_SET);
    bytes.resize(m_source->read(bytes.data(), size));
    m_bytesRead += bytes.size();
    return bytes;
}

LostObjects::Reread LostObjects::recoverFromFile(QPDFObjGen og, const QPDFXRefEntry &entry)
{
    if (!m_source)
        return Reread::NotThere;
    if (!m_fileOffsets) {
        m_fileOffsets.emplace();
        for (const auto &[held, at] : xref())
            if (at.getType() == 1)
                m_fileOffsets->push_back(at.getOffset());
        std::sort(m_fileOffsets->begin(), m_fileOffsets->end());
    }
    // QPDF reads from source too: where it was stays as it was.
    const qpdf_offset_t was = m_source->tell();
    Reread read = Reread::NotThere;
    try {
        // Its bytes go up to where the next object begins, or the end.
        const auto next = std::upper_bound(m_fileOffsets->begin(), m_fileOffsets->end(), entry.getOffset());
        m_source->seek(0, SEEK_END);
        const qpdf_offset_t end = next == m_fileOffsets->end() ? m_source->tell() : *next;
        read = rereadFromFile(og, entry.getOffset(), end);
    } catch (const std::exception &e) {
        if (systemFault(e)) {
            m_source->seek(was, SEEK_SET);
            throw;
        }
        read = Reread::Unreadable; // nested deeper than QPDF reads, say
    }
    m_source->seek(was, SEEK_SET);
    if (read == Reread::Recovered)
        ++m_recovered;
    return read;
}

LostObjects::Reread LostObjects::rereadFromFile(QPDFObjGen og, qpdf_offset_t offset, qpdf_offset_t end)
{
    const std::string what = "object " + og.unparse(' ');
    // No more than the longest text read again, and what follows it.
    const qpdf_offset_t size = std::clamp<qpdf_offset_t>(end - offset, 0, qpdf_offset_t(kMaxRereadText) + 64);
    const std::string bytes = readAt(offset, std::size_t(size));
    auto input = std::make_shared<BufferInputSource>(what, bytes);
    QPDFTokenizer tokenizer;
    if (!isInteger(tokenizer.readToken(input, what, true, 32), og.getObj()) ||
        !isInteger(tokenizer.readToken(input, what, true, 32), og.getGen()) ||
        !tokenizer.readToken(input, what, true, 32).isWord("obj"))
        return Reread::NotThere;
    const std::optional<std::string> text = clampedObjectText(input, what);
    if (!text)
        return Reread::Unreadable;
    // Its strings were encrypted with the object's key.
    const FileEncryption *encrypted = encryption();
    std::optional<StringKeys> strings;
    if (encrypted)
        strings.emplace(*encrypted, og);
    bool empty = false;
    QPDFObjectHandle object = QPDFObjectHandle::parse(std::make_shared<BufferInputSource>(what, *text), what,
                                                      tokenizer, empty, strings ? &*strings : nullptr, &m_pdf);
    if (empty || givenUp(object, *text) || (strings && strings->failed))
        return Reread::Unreadable;
    if (object.isDictionary()) {
        const QPDFTokenizer::Token keyword = tokenizer.readToken(input, what, true, 32);
        if (keyword.getType() == QPDFTokenizer::tt_eof && qpdf_offset_t(bytes.size()) < end - offset)
            return Reread::Unreadable; // its text took every byte read: what follows is not known
        if (keyword.isWord("stream")) {
            std::optional<std::string> data = streamData(object, offset + input->tell(), end);
            if (!data || (encrypted && !encrypted->decrypt(*data, encrypted->streamMethod(object), og)))
                return Reread::Unreadable;
            QPDFObjectHandle stream = m_pdf.newStream();
            stream.replaceDict(object);
            // Its filters as the dictionary names them.
            stream.replaceStreamData(*data, QPDFObjectHandle(), QPDFObjectHandle());
            // QPDF writes a stream of its file that its filters cannot
            // decode as it is; this one would end the write instead.
            try {
                Pl_Discard discard;
                stream.pipeStreamData(&discard, 0, qpdf_dl_generalized, true, false);
            } catch (const std::exception &e) {
                if (systemFault(e))
                    throw;
                stream.setFilterOnWrite(false);
            }
            // QPDF takes no stream in place of an object: the null takes
            // the new stream's number instead.
            m_pdf.swapObjects(og, stream.getObjGen());
            return Reread::Recovered;
        }
    }
    m_pdf.replaceObject(og, object);
    return Reread::Recovered;
}

std::optional<std::string> LostObjects::streamData(QPDFObjectHandle dict, qpdf_offset_t start, qpdf_offset_t end)
{
    const std::string what = "stream data";
    // The line end after "stream", as QPDF reads it: spaces, then CR LF, LF
    // or CR.
    const std::string lead = readAt(start, std::size_t(std::clamp<qpdf_offset_t>(end - start, 0, 64)));
    std::size_t skip = 0;
    while (skip < lead.size() && (lead[skip] == ' ' || lead[skip] == '\t' || lead[skip] == '\f' || lead[skip] == '\v'))
        ++skip;
    if (skip < lead.size() && lead[skip] == '\n')
        ++skip;
    else if (skip < lead.size() && lead[skip] == '\r')
        skip += skip + 1 < lead.size() && lead[skip + 1] == '\n' ? 2 : 1;
    start += qpdf_offset_t(skip);
    if (start > end)
        return std::nullopt;

    // By /Length (an indirect one as QPDF reads it) when "endstream" follows.
    std::optional<long long> length;
    try {
        QPDFObjectHandle value = dict.getKey("/Length");
        if (value.isInteger())
            length = value.getIntValue();
    } catch (const std::exception &e) {
        if (systemFault(e))
            throw;
    }
    if (length && *length >= 0 && *length <= end - start) {
        const qpdf_offset_t after = start + *length;
        const std::string tail = readAt(after, std::size_t(std::min<qpdf_offset_t>(end - after, 4096)));
        QPDFTokenizer tokenizer;
        if (tokenizer.readToken(std::make_shared<BufferInputSource>(what, tail), what, true, 32).isWord("endstream"))
            return readAt(start, std::size_t(*length));
    }

    // Else up to the first "endstream", read a piece at a time: no further
    // than it.
    static constexpr char kEnd[] = "endstream";
    constexpr std::size_t kEndSize = sizeof kEnd - 1;
    constexpr qpdf_offset_t kPiece = qpdf_offset_t(1) << 20;
    std::string data;
    for (qpdf_offset_t at = start; at < end;) {
        const std::string piece = readAt(at, std::size_t(std::min(kPiece, end - at)));
        if (piece.empty())
            break;
        // A match may begin in the piece before.
        const std::size_t from = data.size() < kEndSize ? 0 : data.size() - kEndSize + 1;
        data += piece;
        at += qpdf_offset_t(piece.size());
        const std::size_t found = data.find(kEnd, from);
        if (found == std::string::npos)
            continue;
        data.resize(found);
        // The line end before "endstream" is not data.
        if (!data.empty() && data.back() == '\n')
            data.pop_back();
        if (!data.empty() && data.back() == '\r')
            data.pop_back();
        return data;
    }
    return std::nullopt;
}

void LostObjects::recoverStream(int stream)
{
    if (!m_streamObjects) {
        m_streamObjects.emplace();
        for (const auto &[og, entry] : xref())
            if (entry.getType() == 2)
                (*m_streamObjects)[entry.getObjStreamNumber()].push_back(og.getObj());
    }
    // The object stream may be lost itself, in its own place (never in
    // another stream: one level only).
    const auto own = xref().find(QPDFObjGen(stream, 0));
    if (own != xref().end() && own->second.getType() == 1)
        recover(m_pdf.getObjectByID(stream, 0));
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
            object = objectAt(m_pdf, *header, at->second, number, m_bytesRead);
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
