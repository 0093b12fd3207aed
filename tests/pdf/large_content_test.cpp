// Pages whose content inflates to far more than the file holds: measured
// and stamped in a memory that does not grow with the decoded size.

#include "pdf/dynapdf.h"
#include "tests/support/child_process.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

using namespace quillet;

namespace {

constexpr std::size_t kDecodedMb = 64; // per stream
constexpr int kRepeats = 40;

std::string deflated(z_stream &z, const std::string &in, int flush)
{
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = uInt(in.size());
    unsigned char buffer[1 << 16];
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        deflate(&z, flush);
        out.append(reinterpret_cast<const char *>(buffer), sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    return out;
}

// Flate data of head, then `megabytes` MB of spaces, then tail, made without
// compressing all of it: after a full flush zlib starts afresh, so every
// megabyte of spaces compresses to the same bytes, which are repeated. The
// check value at the end is then made that of the whole.
std::shared_ptr<Buffer> compressedContent(const std::string &head, std::size_t megabytes, const std::string &tail)
{
    z_stream z{};
    deflateInit(&z, 9);
    const std::string spaces(std::size_t(1) << 20, ' ');
    std::string data = deflated(z, head, Z_FULL_FLUSH);
    const std::string block = deflated(z, spaces, Z_FULL_FLUSH);
    for (std::size_t i = 0; i < megabytes; ++i)
        data += block;
    data += deflated(z, tail, Z_FINISH);
    deflateEnd(&z);
    auto adler = [](const std::string &s) {
        return adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(s.data()), uInt(s.size()));
    };
    uLong check = adler(head);
    const uLong blockCheck = adler(spaces);
    for (std::size_t i = 0; i < megabytes; ++i)
        check = adler32_combine(check, blockCheck, z_off_t(spaces.size()));
    check = adler32_combine(check, adler(tail), z_off_t(tail.size()));
    for (int i = 0; i < 4; ++i)
        data[data.size() - 4 + std::size_t(i)] = char((check >> (24 - 8 * i)) & 0xFF);
    auto buffer = std::make_shared<Buffer>(data.size());
    std::copy(data.begin(), data.end(), buffer->getBuffer());
    return buffer;
}

QPDFObjectHandle flateStream(QPDF &pdf, const std::shared_ptr<Buffer> &data)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf);
    stream.replaceStreamData(data, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    return stream;
}

// Pages 1 to 3: one stream each (separate objects, same data) that leaves a
// scaled state behind and restores once too often. Page 4: a stream that
// saves the state, used kRepeats times. Page 5: as page 1, its stream
// used again. Page 6: as page 1, behind a further filter that QPDF decodes.
// Page 7: past the limit of what is checked, so refused.
constexpr int kPages = 7;
constexpr std::size_t kPastLimitMb = 272;

bool writeBombPdf(const QString &path)
{
    if (!test::makeNumberedPdf(path, kPages))
        return false;
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    const auto pages = pdf.getAllPages();
    const auto scaled = compressedContent("q 0.1 0 0 0.1 0 0 cm\n", kDecodedMb, "\nQ Q\n");
    QPDFObjectHandle first;
    for (int i = 0; i < 3; ++i) {
        QPDFObjectHandle s = flateStream(pdf, scaled);
        if (i == 0)
            first = s;
        QPDFObjectHandle(pages[std::size_t(i)]).replaceKey("/Contents", s);
    }
    QPDFObjectHandle open = flateStream(pdf, compressedContent("q\n", kDecodedMb, "\n"));
    std::vector<QPDFObjectHandle> repeated(kRepeats, open);
    QPDFObjectHandle(pages[3]).replaceKey("/Contents", QPDFObjectHandle::newArray(repeated));
    QPDFObjectHandle(pages[4]).replaceKey("/Contents", first);
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < scaled->getSize(); ++i) {
        hex += digits[scaled->getBuffer()[i] >> 4];
        hex += digits[scaled->getBuffer()[i] & 15];
    }
    hex += '>';
    QPDFObjectHandle hexed = QPDFObjectHandle::newStream(&pdf);
    hexed.replaceStreamData(hex, QPDFObjectHandle::parse("[/ASCIIHexDecode /FlateDecode]"), QPDFObjectHandle::newNull());
    QPDFObjectHandle(pages[5]).replaceKey("/Contents", hexed);
    QPDFObjectHandle(pages[6]).replaceKey("/Contents", flateStream(pdf, compressedContent("q\n", kPastLimitMb, "\nQ Q\n")));
    const QByteArray out = QFile::encodeName(path + QStringLiteral(".tmp"));
    QPDFWriter writer(pdf, out.constData());
    writer.write();
    return QFile::remove(path) && QFile::rename(path + QStringLiteral(".tmp"), path);
}

