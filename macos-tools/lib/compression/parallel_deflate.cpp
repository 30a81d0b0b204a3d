#include "parallel_deflate.h"

#include "deflate_chunk.h"
#include "processors.h"

#include <algorithm>
#include <libdeflate.h>
#include <zlib.h>

namespace mactools {

namespace {
constexpr std::size_t kMinChunkSize = 4096;
// In-flight chunks hold an input and an output buffer each; past this many bytes of them,
// more threads share the same number of chunks.
constexpr std::size_t kInFlightBudget = 48u << 20;

std::size_t chunks_in_flight(unsigned threads, std::size_t chunk_size)
{
    const std::size_t workers = std::max(threads, 1u);
    return std::min<std::size_t>(2 * workers + 2,
                                 std::max<std::size_t>(workers + 1, kInFlightBudget / (2 * chunk_size)));
}

// The header's compression-level hint, as zlib and gzip set it for `level`.
void write_header(ByteSink& output, DeflateFraming framing, int level)
{
    if (framing == DeflateFraming::Gzip) {
        // No name, mtime 0 (reproducible), XFL: best or fastest, OS = Unix.
        const std::uint8_t header[10]
            = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(level >= 9 ? 2 : level <= 1 ? 4 : 0), 3};
        output.write(header, sizeof header);
        return;
    }
    // CMF: deflate with a 32 KiB window; FLG: FLEVEL as zlib's deflateInit gives it, no
    // dictionary, FCHECK making the two bytes a multiple of 31.
    const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned bits = (0x78u << 8) | (flevel << 6);
    bits += 31 - bits % 31;
    const std::uint8_t header[2] = {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    output.write(header, sizeof header);
}
} // namespace

struct ParallelDeflateSink::Chunk : PipelineChunk {
    std::vector<std::uint8_t> output;
    std::uint32_t check = 0; // of the input
};

unsigned ParallelDeflateSink::default_threads()
{
    // The processors this process may run on (taskset, a container's cpuset), not all the
    // machine's: more threads than those only cost memory for their chunks in flight.
    return std::min(usable_processors(), 16u);
}

ParallelDeflateSink::ParallelDeflateSink(ByteSink& output, DeflateFraming framing, int level, unsigned threads,
                                         std::size_t chunk_size, const char* what)
    : output_(output), framing_(framing), check_(framing == DeflateFraming::Gzip ? 0 : 1)
{
    write_header(output_, framing_, level);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        deflaters_.push_back(std::make_unique<ChunkDeflater>(level));
    chunk_size = std::max(chunk_size, kMinChunkSize);
    pipeline_ = std::make_unique<OrderedChunkPipeline>(static_cast<ChunkCoder&>(*this), threads, chunk_size,
                                                       chunks_in_flight(threads, chunk_size),
                                                       OrderedChunkPipeline::FinalChunk::Always, what);
}

ParallelDeflateSink::~ParallelDeflateSink() = default;

void ParallelDeflateSink::write(const std::uint8_t* data, std::size_t size)
{
    pipeline_->write(data, size);
}

void ParallelDeflateSink::finish()
{
    if (finished_)
        return;
    pipeline_->finish();
    finished_ = true;
    std::uint8_t trailer[8];
    if (framing_ == DeflateFraming::Gzip) {
        const std::uint32_t size32 = static_cast<std::uint32_t>(pipeline_->total_in());
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<std::uint8_t>(check_ >> (8 * i));
            trailer[4 + i] = static_cast<std::uint8_t>(size32 >> (8 * i));
        }
        output_.write(trailer, 8);
    } else {
        for (int i = 0; i < 4; ++i)
            trailer[i] = static_cast<std::uint8_t>(check_ >> (8 * (3 - i)));
        output_.write(trailer, 4);
    }
    output_.finish();
}

std::unique_ptr<PipelineChunk> ParallelDeflateSink::new_chunk()
{
    return std::make_unique<Chunk>();
}

void ParallelDeflateSink::encode(unsigned worker, PipelineChunk& piece)
{
    Chunk& chunk = static_cast<Chunk&>(piece);
    const std::uint8_t* const data = chunk.input.data();
    const std::size_t size = chunk.input.size();
    chunk.check
        = framing_ == DeflateFraming::Gzip ? libdeflate_crc32(0, data, size) : libdeflate_adler32(1, data, size);
    deflaters_[worker]->deflate(data, size, chunk.last, chunk.output);
}

void ParallelDeflateSink::deliver(PipelineChunk& piece)
{
    const Chunk& chunk = static_cast<const Chunk&>(piece);
    const auto length = static_cast<z_off_t>(chunk.input.size());
    check_
        = static_cast<std::uint32_t>(framing_ == DeflateFraming::Gzip ? crc32_combine(check_, chunk.check, length)
                                                                      : adler32_combine(check_, chunk.check, length));
    output_.write(chunk.output.data(), chunk.output.size());
}

} // namespace mactools
