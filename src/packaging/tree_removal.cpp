#include "tree_removal.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kNamesPerJob = 32;

// Removing a file can wait for the disk rather than a processor: where its blocks were
// written already, a file system mounted to discard freed blocks without a journal discards
// them inside the unlink and waits for the device. More workers than processors keep several
// such waits in flight; where nothing waits, the extra workers only share the processors.
constexpr unsigned kWorkersPerProcessor = 4;
constexpr unsigned kMostWorkers = 32;

// An open folder, closed once the walk and every job in it are done with it.
struct Folder {
    explicit Folder(int descriptor) : fd(descriptor) { }
    ~Folder() { ::close(fd); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const int fd;
    std::size_t pending = 0; // jobs not yet done
};

struct Failure {
    std::uint64_t order;
    int error;
    std::string path;
};

unsigned usable_processors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
}

// The program does not link the stand-ins' libraries, so this pool (and usable_processors
// above) cannot be theirs; it also has no order to keep: the first failure is the one with
// the lowest number, whichever worker met it.
class TreeRemoval {
public:
    TreeRemoval()
    {
        const unsigned workers = std::min(kMostWorkers, usable_processors() * kWorkersPerProcessor);
        for (unsigned i = 0; i < workers; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~TreeRemoval()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    void remove(const std::string& path)
    {
        struct stat st { };
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                fail(errno, path);
        } else if (!S_ISDIR(st.st_mode)) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                fail(errno, path);
        } else {
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                fail(errno, path);
            } else {
                remove_contents(std::make_shared<Folder>(fd), path);
                if (::rmdir(path.c_str()) != 0)
                    fail(errno, path);
            }
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            all_done_.wait(lock, [&] { return in_flight_ == 0; });
        }
        if (!failures_.empty()) {
            const Failure& first
                = *std::min_element(failures_.begin(), failures_.end(),
                                    [](const Failure& a, const Failure& b) { return a.order < b.order; });
            throw std::system_error(first.error, std::generic_category(), first.path);
        }
    }

private:
    struct Job {
        std::shared_ptr<Folder> folder;
        std::string path; // of the folder, for errors
        std::vector<std::string> names;
        std::uint64_t order = 0;
    };

    void fail(int error, const std::string& path)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        failures_.push_back({next_order_++, error, path});
    }

    // Removes what the open folder holds, its files on the workers; returns once they are gone.
    void remove_contents(const std::shared_ptr<Folder>& folder, const std::string& path)
    {
        const int listing_fd = ::dup(folder->fd);
        DIR* handle = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
        if (handle == nullptr) {
            if (listing_fd >= 0)
                ::close(listing_fd);
            fail(errno, path);
            return;
        }
        std::vector<std::string> folders, files;
        while (const dirent* entry = ::readdir(handle)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            bool is_folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st { };
                is_folder = ::fstatat(folder->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            (is_folder ? folders : files).push_back(name);
        }
        ::closedir(handle);
        for (std::size_t at = 0; at < files.size(); at += kNamesPerJob) {
            const auto end = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), at + kNamesPerJob));
            submit(folder, path, std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(at), end));
        }
        for (const std::string& name : folders) {
            const std::string below = path + "/" + name;
            const int fd = ::openat(folder->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                // Swapped for something else since it was listed: removed as that.
                if ((errno == ENOTDIR || errno == ELOOP) && ::unlinkat(folder->fd, name.c_str(), 0) == 0)
                    continue;
                fail(errno, below);
                continue;
            }
            remove_contents(std::make_shared<Folder>(fd), below);
            if (::unlinkat(folder->fd, name.c_str(), AT_REMOVEDIR) != 0)
                fail(errno, below);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        folder_done_.wait(lock, [&] { return folder->pending == 0; });
    }

    void submit(const std::shared_ptr<Folder>& folder, const std::string& path, std::vector<std::string> names)
    {
        Job job{folder, path, std::move(names), 0};
        if (workers_.empty()) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                job.order = next_order_++;
            }
            run(job);
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job.order = next_order_++;
            ++folder->pending;
            ++in_flight_;
            queue_.push_back(std::move(job));
        }
        work_ready_.notify_one();
    }

    // Removes the job's files, each tried; the first that cannot be removed is noted.
    void run(const Job& job)
    {
        bool failed = false;
        for (const std::string& name : job.names)
            if (::unlinkat(job.folder->fd, name.c_str(), 0) != 0 && errno != ENOENT && !failed) {
                failed = true;
                const std::lock_guard<std::mutex> lock(mutex_);
                failures_.push_back({job.order, errno, job.path + "/" + name});
            }
    }

    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            run(job);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                --job.folder->pending;
                --in_flight_;
            }
            folder_done_.notify_all();
            all_done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_ready_, folder_done_, all_done_;
    std::deque<Job> queue_;
    std::size_t in_flight_ = 0;
    std::uint64_t next_order_ = 0;
    std::vector<Failure> failures_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

void remove_tree_through_descriptors(const std::string& path)
{
    TreeRemoval().remove(path);
}
