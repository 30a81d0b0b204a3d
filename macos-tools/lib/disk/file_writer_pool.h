#pragma once

#include "dir_fd_walk.h"
#include "posix_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mactools {

// A folder the extractor writes into, held open as long as a file waiting to be written
// names it.
struct OpenedFolder {
    UniqueFd owned; // invalid when the folder's descriptor belongs to the caller
    int fd = -1;
    FileId id;
    gid_t new_file_gid = 0; // the group a file made in it starts with
    // A default ACL, not the umask, decides what a file made in it starts with.
    bool has_default_acl = false;
};

// What a regular file ends with besides its bytes, and which calls it takes to get there:
// a file is created with its final permissions where the umask lets it, and given an owner
// only when it did not start with that one.
struct FileFinish {
    mode_t creation_mode = 0600;
    mode_t mode = 0600;
    bool set_mode = true;
    bool set_owner = false;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t mtime = 0;
};

// The bytes of a piece, not zeroed when made (they are read over at once).
struct PieceBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

// One piece of a regular file of the archive: the first creates the file (an existing file
// or link of that name is replaced, never written through; a folder there is an error), the
// last gives it its owner, mode and time.
struct FilePiece {
    std::shared_ptr<const OpenedFolder> parent;
    std::string leaf;
    std::string name; // the entry's name, for messages
    std::string where; // its path, for messages
    std::uint64_t index = 0; // the entry's place in the archive
    FileFinish finish;
    PieceBytes bytes;
    bool first = true;
    bool last = true;
};

// The umask of this process, read without changing it (another thread may be creating files
// meanwhile); -1 when the system does not say.
int current_umask();

// The file writes of one extraction, on `workers` threads of their own (none: each piece is
// written on the caller's thread as it is handed over). The files of one folder all go to
// the same worker, in the order they were handed over, so that the same name is always
// written in archive order and no two workers contend for one folder. Memory and descriptors
// stay bounded: handing over a piece waits while its worker holds its share of
// `max_queued_bytes` of bytes or of `max_queued_pieces` pieces (each piece may hold a folder
// open, so the pieces of all workers stay well below the usual limit of 1024 descriptors).
//
// A failure of a worker stops it (what it still holds is dropped); the caller learns of it
// from failed() and from wait_idle(), which throws the failure of the earliest entry once
// every worker has stopped writing.
class FileWriterPool {
public:
    FileWriterPool(unsigned workers, std::size_t max_queued_bytes = 8u << 20, std::size_t max_queued_pieces = 256);
    ~FileWriterPool();
    FileWriterPool(const FileWriterPool&) = delete;
    FileWriterPool& operator=(const FileWriterPool&) = delete;

    // Room for a piece's bytes: a buffer of `kLargePiece` is one written pieces gave back,
    // so that large files do not make the allocator map and zero memory for every piece.
    static constexpr std::size_t kLargePiece = 1 << 20;
    PieceBytes buffer(std::size_t capacity);

    // Hands a piece over. The pieces of one file are handed over one after the other, with
    // nothing of another file between them.
    void write(FilePiece piece);

    // Whether a file handed over and not yet written has the name `leaf` in `folder`; the
    // caller then waits (wait_idle_for) before it touches that name itself.
    bool pending(const FileId& folder, const std::string& leaf);
    void wait_idle_for(const FileId& folder);

    // Waits until every piece handed over is written or dropped; throws the failure of the
    // earliest entry, if any.
    void wait_idle();

    // The index of the earliest entry that failed, or UINT64_MAX; and its failure.
    bool failed() const;
    std::uint64_t failed_index();
    std::exception_ptr failure();

private:
    struct Worker {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<FilePiece> queue;
        std::unordered_map<std::uint64_t, unsigned> pending; // name key -> pieces of it queued
        std::size_t queued_bytes = 0;
        bool busy = false;
        bool sleeping = false; // waiting for pieces
        bool caller_waiting = false; // the caller waits for room or for the queue's end
        bool stopping = false;
        std::thread thread;
    };

    // A sleeping worker is woken once this many pieces or bytes wait for it.
    static constexpr std::size_t kWakePieces = 32;
    static constexpr std::size_t kWakeBytes = 256 * 1024;

    void run(Worker& worker);
    bool below_half(const Worker& worker) const;
    void wait_until_idle(Worker& worker, std::unique_lock<std::mutex>& lock);
    Worker& worker_for(const FileId& folder);
    void record_failure(std::uint64_t index, std::exception_ptr error);
    void recycle(PieceBytes bytes);

    std::size_t max_queued_bytes_;
    std::size_t max_queued_pieces_;
    std::vector<std::unique_ptr<Worker>> workers_;
    UniqueFd inline_file_; // the file being written when there are no workers
    std::mutex spare_mutex_;
    std::vector<PieceBytes> spare_; // large buffers given back

    mutable std::mutex failure_mutex_;
    std::uint64_t failed_index_ = UINT64_MAX;
    std::exception_ptr failure_;
};

// Writes one piece of a file: creates it (replacing a file or link of that name), writes the
// bytes, and on the last piece gives it its owner, mode and time. `file` is the open file
// between pieces.
void write_file_piece(const FilePiece& piece, UniqueFd& file);

// Clears the way for a non-folder: an existing file or link is removed (never written
// through), an existing folder is an error naming the entry.
void remove_existing_entry(int parent, const std::string& leaf, const std::string& name, const std::string& where);

} // namespace mactools