long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

class LargeContent : public test::PdfLayerTest
{
};

TEST_F(LargeContent, InflatingPagesAreStampedInBoundedMemory)
{
    ASSERT_TRUE(writeBombPdf(path("in.pdf")));
    ASSERT_LT(QFile(path("in.pdf")).size(), 4 << 20);
    // In a child, whose peak resident memory is reset first: the growth
    // while the layer works is the layer's.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        long result[4] = {-1, -1, 0, 0}; // start, peak (kB), reports, of them "too large"
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5" << std::flush;
        }
        result[0] = statusKb("VmRSS:");
        {
            struct Counting : DynaPDFMBS
            {
                long *reports;
                int Event_Error(int, const QString &message, int) override
                {
                    ++reports[0];
                    if (message.contains(QStringLiteral("too large")))
                        ++reports[1];
                    return 0;
                }
            } pdf;
            pdf.reports = &result[2];
            if (open(pdf, path("in.pdf"), path("out.pdf")) == kPages) {
                for (int page = 1; page <= kPages; ++page) {
                    if (!pdf.EditPage(page))
                        continue;
                    pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
                    pdf.Rectangle(30, 40, 20, 20, DynaPDFMBS::FillOnly);
                    pdf.EndPage();
                }
                if (!pdf.CloseFile())
                    ++result[2];
            } else {
                ++result[2];
            }
        }
        result[1] = statusKb("VmHWM:");
        [[maybe_unused]] const auto written = write(channel[1], result, sizeof result);
        _exit(0);
    }
    close(channel[1]);
    long result[4] = {-1, -1, -1, -1};
    const std::size_t got = test::readFromChild(channel[0], result, sizeof result);
    close(channel[0]);
    bool timedOut = false;
    const int status = test::waitForChild(child, &timedOut);
    ASSERT_FALSE(timedOut) << "the child did not end";
    ASSERT_EQ(got, sizeof result);
    ASSERT_TRUE(status >= 0 && WIFEXITED(status));
    EXPECT_EQ(result[2], 1) << "reports from the layer";
    EXPECT_EQ(result[3], 1) << "the page past the limit is refused, and told";
    ASSERT_GT(result[0], 0);
    const long growthKb = result[1] - result[0];
    // Each of several streams decodes to 64 MB; what the layer adds stays a
    // small part of one.
    EXPECT_LT(growthKb, 32 * 1024) << "peak " << result[1] << " kB from " << result[0] << " kB";

    // Each page wrapped by what its content does: the scaled state left
    // behind closed, the extra restore met by an extra save.
    QPDF out;
    out.processFile(QFile::encodeName(path("out.pdf")).constData());
    const auto pages = out.getAllPages();
    ASSERT_EQ(pages.size(), std::size_t(kPages));
    auto streamText = [](QPDFObjectHandle s) {
        const auto data = s.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        QPDFObjectHandle contents = QPDFObjectHandle(pages[i]).getKey("/Contents");
        if (i == 6) {
            // Past what is checked: what it leaves open is unknown, so the
            // page is left as it was, unstamped.
            EXPECT_TRUE(contents.isStream());
            continue;
        }
        ASSERT_TRUE(contents.isArray());
        const int n = contents.getArrayNItems();
        const int original = i == 3 ? kRepeats : 1;
        ASSERT_EQ(n, original + 3); // wrapping before and after, the stamp
        const std::string front = streamText(contents.getArrayItem(0));
        const std::string back = streamText(contents.getArrayItem(n - 2));
        if (i == 3) {
            EXPECT_EQ(front, "q\n");
            std::string closing = "\n";
            for (int k = 0; k <= kRepeats; ++k)
                closing += "Q\n";
            EXPECT_EQ(back, closing);
        } else {
            EXPECT_EQ(front, "q\nq\n");
            EXPECT_EQ(back, "\nQ\n");
        }
    }
}

} // namespace
