#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mactools {

// Copies plain files on worker threads while the caller walks the tree, and hands the
// problems to `report` on the caller's thread in the order the work was asked for, so a
// copy reports what a copy on one thread would, in the same order. The caller waits for a
// folder's files (wait_for) before it sets that folder's mode and times.
// It stays apart from the compression's OrderedChunkPipeline (ditto links no compression):
// its caller waits for one folder's files in the middle of the stream and slips its own
// problems into the order, and a job's result is only the problems it met.
class FileCopyPool {
public:
    // The copy of one file: its problems are added to `problems`.
    using CopyFile = std::function<void(std::vector<std::string>& problems)>;

    // The files of one folder being copied.
    struct Folder {
        std::size_t pending = 0;
    };

    // `threads` workers (none: every file is copied by add() itself).
    FileCopyPool(unsigned threads, const std::function<void(const std::string&)>& report);
    ~FileCopyPool();
    FileCopyPool(const FileCopyPool&) = delete;
    FileCopyPool& operator=(const FileCopyPool&) = delete;

    // Runs `copy_file`, the copy of a file of `folder`.
    void add(const std::shared_ptr<Folder>& folder, CopyFile copy_file);
    // A problem found by the caller, reported after those of the work asked for before it.
    void report(const std::string& message);
    // Returns once every file of `folder` is copied.
    void wait_for(const Folder& folder);
    // Returns once every file is copied and every problem reported.
    void finish();

private:
    struct Job {
        std::shared_ptr<Folder> folder; // held, as a worker may finish after the walk has let go of it
        CopyFile copy_file;
        std::vector<std::string> problems;
        bool done = false;
    };

    void work();
    void report_finished(std::unique_lock<std::mutex>& lock);

    const std::function<void(const std::string&)>& report_;
    const std::size_t max_in_flight_;
    std::mutex mutex_;
    std::condition_variable work_ready_, job_done_;
    std::deque<std::shared_ptr<Job>> in_order_; // asked for, not yet reported
    std::deque<std::shared_ptr<Job>> queue_; // waiting for a worker
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace mactools
