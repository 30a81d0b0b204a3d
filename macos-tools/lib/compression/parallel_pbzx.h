#pragma once

#include "byte_stream.h"
#include "ordered_chunk_pipeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mactools {

// Writes a pbzx stream of everything written to it: the "pbzx" magic and the block size
// (big-endian u64), then one chunk per block of input: its size and its stored size (u64
// each), then an .xz stream of the block, or the block itself when xz does not make it
// smaller (the two sizes are then equal); xz's `preset` is used with the hash-chain match
// finder, which is faster. This is the "block compression" format with LZMA
// that Apple's payloads use and that pkgbuild writes for --compression latest. Blocks are
// compressed independently, one per worker thread, and written in order; block boundaries
// depend only on the input, so the output is the same bytes whatever the number of threads.
// At most one block per thread is in flight, plus the one being filled; the caller blocks
// while they are all taken.
class ParallelPbzxSink : public ByteSink, private ChunkCoder {
public:
    // Apple's payloads use 16 MiB blocks.
    static constexpr std::size_t kDefaultBlockSize = 16u << 20;
    // An xz encoder at preset 6 (with the hash-chain match finder, see Encoder) takes about
    // 50 MiB, and each block in flight 16 MiB in and up to as much out: two workers keep the
    // payload writer well under 256 MiB.
    static constexpr unsigned kMaxThreads = 2;

    ParallelPbzxSink(ByteSink& output, std::uint32_t preset, unsigned threads,
                     std::size_t block_size = kDefaultBlockSize);
    ~ParallelPbzxSink() override;
    ParallelPbzxSink(const ParallelPbzxSink&) = delete;
    ParallelPbzxSink& operator=(const ParallelPbzxSink&) = delete;

    void write(const std::uint8_t* data, std::size_t size) override;
    void finish() override;

private:
    struct Block;
    class Encoder;

    std::unique_ptr<PipelineChunk> new_chunk() override;
    void encode(unsigned worker, PipelineChunk& chunk) override;
    void deliver(PipelineChunk& chunk) override;

    ByteSink& output_;
    bool finished_ = false;
    std::vector<std::unique_ptr<Encoder>> encoders_; // one per worker
    std::unique_ptr<OrderedChunkPipeline> pipeline_; // last: its workers stop before the encoders go
};

} // namespace mactools
