#pragma once

#include "byte_stream.h"
#include "ordered_chunk_pipeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mactools {

class ChunkDeflater;

enum class DeflateFraming {
    Gzip, // one gzip member (RFC 1952): CRC-32 and size in its trailer
    Zlib, // one zlib stream (RFC 1950), as xar stores "application/x-gzip" members: Adler-32 in its trailer
};

// Writes one deflate stream of everything written to it, in gzip or zlib framing, compressing
// fixed-size chunks on several threads with libdeflate. Each chunk is compressed on its own and
// ends on a byte boundary, so the pieces join into a single deflate stream (see ChunkDeflater);
// each worker also takes its chunk's checksum, and the checksums are combined in order. Chunk
// boundaries depend only on the input, so the output is the same whatever the number of threads.
// Memory stays bounded: a few chunks per thread are in flight and their buffers are used
// again; the caller blocks while they are all taken.
class ParallelDeflateSink : public ByteSink, private ChunkCoder {
public:
    static constexpr std::size_t kDefaultChunkSize = 1024 * 1024;

    // `what` names the stream in errors ("cannot compress the payload: …").
    ParallelDeflateSink(ByteSink& output, DeflateFraming framing, int level, unsigned threads,
                        std::size_t chunk_size = kDefaultChunkSize, const char* what = "the payload");
    ~ParallelDeflateSink() override;
    ParallelDeflateSink(const ParallelDeflateSink&) = delete;
    ParallelDeflateSink& operator=(const ParallelDeflateSink&) = delete;

    void write(const std::uint8_t* data, std::size_t size) override;
    void finish() override;

    std::uint64_t uncompressed_size() const { return pipeline_->total_in(); }

    // One worker per processor this process may run on, at most 16.
    static unsigned default_threads();

private:
    struct Chunk;

    std::unique_ptr<PipelineChunk> new_chunk() override;
    void encode(unsigned worker, PipelineChunk& chunk) override;
    void deliver(PipelineChunk& chunk) override;

    ByteSink& output_;
    const DeflateFraming framing_;
    std::uint32_t check_; // the CRC-32 or Adler-32 of what has been written
    bool finished_ = false;
    std::vector<std::unique_ptr<ChunkDeflater>> deflaters_; // one per worker
    std::unique_ptr<OrderedChunkPipeline> pipeline_; // last: its workers stop before the deflaters go
};

// The payload's writer: a gzip member.
class ParallelGzipSink final : public ParallelDeflateSink {
public:
    ParallelGzipSink(ByteSink& output, int level, unsigned threads, std::size_t chunk_size = kDefaultChunkSize)
        : ParallelDeflateSink(output, DeflateFraming::Gzip, level, threads, chunk_size)
    {
    }
};

} // namespace mactools
