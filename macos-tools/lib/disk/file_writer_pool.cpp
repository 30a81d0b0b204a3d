/*
 * Writes regular files piece by piece, on the calling thread when there are no workers, else on
 * threads that each have their own queue. A folder's pieces go to one worker in the order given,
 * and that worker holds one file open from its first piece to its last, so another file of the
 * same folder must not come in between. A failed write does not throw from write(): the error with
 * the lowest index is kept, and wait_idle() rethrows it. One condition variable per worker wakes
 * both sides, so each wait tests its own condition.
 */
#include "file_writer_pool.h"

#include "format_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

namespace {

// splitmix64's finaliser: neighbouring inode numbers land on unrelated workers.
std::uint64_t spread(std::uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// Two numbers as one: each spread before they are joined, so neither cancels the other.
std::uint64_t joined(std::uint64_t first, std::uint64_t second)
{
    // The inner spread also makes the order count: a plain 1 ^ 2 and 2 ^ 1 are both 3.
    return spread(spread(first) ^ second);
}

std::uint64_t folder_hash(const FileId& folder)
{
    return joined(static_cast<std::uint64_t>(folder.dev), static_cast<std::uint64_t>(folder.ino));
}

// A name in a folder, as a number: two names that differ may share one (the caller then
// only waits when it need not), two that are the same never differ.
std::uint64_t name_key(const FileId& folder, const std::string& leaf)
{
    return joined(folder_hash(folder), std::hash<std::string>{}(leaf));
}

} // namespace

// Reads the mask from /proc because umask() can report it only by changing it for the whole
// process, other threads included. Returns -1 if the file or its line is absent.
int current_umask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    char line[256];
    int mask = -1;
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        // The blank matches a tab too, and %o reads octal: "0022" gives 18.
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<int>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

void remove_existing_entry(int parent, const std::string& leaf, const std::string& name, const std::string& where)
{
    struct stat st { };
    if (!stat_at(parent, leaf, st, where))
        return;
    if (S_ISDIR(st.st_mode))
        throw FormatError("entry \"" + name + "\": a folder already exists at \"" + where + "\"");
    // With no flags this removes the name itself: a symbolic link goes and its target stays, while
    // a folder makes the call fail.
    if (::unlinkat(parent, leaf.c_str(), 0) != 0)
        throw_errno("cannot replace", where);
}

// `file` carries the open descriptor from call to call. A file that fits in one piece has both
// first and last set; after an exception the caller has to reset `file`.
void write_file_piece(const FilePiece& piece, UniqueFd& file)
{
    if (piece.first) {
        // O_EXCL refuses a name that exists, even a dangling link, so nothing old is opened; only
        // then is the old entry removed and the open repeated with the same flags.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        file = UniqueFd(::openat(piece.parent->fd, piece.leaf.c_str(), flags, piece.finish.creation_mode));
        if (!file.valid() && errno == EEXIST) {
            remove_existing_entry(piece.parent->fd, piece.leaf, piece.name, piece.where);
            file = UniqueFd(::openat(piece.parent->fd, piece.leaf.c_str(), flags, piece.finish.creation_mode));
        }
        if (!file.valid())
            throw_errno("cannot create", piece.where);
    }
    write_all(file.get(), piece.bytes.data.get(), piece.bytes.size, piece.where);
    if (!piece.last)
        return;
    const FileFinish& finish = piece.finish;
    // The owner goes before the mode, since changing it can clear the set-user-ID and set-group-ID
    // bits.
    if (finish.set_owner && ::fchown(file.get(), finish.uid, finish.gid) != 0)
        throw_errno("cannot set the owner of", piece.where);
    if (finish.set_mode && ::fchmod(file.get(), finish.mode) != 0)
        throw_errno("cannot set the mode of", piece.where);
    // Set after the last write, which would otherwise move the modification time again.
    const struct timespec times[2] = {{static_cast<time_t>(finish.mtime), 0}, {static_cast<time_t>(finish.mtime), 0}};
    if (::futimens(file.get(), times) != 0)
        throw_errno("cannot set the time of", piece.where);
    file = UniqueFd();
}

// The bounds are shared out among the workers, with at least 16 pieces each: 40 pieces for 4
// workers would be 10, so each gets 16.
FileWriterPool::FileWriterPool(unsigned workers, std::size_t max_queued_bytes, std::size_t max_queued_pieces)
    : max_queued_bytes_(max_queued_bytes / std::max(workers, 1u)),
      max_queued_pieces_(std::max<std::size_t>(max_queued_pieces / std::max(workers, 1u), 16))
{
    // The list is complete before any thread starts, because the threads read its size in
    // recycle().
    for (unsigned i = 0; i < workers; ++i)
        workers_.push_back(std::make_unique<Worker>());
    for (auto& worker : workers_) {
        Worker* w = worker.get();
        w->thread = std::thread([this, w] { run(*w); });
    }
}

// Drops pieces still queued; only wait_idle() beforehand makes sure that they are written. The
// flag is set under the mutex so that a worker about to sleep cannot miss it.
FileWriterPool::~FileWriterPool()
{
    for (auto& worker : workers_) {
        {
            const std::lock_guard<std::mutex> lock(worker->mutex);
            worker->stopping = true;
        }
        worker->changed.notify_all();
    }
    for (auto& worker : workers_)
        worker->thread.join();
}

// By folder: files made in one folder by two workers at once would wait for each other on
// the folder's lock (spreading them by name measured no faster).
FileWriterPool::Worker& FileWriterPool::worker_for(const FileId& folder)
{
    return *workers_[folder_hash(folder) % workers_.size()];
}

// The lowest index wins whatever the order of arrival: after 7, a 3 replaces it and a 5 is
// ignored.
void FileWriterPool::record_failure(std::uint64_t index, std::exception_ptr error)
{
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    if (index < failed_index_) {
        failed_index_ = index;
        failure_ = std::move(error);
    }
}

PieceBytes FileWriterPool::buffer(std::size_t capacity)
{
    if (capacity == kLargePiece) {
        const std::lock_guard<std::mutex> lock(spare_mutex_);
        if (!spare_.empty()) {
            PieceBytes bytes = std::move(spare_.back());
            spare_.pop_back();
            // The old content stays in the buffer; only the size is reset.
            bytes.size = 0;
            return bytes;
        }
    }
    PieceBytes bytes;
    bytes.data.reset(new std::uint8_t[capacity == 0 ? 1 : capacity]);
    bytes.capacity = capacity;
    return bytes;
}

void FileWriterPool::recycle(PieceBytes bytes)
{
    if (bytes.capacity != kLargePiece)
        return;
    const std::lock_guard<std::mutex> lock(spare_mutex_);
    // Bounds the idle memory: 4 workers keep at most 10 spare buffers, and further ones are freed.
    if (spare_.size() < 2 * workers_.size() + 2)
        spare_.push_back(std::move(bytes));
}

bool FileWriterPool::failed() const
{
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    return failure_ != nullptr;
}

std::uint64_t FileWriterPool::failed_index()
{
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    return failed_index_;
}

std::exception_ptr FileWriterPool::failure()
{
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    return failure_;
}

// May block while the worker's queue is full. Meant for one calling thread at a time, as
// caller_waiting is a single flag and inline_file_ has no lock.
void FileWriterPool::write(FilePiece piece)
{
    if (workers_.empty()) {
        try {
            write_file_piece(piece, inline_file_);
            recycle(std::move(piece.bytes));
        } catch (...) {
            inline_file_ = UniqueFd();
            record_failure(piece.index, std::current_exception());
        }
        return;
    }
    Worker& worker = worker_for(piece.parent->id);
    const std::uint64_t key = name_key(piece.parent->id, piece.leaf);
    const std::size_t size = piece.bytes.size;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(worker.mutex);
        // A piece larger than the bound still goes, alone. A full queue is let drain to half
        // before more go, so that the two threads do not wake each other for every piece.
        if (!worker.queue.empty()
            && (worker.queued_bytes + size > max_queued_bytes_ || worker.queue.size() >= max_queued_pieces_)) {
            // The worker may be asleep on a batch too small to have woken it; without this call
            // both threads would wait forever.
            worker.changed.notify_all();
            worker.caller_waiting = true;
            // With a bound of 1000 bytes, 900 queued and 200 to add, this waits until 500 or fewer
            // remain and the piece count is down to half as well.
            worker.changed.wait(lock, [&] { return worker.queue.empty() || below_half(worker); });
            worker.caller_waiting = false;
        }
        worker.queued_bytes += size;
        // Counted until the piece is written or dropped, not just taken from the queue.
        ++worker.pending[key];
        worker.queue.push_back(std::move(piece));
        // A sleeping worker is woken for a batch (the waits below wake it for less).
        wake = worker.sleeping
            && (worker.queue.size() >= kWakePieces || worker.queued_bytes >= kWakeBytes || size >= kWakeBytes);
    }
    // Done after the lock is released, so the woken worker does not run straight into it.
    if (wake)
        worker.changed.notify_all();
}

