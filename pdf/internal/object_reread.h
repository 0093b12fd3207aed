#pragma once

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Objects read again from their own bytes where QPDF gave up on them. QPDF
// reads a whole object as null over one integer beyond 64 bits (a stream
// too, whose dictionary holds it), and in an object stream every object it
// meets after that one as well; poppler and mupdf read them all.
namespace quillet::pdfimpl {

// The generation a reference read again is given when the file's own is no
// generation at all (beyond 64 bits, or negative): one no object has, so
// the reference reads as null unless the page tree follows it to the one
// object of its number.
inline constexpr int kNoGeneration = std::numeric_limits<int>::max();

// The most text one object read again may take: real objects are a few
// kilobytes. A stream's data is not text: it takes what its object's
// place holds.
inline constexpr std::size_t kMaxRereadText = std::size_t(16) << 20;

// One object's text from source at its position, every integer beyond 64
// bits clamped to the nearest 64-bit one, a reference to an object number
// beyond an int made null and one whose generation is no generation given
// kNoGeneration; nothing when what is there is not one whole object of the
// kinds a dictionary holds (a stream's data, an unknown word, the end of
// the data).
std::optional<std::string> clampedObjectText(const std::shared_ptr<InputSource> &source, const std::string &what);

struct FileEncryption;

// What QPDF lost of one open file, read again as it is met. An object the
// file holds in its own place is read from source (the bytes QPDF reads;
// none: not tried), no further than where the next object of the file
// begins: a stream with its data, taken by its /Length where that ends at
// "endstream", else up to the first "endstream"; in an encrypted file its
// strings and data decrypted with the object's key. One in an object
// stream is read from the stream's bytes, every lost object of that stream
// at once, each stream decoded and its header read once, each object read
// no further than where the next begins: the work stays in proportion to
// the file whatever it holds.
// Functions throw only what QPDF throws for a fault of the system
// (QPDFSystemError, std::bad_alloc).
class LostObjects
{
public:
    LostObjects(QPDF &pdf, std::shared_ptr<InputSource> source);

    // Reads object again when QPDF read it as null although the file holds
    // it, putting what that gives in place of the null in the document.
    // False when it still cannot be read; true otherwise, a null the file
    // does not hold included (a reference to nothing, as readers take it).
    bool recover(QPDFObjectHandle object);

    // Reads again every object of the file that QPDF lost. (Which of them
    // a copy needs cannot be told: QPDF hides a dictionary's keys whose
    // value reads as null.)
    void recoverAll();

    // The first object met that the file holds (an object stream lists it,
    // or its own place begins with its number) but whose bytes do not make
    // it even so, or whose encryption cannot be undone; 0 when there is
    // none. A copy may need it, and would then lose what it holds without
    // a word.
    int firstUnparsed() const { return m_firstUnparsed; }

    // Objects read again and put in QPDF's place.
    std::size_t recovered() const { return m_recovered; }

    // The bytes taken to read objects again, from the file and from the
    // decoded object streams: no more than they hold, whatever the objects
    // listed.
    std::size_t bytesRead() const { return m_bytesRead; }

    // The file's cross-reference table as QPDF holds it, read once.
    const std::map<QPDFObjGen, QPDFXRefEntry> &xref();

private:
    // What reading an object in its own place gave. NotThere: the place
    // does not begin with its number, the file does not hold it there.
    enum class Reread { Recovered, NotThere, Unreadable };

    Reread recoverFromFile(QPDFObjGen og, const QPDFXRefEntry &entry);
    // og from the bytes [offset, end), put in QPDF's place when read.
    Reread rereadFromFile(QPDFObjGen og, qpdf_offset_t offset, qpdf_offset_t end);
    // The raw data of the stream of dict whose "stream" ends at start;
    // nothing when no "endstream" ends it before end.
    std::optional<std::string> streamData(QPDFObjectHandle dict, qpdf_offset_t start, qpdf_offset_t end);
    // Up to size bytes of source from at, counted in m_bytesRead.
    std::string readAt(qpdf_offset_t at, std::size_t size);
    // The file's key and methods; none when it is not encrypted.
    const FileEncryption *encryption();
    void recoverStream(int stream);

    QPDF &m_pdf;
    std::shared_ptr<InputSource> m_source;
    std::optional<std::map<QPDFObjGen, QPDFXRefEntry>> m_xref;
    std::optional<std::map<int, std::vector<int>>> m_streamObjects; // by stream, from m_xref
    std::optional<std::vector<qpdf_offset_t>> m_fileOffsets;         // of objects in their own place, sorted
    std::set<QPDFObjGen> m_tried;
    std::set<int> m_streamsRead;
    std::set<QPDFObjGen> m_unreadable; // lost for good
    std::set<QPDFObjGen> m_unparsed;   // of those, the ones the file holds
    int m_firstUnparsed = 0;
    std::size_t m_recovered = 0;
    std::size_t m_bytesRead = 0;
    std::shared_ptr<const FileEncryption> m_encryption; // read once, when first needed
    bool m_encryptionRead = false;
};

} // namespace quillet::pdfimpl
