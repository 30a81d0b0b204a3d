#include "ordered_chunk_pipeline.h"

#include "format_error.h"

#include <algorithm>

namespace mactools {

OrderedChunkPipeline::OrderedChunkPipeline(ChunkCoder& coder, unsigned workers, std::size_t chunk_size,
                                           std::size_t max_in_flight, FinalChunk final_chunk, std::string what)
    : coder_(coder), chunk_size_(std::max<std::size_t>(chunk_size, 1)),
      max_in_flight_(std::max<std::size_t>(max_in_flight, 1)), final_chunk_(final_chunk), what_(std::move(what))
{
    pending_.reserve(chunk_size_);
    for (unsigned i = 0; i < std::max(workers, 1u); ++i)
        workers_.emplace_back([this, i] { worker_loop(i); });
}

OrderedChunkPipeline::~OrderedChunkPipeline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

void OrderedChunkPipeline::write(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        // A full chunk waits for the next byte: until then it may be the last one.
        if (pending_.size() == chunk_size_)
            submit(false);
        const std::size_t take = std::min(size, chunk_size_ - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        total_in_ += take;
    }
}

void OrderedChunkPipeline::finish()
{
    if (finished_)
        return;
    if (final_chunk_ == FinalChunk::Always || !pending_.empty())
        submit(true);
    write_ready(true);
    finished_ = true;
}

void OrderedChunkPipeline::submit(bool last)
{
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            slot = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!slot) {
        slot = std::make_shared<Slot>();
        slot->chunk = coder_.new_chunk();
    }
    slot->chunk->input.swap(pending_);
    slot->chunk->last = last;
    slot->done = false;
    slot->error.clear();
    pending_.clear();
    pending_.reserve(chunk_size_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(slot);
        in_order_.push_back(slot);
    }
    work_ready_.notify_one();
    write_ready(false);
}

void OrderedChunkPipeline::write_ready(bool wait_for_all)
{
    for (;;) {
        std::shared_ptr<Slot> front;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (in_order_.empty())
                return;
            const bool must_wait = wait_for_all || in_order_.size() >= max_in_flight_;
            if (!in_order_.front()->done) {
                if (!must_wait)
                    return;
                chunk_done_.wait(lock, [this] { return in_order_.front()->done; });
            }
            front = in_order_.front();
            in_order_.pop_front();
        }
        if (!front->error.empty())
            throw FormatError("cannot compress " + what_ + ": " + front->error);
        coder_.deliver(*front->chunk);
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(front));
    }
}

void OrderedChunkPipeline::worker_loop(unsigned worker)
{
    for (;;) {
        std::shared_ptr<Slot> slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            slot = queue_.front();
            queue_.pop_front();
        }
        try {
            coder_.encode(worker, *slot->chunk);
        } catch (const std::exception& error) {
            slot->error = error.what();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->done = true;
        }
        chunk_done_.notify_all();
    }
}

} // namespace mactools
