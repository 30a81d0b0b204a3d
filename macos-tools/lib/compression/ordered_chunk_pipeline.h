#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mactools {

// One chunk of input on its way through an OrderedChunkPipeline. A writer derives its own to
// carry what its coder makes of the chunk (compressed bytes, a checksum); chunks are used again
// once written, so their buffers keep their capacity.
struct PipelineChunk {
    virtual ~PipelineChunk() = default;
    std::vector<std::uint8_t> input;
    bool last = false; // the final chunk of the stream
};

// What a parallel writer plugs into the pipeline.
class ChunkCoder {
public:
    // A fresh chunk of the writer's own kind.
    virtual std::unique_ptr<PipelineChunk> new_chunk() = 0;
    // Codes `chunk` on worker `worker` (0 to workers - 1; one call at a time per worker, so a
    // worker's coder state is its own). May throw; the message comes back from the writer.
    virtual void encode(unsigned worker, PipelineChunk& chunk) = 0;
    // Writes a coded chunk, on the caller's thread, in input order.
    virtual void deliver(PipelineChunk& chunk) = 0;

protected:
    ~ChunkCoder() = default;
};

// Cuts a stream into fixed-size chunks, codes them on worker threads and hands them back in
// input order: the pieces the parallel gzip, zlib and pbzx writers share. Chunk boundaries
// depend only on the input, so a coder whose output depends only on its chunk writes the same
// bytes whatever the number of workers. At most `max_in_flight` chunks are submitted and not
// yet written while the next one fills; the caller blocks while they are all taken.
class OrderedChunkPipeline {
public:
    enum class FinalChunk {
        Always, // a stream that must end: an empty stream is one empty chunk, marked last
        WhenNotEmpty, // an empty stream is no chunk at all
    };

    // `what` names the stream in errors: "cannot compress <what>: <reason>".
    OrderedChunkPipeline(ChunkCoder& coder, unsigned workers, std::size_t chunk_size, std::size_t max_in_flight,
                         FinalChunk final_chunk, std::string what);
    ~OrderedChunkPipeline();
    OrderedChunkPipeline(const OrderedChunkPipeline&) = delete;
    OrderedChunkPipeline& operator=(const OrderedChunkPipeline&) = delete;

    void write(const std::uint8_t* data, std::size_t size);
    // Submits the last chunk and writes every chunk; the pipeline takes no more input.
    void finish();

    std::uint64_t total_in() const { return total_in_; }

private:
    struct Slot {
        std::unique_ptr<PipelineChunk> chunk;
        bool done = false;
        std::string error; // why coding it failed, empty if it did not
    };

    void submit(bool last);
    void write_ready(bool wait_for_all);
    void worker_loop(unsigned worker);

    ChunkCoder& coder_;
    const std::size_t chunk_size_;
    const std::size_t max_in_flight_;
    const FinalChunk final_chunk_;
    const std::string what_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t total_in_ = 0;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable chunk_done_;
    std::deque<std::shared_ptr<Slot>> queue_; // waiting for a worker
    std::deque<std::shared_ptr<Slot>> in_order_; // every chunk not yet written, in input order
    std::vector<std::shared_ptr<Slot>> spare_; // written chunks whose buffers wait to be used again
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace mactools
