#include "pdf/internal/stream_packer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

namespace quillet::pdfimpl {

namespace {

// A batch is started once this many streams wait.
constexpr std::size_t kBatch = 64;

// Collects a pipeline's output in a string.
class StringPipeline final : public Pipeline
{
public:
    StringPipeline() : Pipeline("compressed", nullptr) {}
    void write(unsigned char const *data, size_t length) override
    {
        m_data.append(reinterpret_cast<const char *>(data), length);
    }
    void finish() override {}
    std::string &data() { return m_data; }

private:
    std::string m_data;
};

// What QPDFWriter's own compression makes of the data: the same pipeline,
// fed the same way (one write, then finish).
std::string deflated(const std::string &raw)
{
    StringPipeline out;
    Pl_Flate deflate("fresh stream", &out, Pl_Flate::a_deflate);
    deflate.write(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
    deflate.finish();
    return std::move(out.data());
}

// FNV-1a: tells whether a stream still holds the data that was compressed.
std::uint64_t checksum(const unsigned char *data, std::size_t size)
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

QPDFObjectHandle StreamPacker::add(QPDF &doc, const std::string &data)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc, data);
    m_streams.push_back(stream);
    m_waiting.push_back(data);
    if (m_waiting.size() >= kBatch)
        launch(std::exchange(m_waiting, {}));
    return stream;
}

void StreamPacker::launch(std::vector<std::string> data)
{
    m_batches.push_back(std::async(std::launch::async, [data = std::move(data)]() mutable {
        std::vector<Packed> packed;
        packed.reserve(data.size());
        for (const std::string &raw : data)
            packed.push_back({deflated(raw),
                              checksum(reinterpret_cast<const unsigned char *>(raw.data()), raw.size()),
                              raw.size()});
        // The plain data is not kept: the streams hold it too.
        std::vector<std::string>().swap(data);
        return packed;
    }));
}

void StreamPacker::finish()
{
    // The last streams, spread over a few workers.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t per = std::max<std::size_t>(8, (m_waiting.size() + workers - 1) / workers);
    for (std::size_t i = 0; i < m_waiting.size(); i += per) {
        const auto first = m_waiting.begin() + std::ptrdiff_t(i);
        launch(std::vector<std::string>(
            std::make_move_iterator(first),
            std::make_move_iterator(first + std::ptrdiff_t(std::min(per, m_waiting.size() - i)))));
    }
    m_waiting.clear();
    std::size_t k = 0;
    for (auto &batch : m_batches) {
        const std::vector<Packed> packed = batch.get();
        for (std::size_t i = 0; i < packed.size(); ++i, ++k) {
            QPDFObjectHandle &stream = m_streams[k];
            // Only a stream still as it was made; anything else is left to
            // the writer.
            if (!stream.isStream() || !stream.getDict().getKey("/Filter").isNull()
                || !stream.getDict().getKey("/DecodeParms").isNull())
                continue;
            const std::shared_ptr<Buffer> now = stream.getRawStreamData();
            if (now->getSize() != packed[i].size
                || checksum(now->getBuffer(), now->getSize()) != packed[i].check)
                continue;
            stream.replaceStreamData(packed[i].data, QPDFObjectHandle::newName("/FlateDecode"),
                                     QPDFObjectHandle::newNull());
        }
    }
    m_batches.clear();
    m_streams.clear();
}

void StreamPacker::clear()
{
    m_streams.clear();
    m_waiting.clear();
    m_batches.clear();
}

} // namespace quillet::pdfimpl
