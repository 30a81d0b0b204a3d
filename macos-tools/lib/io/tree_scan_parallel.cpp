#include "folder_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace mactools {

namespace {

// The top levels are examined breadth first on the calling thread until this many folders
// per thread wait (or the levels get this deep); each waiting folder is then one task.
constexpr std::size_t kTasksPerThread = 8;
// A worker starts a task at most this many tasks a thread ahead of the one being spliced in,
// so that the listings waiting their turn hold a small part of the tree.
constexpr std::size_t kTasksAheadPerThread = 2;
constexpr int kMaxSplitDepth = 8;

// A folder of the top levels.
struct Folder {
    std::string relative, absolute;
    struct stat examined { }; // what the scan found at `absolute`
    int depth = 0;
    std::vector<ScannedChild> children; // examined on the calling thread, unless a task scans it
    std::vector<std::size_t> below; // the folder of each child that is one (its position in the list)
    std::exception_ptr error; // why examining it failed
    std::ptrdiff_t task = -1; // the task that scans it, if one does
};

// A subtree scanned on a worker into a listing of its own, whose top items are what the
// folder holds.
struct Task {
    std::size_t folder = 0;
    TreeListing listing;
    std::exception_ptr error;
    bool done = false;
};

// The scan keeps its own workers rather than the compression's OrderedChunkPipeline: its
// tasks are all known before a worker starts (the folders the top levels left waiting), a
// task's result is a whole listing spliced in at its folder's place, and a worker may run
// only a few tasks ahead of the splice; the pipeline takes work from a producer one piece at
// a time and hands each piece back to that producer. io sits below compression, too.
class ParallelScan {
public:
    ParallelScan(const TreeScanOptions& options, TreeListing& items) : options_(options), items_(items) { }

    ~ParallelScan()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        room_ahead_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    void run(const std::string& root, const struct stat& examined, std::uint32_t parent)
    {
        examine_top_levels(root, examined);
        order_tasks(0);
        const auto threads = static_cast<unsigned>(std::min<std::size_t>(options_.threads, tasks_.size()));
        ahead_ = std::max<std::size_t>(1, std::size_t(threads) * kTasksAheadPerThread);
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
        emit(0, parent);
    }

private:
    void examine_top_levels(const std::string& root, const struct stat& examined)
    {
        folders_.push_back({".", root, examined, 0, {}, {}, {}, -1});
        std::deque<std::size_t> waiting{0};
        const std::size_t enough = std::size_t(options_.threads) * kTasksPerThread;
        // A level is examined to its end before the split stops, so that a folder of many
        // small ones does not leave its big siblings as single tasks that end the scan alone.
        const auto split_more = [&] {
            return waiting.size() < enough || folders_[waiting.front()].depth < folders_[waiting.back()].depth;
        };
        while (!waiting.empty() && split_more() && folders_[waiting.front()].depth < kMaxSplitDepth) {
            const std::size_t at = waiting.front();
            waiting.pop_front();
            std::vector<ScannedChild> children;
            try {
                children = examine_folder(folders_[at].relative, folders_[at].absolute, folders_[at].examined, options_,
                                          folders_[at].depth);
            } catch (...) {
                folders_[at].error = std::current_exception();
                continue;
            }
            std::vector<std::size_t> below(children.size(), 0);
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (!S_ISDIR(children[i].st.st_mode))
                    continue;
                below[i] = folders_.size();
                const Folder& folder = folders_[at];
                folders_.push_back({folder.relative + "/" + children[i].name,
                                    folder.absolute + "/" + children[i].name,
                                    children[i].st,
                                    folder.depth + 1,
                                    {},
                                    {},
                                    {},
                                    -1});
                waiting.push_back(below[i]);
            }
            folders_[at].children = std::move(children);
            folders_[at].below = std::move(below);
        }
        for (const std::size_t at : waiting)
            folders_[at].task = 0; // numbered in listing order below
    }

    // Numbers the tasks in the order their subtrees are listed, so that the workers, which
    // take them in turn, finish them about in the order they are put in the listing.
    void order_tasks(std::size_t at)
    {
        Folder& folder = folders_[at];
        if (folder.task >= 0) {
            folder.task = static_cast<std::ptrdiff_t>(tasks_.size());
            tasks_.push_back(std::make_unique<Task>());
            tasks_.back()->folder = at;
            return;
        }
        for (std::size_t i = 0; i < folder.children.size(); ++i)
            if (S_ISDIR(folder.children[i].st.st_mode))
                order_tasks(folder.below[i]);
    }

    void work()
    {
        for (;;) {
            Task* task = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                room_ahead_.wait(lock, [&] { return stopping_ || next_task_ < spliced_ + ahead_; });
                if (stopping_ || next_task_ == tasks_.size())
                    return;
                task = tasks_[next_task_++].get();
            }
            const Folder& folder = folders_[task->folder];
            try {
                scan_directory(folder.relative, folder.absolute, folder.examined, options_, task->listing,
                               TreeListing::kNoParent, folder.depth);
            } catch (...) {
                task->error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                task->done = true;
            }
            task_done_.notify_all();
        }
    }

    // Lists what the folder at `at` holds below the item at `parent`, as the serial scan
    // would, and throws what it would have thrown there.
    void emit(std::size_t at, std::uint32_t parent)
    {
        const Folder& folder = folders_[at];
        if (folder.task >= 0) {
            Task& task = *tasks_[static_cast<std::size_t>(folder.task)];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                task_done_.wait(lock, [&] { return task.done; });
            }
            if (task.error)
                std::rethrow_exception(task.error);
            splice(task.listing, parent);
            task.listing.clear();
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++spliced_;
            }
            room_ahead_.notify_all();
            return;
        }
        if (folder.error)
            std::rethrow_exception(folder.error);
        for (std::size_t i = 0; i < folder.children.size(); ++i) {
            const ScannedChild& child = folder.children[i];
            const std::size_t index = items_.add(parent, child.name, child.st, child.link_target);
            if (S_ISDIR(child.st.st_mode))
                emit(folder.below[i], static_cast<std::uint32_t>(index));
        }
    }

    // Appends a task's listing below the item at `parent`.
    void splice(const TreeListing& part, std::uint32_t parent)
    {
        const std::size_t base = items_.size();
        for (std::size_t i = 0; i < part.size(); ++i) {
            const std::uint32_t above = part.parent(i);
            items_.add(above == TreeListing::kNoParent ? parent : static_cast<std::uint32_t>(base + above),
                       part.name(i), part.stat_of(i), part.link_target(i));
        }
    }

    const TreeScanOptions& options_;
    TreeListing& items_;
    std::vector<Folder> folders_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::mutex mutex_;
    std::condition_variable task_done_, room_ahead_;
    std::size_t next_task_ = 0;
    std::size_t spliced_ = 0; // tasks spliced into the listing
    std::size_t ahead_ = 1;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

void scan_directory_in_parallel(const std::string& root, const struct stat& examined, const TreeScanOptions& options,
                                TreeListing& items, std::uint32_t parent)
{
    ParallelScan(options, items).run(root, examined, parent);
}

} // namespace mactools
