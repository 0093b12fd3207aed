// Pages whose content inflates to far more than the file holds: measured
// and stamped in a memory that does not grow with the decoded size.

#include "pdf/dynapdf.h"
#include "tests/support/pdf_inspect.h"
#include "tests/support/pdf_layer_test.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace quillet;

namespace {

constexpr std::size_t kDecoded = std::size_t(64) << 20; // per stream
constexpr int kRepeats = 40;

// Flate data of head, then `size` spaces, then tail; made piece by piece,
// so that only the compressed data is ever held.
std::shared_ptr<Buffer> compressedContent(const std::string &head, std::size_t size, const std::string &tail)
{
    Pl_Buffer out("bomb");
    Pl_Flate deflate("bomb", &out, Pl_Flate::a_deflate);
    deflate.writeString(head);
    const std::string spaces(std::size_t(1) << 16, ' ');
    for (std::size_t done = 0; done < size; done += spaces.size())
        deflate.write(reinterpret_cast<const unsigned char *>(spaces.data()), std::min(spaces.size(), size - done));
    deflate.writeString(tail);
    deflate.finish();
    return out.getBufferSharedPointer();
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
// used again.
bool writeBombPdf(const QString &path)
{
    if (!test::makeNumberedPdf(path, 5))
        return false;
    QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    const auto pages = pdf.getAllPages();
    const auto scaled = compressedContent("q 0.1 0 0 0.1 0 0 cm\n", kDecoded, "\nQ Q\n");
    QPDFObjectHandle first;
    for (int i = 0; i < 3; ++i) {
        QPDFObjectHandle s = flateStream(pdf, scaled);
        if (i == 0)
            first = s;
        QPDFObjectHandle(pages[std::size_t(i)]).replaceKey("/Contents", s);
    }
    QPDFObjectHandle open = flateStream(pdf, compressedContent("q\n", kDecoded, "\n"));
    std::vector<QPDFObjectHandle> repeated(kRepeats, open);
    QPDFObjectHandle(pages[3]).replaceKey("/Contents", QPDFObjectHandle::newArray(repeated));
    QPDFObjectHandle(pages[4]).replaceKey("/Contents", first);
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
        long result[3] = {-1, -1, 0}; // start, peak (kB), warnings and errors
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5" << std::flush;
        }
        result[0] = statusKb("VmRSS:");
        {
            struct Counting : DynaPDFMBS
            {
                long *reports;
                int Event_Error(int, const QString &, int) override
                {
                    ++*reports;
                    return 0;
                }
            } pdf;
            pdf.reports = &result[2];
            if (open(pdf, path("in.pdf"), path("out.pdf")) == 5) {
                for (int page = 1; page <= 5; ++page) {
                    pdf.EditPage(page);
                    pdf.SetFillColor(DynaPDFMBS::RGB(255, 0, 0));
                    pdf.Rectangle(30, 40, 20, 20, 3);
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
    long result[3] = {-1, -1, -1};
    const auto got = read(channel[0], result, sizeof result);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, ssize_t(sizeof result));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(result[2], 0) << "reports from the layer";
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
    ASSERT_EQ(pages.size(), 5u);
    auto streamText = [](QPDFObjectHandle s) {
        const auto data = s.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        QPDFObjectHandle contents = QPDFObjectHandle(pages[i]).getKey("/Contents");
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
