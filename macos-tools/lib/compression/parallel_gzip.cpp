#include "parallel_gzip.h"

#include "deflate_chunk.h"
#include "format_error.h"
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
} // namespace

unsigned ParallelGzipSink::default_threads()
{
    // The processors this process may run on (taskset, a container's cpuset), not all the
    // machine's: more threads than those only cost memory for their chunks in flight.
    return std::min(usable_processors(), 16u);
}

ParallelGzipSink::ParallelGzipSink(ByteSink& output, int level, unsigned threads, std::size_t chunk_size)
    : output_(output), chunk_size_(std::max(chunk_size, kMinChunkSize)),
      max_in_flight_(
          std::min<std::size_t>(2 * std::max(threads, 1u) + 2,
                                std::max<std::size_t>(std::max(threads, 1u) + 1, kInFlightBudget / (2 * chunk_size_))))
{
    // gzip header: no name, mtime 0 (reproducible), OS = Unix.
    const std::uint8_t header[10]
        = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(level >= 9 ? 2 : level <= 1 ? 4 : 0), 3};
    output_.write(header, sizeof header);
    pending_.reserve(chunk_size_);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        deflaters_.push_back(std::make_unique<ChunkDeflater>(level));
    for (auto& deflater : deflaters_)
        workers_.emplace_back([this, &deflater] { worker_loop(*deflater); });
}

ParallelGzipSink::~ParallelGzipSink()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void ParallelGzipSink::write(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t take = std::min(size, chunk_size_ - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        total_in_ += take;
        if (pending_.size() == chunk_size_)
            submit(false);
    }
}

void ParallelGzipSink::finish()
{
    if (finished_)
        return;
    submit(true);
    write_ready(true);
    finished_ = true;
    std::uint8_t trailer[8];
    const std::uint32_t size32 = static_cast<std::uint32_t>(total_in_);
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<std::uint8_t>(crc_ >> (8 * i));
        trailer[4 + i] = static_cast<std::uint8_t>(size32 >> (8 * i));
    }
    output_.write(trailer, sizeof trailer);
    output_.finish();
}

void ParallelGzipSink::submit(bool last)
{
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            job = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!job)
        job = std::make_shared<Job>();
    job->input.swap(pending_);
    job->last = last;
    job->done = false;
    job->error.clear();
    pending_.clear();
    pending_.reserve(chunk_size_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
        in_order_.push_back(job);
    }
    work_ready_.notify_one();
    write_ready(false);
}

void ParallelGzipSink::write_ready(bool wait_for_all)
{
    for (;;) {
        std::shared_ptr<Job> front;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (in_order_.empty())
                return;
            const bool must_wait = wait_for_all || in_order_.size() >= max_in_flight_;
            if (!in_order_.front()->done) {
                if (!must_wait)
                    return;
                job_done_.wait(lock, [this] { return in_order_.front()->done; });
            }
            front = in_order_.front();
            in_order_.pop_front();
        }
        if (!front->error.empty())
            throw FormatError("cannot compress the payload: " + front->error);
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, front->crc, static_cast<z_off_t>(front->input.size())));
        output_.write(front->output.data(), front->output.size());
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(front));
    }
}

void ParallelGzipSink::worker_loop(ChunkDeflater& deflater)
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = queue_.front();
            queue_.pop_front();
        }
        try {
            job->crc = libdeflate_crc32(0, job->input.data(), job->input.size());
            deflater.deflate(job->input.data(), job->input.size(), job->last, job->output);
        } catch (const std::exception& error) {
            job->error = error.what();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
        }
        job_done_.notify_all();
    }
}

} // namespace mactools
