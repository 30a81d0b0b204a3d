#include "file_copy_pool.h"

#include <utility>

namespace mactools {

FileCopyPool::FileCopyPool(unsigned threads, const std::function<void(const std::string&)>& report)
    : report_(report), max_in_flight_(64 * std::size_t(threads == 0 ? 1 : threads))
{
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

FileCopyPool::~FileCopyPool()
{
    {
        // Work not yet started is dropped: only a walk cut short by an exception leaves any.
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void FileCopyPool::add(const std::shared_ptr<Folder>& folder, CopyFile copy_file)
{
    if (workers_.empty()) {
        std::vector<std::string> problems;
        copy_file(problems);
        for (const std::string& problem : problems)
            report(problem);
        return;
    }
    auto job = std::make_shared<Job>();
    job->folder = folder;
    job->copy_file = std::move(copy_file);
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded: the caller helps by reporting what is finished while it waits for room.
    for (;;) {
        report_finished(lock);
        if (in_order_.size() < max_in_flight_)
            break;
        job_done_.wait(lock);
    }
    ++folder->pending;
    in_order_.push_back(job);
    queue_.push_back(std::move(job));
    lock.unlock();
    work_ready_.notify_one();
}

void FileCopyPool::report(const std::string& message)
{
    std::unique_lock<std::mutex> lock(mutex_);
    report_finished(lock);
    if (in_order_.empty()) {
        lock.unlock();
        report_(message);
        return;
    }
    auto noted = std::make_shared<Job>();
    noted->problems.push_back(message);
    noted->done = true;
    in_order_.push_back(std::move(noted));
}

void FileCopyPool::wait_for(const Folder& folder)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        report_finished(lock);
        if (folder.pending == 0)
            return;
        job_done_.wait(lock);
    }
}

void FileCopyPool::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        report_finished(lock);
        if (in_order_.empty())
            return;
        job_done_.wait(lock);
    }
}

// Reports the problems of the finished work at the front, in order; `lock` is let go while
// `report_` runs.
void FileCopyPool::report_finished(std::unique_lock<std::mutex>& lock)
{
    while (!in_order_.empty() && in_order_.front()->done) {
        const std::shared_ptr<Job> job = std::move(in_order_.front());
        in_order_.pop_front();
        if (job->problems.empty())
            continue;
        lock.unlock();
        for (const std::string& problem : job->problems)
            report_(problem);
        lock.lock();
    }
}

void FileCopyPool::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        std::vector<std::string> problems;
        try {
            job->copy_file(problems);
        } catch (const std::exception& error) {
            problems.push_back(error.what());
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job->problems = std::move(problems);
            job->copy_file = nullptr; // what it held (descriptors) goes now
            job->done = true;
            --job->folder->pending;
        }
        job_done_.notify_all();
    }
}

} // namespace mactools