// The caller must hold the worker's mutex.
bool FileWriterPool::below_half(const Worker& worker) const
{
    return worker.queued_bytes <= max_queued_bytes_ / 2 && worker.queue.size() <= max_queued_pieces_ / 2;
}

bool FileWriterPool::pending(const FileId& folder, const std::string& leaf)
{
    if (workers_.empty())
        return false;
    Worker& worker = worker_for(folder);
    const std::lock_guard<std::mutex> lock(worker.mutex);
    return worker.pending.count(name_key(folder, leaf)) != 0;
}

// Also waits for other folders that share the worker. A stored error is not thrown here.
void FileWriterPool::wait_idle_for(const FileId& folder)
{
    if (workers_.empty())
        return;
    Worker& worker = worker_for(folder);
    std::unique_lock<std::mutex> lock(worker.mutex);
    wait_until_idle(worker, lock);
}

void FileWriterPool::wait_until_idle(Worker& worker, std::unique_lock<std::mutex>& lock)
{
    worker.changed.notify_all(); // it may sleep on pieces it was not woken for
    worker.caller_waiting = true;
    // An empty queue is not enough: a piece leaves it before it is written, and busy covers that
    // time.
    worker.changed.wait(lock, [&] { return worker.queue.empty() && !worker.busy; });
    worker.caller_waiting = false;
}

