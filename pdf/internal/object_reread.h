#pragma once

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>

// Objects read again from their own bytes where QPDF gave up on them. QPDF
// reads a whole object as null over one integer beyond 64 bits, and in an
// object stream every object it meets after that one as well; poppler and
// mupdf read them all.
namespace quillet::pdfimpl {

// The generation a reference read again is given when the file's own is no
// generation at all (beyond 64 bits, or negative): one no object has, so
// the reference reads as null unless the page tree follows it to the one
// object of its number.
inline constexpr int kNoGeneration = std::numeric_limits<int>::max();

// The most text one object read again may take: real objects are a few
// kilobytes.
inline constexpr std::size_t kMaxRereadText = std::size_t(16) << 20;

// One object's text from source at its position, every integer beyond 64
// bits clamped to the nearest 64-bit one, a reference to an object number
// beyond an int made null and one whose generation is no generation given
// kNoGeneration; nothing when what is there is not one whole object of the
// kinds a dictionary holds (a stream's data, an unknown word, the end of
// the data).
std::optional<std::string> clampedObjectText(const std::shared_ptr<InputSource> &source, const std::string &what);

struct StreamRecovery
{
    // Objects that QPDF read as null although their object stream lists
    // them, and that were read again and put in QPDF's place.
    std::size_t recovered = 0;
    // Objects QPDF read as null whose object stream does not give them:
    // not listed in it, or their bytes do not parse. They stay null.
    std::set<QPDFObjGen> unreadable;
    // The first of them that the stream lists but whose bytes do not
    // parse; 0 when there is none. A copy without it would lose what it
    // holds, so the file is refused.
    int firstUnparsed = 0;
};

// Reads again, from the bytes of its object stream, every object that QPDF
// read as null although an object stream holds it, and puts what that gives
// in place of the null in pdf. Each damaged stream is decoded and its
// header read once, and each object's bytes are read no further than where
// the next object begins, so the work stays in proportion to the streams'
// size whatever they hold. Throws only what QPDF throws for a fault of the
// system (QPDFSystemError, std::bad_alloc); a stream that cannot be read is
// told through StreamRecovery::unreadable.
StreamRecovery recoverObjectStreams(QPDF &pdf);

} // namespace quillet::pdfimpl
