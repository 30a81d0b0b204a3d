#pragma once

#include "byte_stream.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mactools {

// Writes one gzip member (RFC 1952) of everything written to it, compressing
// fixed-size blocks on several threads. Each block is deflated with the previous
// 32 KiB of input as its dictionary and ends on a byte boundary (sync flush), so
// the pieces join into a single deflate stream that compresses about as well as a
// serial one. Block boundaries depend only on the input, so the output is the same
// whatever the number of threads. Memory stays bounded: at most a few blocks per
// thread are in flight, and the caller blocks while they are.
class ParallelGzipSink : public ByteSink {
public:
    ParallelGzipSink(ByteSink& output, int level, unsigned threads, std::size_t block_size = 128 * 1024);
    ~ParallelGzipSink() override;
    ParallelGzipSink(const ParallelGzipSink&) = delete;
    ParallelGzipSink& operator=(const ParallelGzipSink&) = delete;

    void write(const std::uint8_t* data, std::size_t size) override;
    void finish() override;

    std::uint64_t uncompressed_size() const { return total_in_; }

    static unsigned default_threads();

private:
    struct Job {
        std::vector<std::uint8_t> input;
        std::vector<std::uint8_t> dictionary;
        std::vector<std::uint8_t> output;
        std::uint32_t crc = 0;
        bool last = false;
        bool done = false;
        bool failed = false;
    };

    void submit(bool last);
    void write_ready(bool wait_for_all);
    void worker_loop();
    static void compress_job(Job& job, int level, void* stream);

    ByteSink& output_;
    const int level_;
    const std::size_t block_size_;
    const std::size_t max_in_flight_;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> window_; // last 32 KiB of input, the next block's dictionary
    std::uint32_t crc_ = 0;
    std::uint64_t total_in_ = 0;
    bool finished_ = false;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<std::shared_ptr<Job>> queue_; // waiting for a worker
    std::deque<std::shared_ptr<Job>> in_order_; // every job not yet written, in input order
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace mactools
