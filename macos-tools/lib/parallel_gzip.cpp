#include "parallel_gzip.h"

#include "format_error.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace mactools {

namespace {
constexpr std::size_t kWindow = 32 * 1024;

struct DeflateStream {
    z_stream stream{};
    explicit DeflateStream(int level)
    {
        if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw FormatError("cannot start deflate");
    }
    ~DeflateStream() { deflateEnd(&stream); }
};
} // namespace

unsigned ParallelGzipSink::default_threads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : std::min(n, 16u);
}

ParallelGzipSink::ParallelGzipSink(ByteSink& output, int level, unsigned threads, std::size_t block_size)
    : output_(output), level_(level), block_size_(std::max<std::size_t>(block_size, kWindow)),
      max_in_flight_(2 * std::max(threads, 1u) + 2)
{
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    // gzip header: no name, mtime 0 (reproducible), OS = Unix.
    const std::uint8_t header[10]
        = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(level >= 9 ? 2 : level <= 1 ? 4 : 0), 3};
    output_.write(header, sizeof header);
    pending_.reserve(block_size_);
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        workers_.emplace_back([this] { worker_loop(); });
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
        const std::size_t take = std::min(size, block_size_ - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        total_in_ += take;
        if (pending_.size() == block_size_)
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
    auto job = std::make_shared<Job>();
    job->input.swap(pending_);
    job->dictionary = window_;
    job->last = last;
    // The next block's dictionary: the last 32 KiB of input seen so far.
    if (job->input.size() >= kWindow) {
        window_.assign(job->input.end() - kWindow, job->input.end());
    } else {
        window_.insert(window_.end(), job->input.begin(), job->input.end());
        if (window_.size() > kWindow)
            window_.erase(window_.begin(), window_.end() - kWindow);
    }
    pending_.clear();
    pending_.reserve(block_size_);
    {
        std::unique_lock<std::mutex> lock(mutex_);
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
        if (front->failed)
            throw FormatError("deflate failed while compressing the payload");
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, front->crc, static_cast<z_off_t>(front->input.size())));
        output_.write(front->output.data(), front->output.size());
    }
}

void ParallelGzipSink::worker_loop()
{
    DeflateStream stream(level_);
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
            compress_job(*job, level_, &stream.stream);
        } catch (...) {
            job->failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job->done = true;
        }
        job_done_.notify_all();
    }
}

void ParallelGzipSink::compress_job(Job& job, int, void* raw_stream)
{
    z_stream& s = *static_cast<z_stream*>(raw_stream);
    if (deflateReset(&s) != Z_OK)
        throw FormatError("deflate reset failed");
    if (!job.dictionary.empty()
        && deflateSetDictionary(&s, job.dictionary.data(), static_cast<uInt>(job.dictionary.size())) != Z_OK)
        throw FormatError("deflate dictionary failed");
    job.crc = static_cast<std::uint32_t>(crc32(0, job.input.data(), static_cast<uInt>(job.input.size())));
    job.output.resize(deflateBound(&s, static_cast<uLong>(job.input.size())) + 64);
    s.next_in = job.input.data();
    s.avail_in = static_cast<uInt>(job.input.size());
    std::size_t produced = 0;
    const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        s.next_out = job.output.data() + produced;
        s.avail_out = static_cast<uInt>(job.output.size() - produced);
        const int status = deflate(&s, flush);
        produced = job.output.size() - s.avail_out;
        if (status == Z_STREAM_END || (flush == Z_SYNC_FLUSH && s.avail_in == 0 && s.avail_out > 0))
            break;
        if (status != Z_OK && status != Z_BUF_ERROR)
            throw FormatError("deflate failed");
        job.output.resize(job.output.size() * 2);
    }
    job.output.resize(produced);
}

} // namespace mactools
