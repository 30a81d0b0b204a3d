#include "parallel_pbzx.h"

#include "format_error.h"

#include <lzma.h>

#include <algorithm>

namespace mactools {

namespace {

void put_u64(std::uint8_t* at, std::uint64_t value)
{
    for (int i = 7; i >= 0; --i) {
        at[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

} // namespace

// One worker's xz encoder, kept from block to block so that its memory is set up once.
class ParallelPbzxSink::Encoder {
public:
    // xz's preset, with the hash-chain match finder (HC4) and a nice length of 32 in place of
    // the binary trees and 64 of presets 4 to 9: about a fifth faster on payloads, for about
    // 1 % more bytes, and half the encoder's memory.
    explicit Encoder(std::uint32_t preset)
    {
        if (lzma_lzma_preset(&options_, preset) != 0)
            throw FormatError("xz has no preset " + std::to_string(preset));
        if (options_.mf == LZMA_MF_BT4) {
            options_.mf = LZMA_MF_HC4;
            options_.nice_len = std::min<std::uint32_t>(options_.nice_len, 32);
        }
        filters_[0] = {LZMA_FILTER_LZMA2, &options_};
        filters_[1] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    ~Encoder() { lzma_end(&stream_); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Writes the .xz stream of `input` into `output` (`capacity` bytes, at least
    // lzma_stream_buffer_bound of the input); returns its length.
    std::size_t encode(const std::vector<std::uint8_t>& input, std::uint8_t* output, std::size_t capacity)
    {
        if (lzma_stream_encoder(&stream_, filters_, LZMA_CHECK_CRC64) != LZMA_OK)
            throw FormatError("the xz encoder cannot be set up");
        stream_.next_in = input.data();
        stream_.avail_in = input.size();
        stream_.next_out = output;
        stream_.avail_out = capacity;
        const lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
        if (ret != LZMA_STREAM_END)
            throw FormatError("xz failed with code " + std::to_string(static_cast<int>(ret)));
        return capacity - stream_.avail_out;
    }

private:
    lzma_options_lzma options_{};
    lzma_filter filters_[2]{};
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

struct ParallelPbzxSink::Block : PipelineChunk {
    // The .xz stream of the input: allocated once for the largest block and never cleared,
    // so that only the pages xz writes are touched.
    std::unique_ptr<std::uint8_t[]> output;
    std::size_t output_capacity = 0;
    std::size_t output_size = 0;
};

ParallelPbzxSink::ParallelPbzxSink(ByteSink& output, std::uint32_t preset, unsigned threads, std::size_t block_size)
    : output_(output)
{
    block_size = std::max<std::size_t>(block_size, 4096);
    std::uint8_t header[12] = {'p', 'b', 'z', 'x'};
    put_u64(header + 4, block_size);
    output_.write(header, sizeof header);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        encoders_.push_back(std::make_unique<Encoder>(preset));
    // One block in flight per worker, plus the one being filled.
    pipeline_ = std::make_unique<OrderedChunkPipeline>(static_cast<ChunkCoder&>(*this), threads, block_size,
                                                       std::size_t(std::max(threads, 1u)) + 1,
                                                       OrderedChunkPipeline::FinalChunk::WhenNotEmpty, "the payload");
}

ParallelPbzxSink::~ParallelPbzxSink() = default;

void ParallelPbzxSink::write(const std::uint8_t* data, std::size_t size)
{
    pipeline_->write(data, size);
}

void ParallelPbzxSink::finish()
{
    if (finished_)
        return;
    pipeline_->finish();
    finished_ = true;
    output_.finish();
}

std::unique_ptr<PipelineChunk> ParallelPbzxSink::new_chunk()
{
    return std::make_unique<Block>();
}

void ParallelPbzxSink::encode(unsigned worker, PipelineChunk& chunk)
{
    Block& block = static_cast<Block&>(chunk);
    const std::size_t needed = lzma_stream_buffer_bound(block.input.size());
    if (block.output_capacity < needed) {
        block.output.reset(new std::uint8_t[needed]);
        block.output_capacity = needed;
    }
    block.output_size = encoders_[worker]->encode(block.input, block.output.get(), block.output_capacity);
}

void ParallelPbzxSink::deliver(PipelineChunk& chunk)
{
    const Block& block = static_cast<const Block&>(chunk);
    // A block xz does not shrink is stored as it is: its two sizes are then equal.
    const bool raw = block.output_size >= block.input.size();
    std::uint8_t sizes[16];
    put_u64(sizes, block.input.size());
    put_u64(sizes + 8, raw ? block.input.size() : block.output_size);
    output_.write(sizes, sizeof sizes);
    if (raw)
        output_.write(block.input.data(), block.input.size());
    else
        output_.write(block.output.get(), block.output_size);
}

} // namespace mactools