void FileWriterPool::wait_idle()
{
    for (auto& worker : workers_) {
        std::unique_lock<std::mutex> lock(worker->mutex);
        wait_until_idle(*worker, lock);
    }
    // Reached without workers too, so errors from inline writes are also thrown here.
    if (const std::exception_ptr error = failure())
        std::rethrow_exception(error);
}

void FileWriterPool::run(Worker& worker)
{
    UniqueFd file;
    bool stopped = false; // this worker failed: it drops what it still gets
    for (;;) {
        FilePiece piece;
        {
            std::unique_lock<std::mutex> lock(worker.mutex);
            // Cleared before the notification below and under the same lock, so a waiting caller
            // sees the finished state.
            worker.busy = false;
            if (worker.caller_waiting && (worker.queue.empty() || below_half(worker)))
                worker.changed.notify_all();
            worker.sleeping = true;
            worker.changed.wait(lock, [&] { return worker.stopping || !worker.queue.empty(); });
            worker.sleeping = false;
            if (worker.stopping)
                return; // what is left is dropped
            piece = std::move(worker.queue.front());
            worker.queue.pop_front();
            worker.busy = true;
        }
        // After a failure the loop still takes pieces and counts them down; otherwise a caller
        // waiting for room or for idleness would never wake.
        if (!stopped) {
            try {
                write_file_piece(piece, file);
            } catch (...) {
                file = UniqueFd();
                stopped = true;
                record_failure(piece.index, std::current_exception());
            }
        }
        // Key and size are taken now, because the piece is emptied before the counters are
        // updated.
        const std::uint64_t key = name_key(piece.parent->id, piece.leaf);
        const std::size_t size = piece.bytes.size;
        recycle(std::move(piece.bytes));
        piece = FilePiece{}; // the folder's descriptor goes before the worker says it is done
        {
            const std::lock_guard<std::mutex> lock(worker.mutex);
            worker.queued_bytes -= size;
            const auto found = worker.pending.find(key);
            // The entry is erased at zero because pending() tests only whether the key is there:
            // three queued pieces count 3, 2, 1, then gone.
            if (found != worker.pending.end() && --found->second == 0)
                worker.pending.erase(found);
        }
    }
}

} // namespace mactools
