#include "tree_copy.h"

#include "dir_fd_walk.h"
#include "file_copy_pool.h"
#include "path_parts.h"
#include "posix_file.h"
#include "processors.h"
#include "sparse_copy.h"
#include "tree_copy_overlap.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mactools {

namespace {

// An open folder shared by the walk and the copies of its files on the pool's workers.
using SharedFd = std::shared_ptr<const UniqueFd>;

// One name in an open folder, and its path as messages show it.
struct Place {
    SharedFd folder;
    std::string name;
    std::string shown;
};

// The walk works on folder descriptors on both sides: every item of the source is opened
// once, relative to the folder that lists it and never through a link (O_NOFOLLOW), and what
// is copied, its owner, mode and times are those of the descriptor opened, never of an earlier
// lstat; so an owner of the source who swaps a folder for a link meanwhile makes the copy
// refuse that item, never copy what the link leads to. The copy is made the same way below the
// destination's folder descriptors, its metadata set on the descriptors written through.
class TreeCopier {
public:
    explicit TreeCopier(const std::function<void(const std::string&)>& report)
        : report_(report), as_root_(::geteuid() == 0), pool_(copy_threads(), reporting_)
    {
    }

    bool copy(const std::string& source, const std::string& destination)
    {
        refuse_overlapping_copy(source, destination);
        const RaisedDescriptorLimit descriptors; // two per level of the tree, and the pool's files
        struct stat st { };
        if (::stat(source.c_str(), &st) != 0) {
            fail(source);
            return false;
        }
        try {
            if (S_ISDIR(st.st_mode)) {
                if (!make_parents(destination))
                    return false;
                const SharedFd from = std::make_shared<UniqueFd>(open_folder(source));
                const SharedFd to = std::make_shared<UniqueFd>(open_folder(destination));
                copy_contents(from, to, source, destination, false);
            } else {
                copy_top_file(source, destination);
            }
        } catch (const IoError& error) {
            fail_with(error.what());
        }
        pool_.finish();
        return ok_;
    }

private:
    // Plain files are copied on as many threads as the process has processors: on one,
    // by the walk itself.
    static constexpr off_t kPooledFileSize = 64 * 1024;

    static unsigned copy_threads()
    {
        const unsigned processors = usable_processors();
        return processors > 1 ? processors : 0;
    }

    static std::string problem(const std::string& path, int error)
    {
        return path + ": " + std::system_category().message(error);
    }

    // What a failed open of a source item says: a link or another kind of file where the
    // listing had a folder or a file is something that changed while it was copied.
    static std::string open_problem(const std::string& path, int error)
    {
        if (error == ELOOP || error == ENOTDIR)
            return path + ": changed while it was copied (now a link or another kind of file); not copied";
        return problem(path, error);
    }

    mode_t kept_mode(const struct stat& st) const { return as_root_ ? (st.st_mode & 07777) : (st.st_mode & 01777); }

    void fail(const std::string& path, int error = errno) { pool_.report(problem(path, error)); }

    void fail_with(const std::string& message) { pool_.report(message); }

    bool make_parents(const std::string& path)
    {
        struct stat st { };
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return true;
            fail(path, ENOTDIR);
            return false;
        }
        if (path != "/" && path != "." && !make_parents(parent_folder(path)))
            return false;
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            fail(path);
            return false;
        }
        return true;
    }

    // A file SRC (followed if it is a link) copied to DST, or into DST when that is a folder.
    void copy_top_file(const std::string& source, const std::string& destination)
    {
        char resolved[PATH_MAX];
        if (!::realpath(source.c_str(), resolved)) {
            fail(source);
            return;
        }
        std::string target_folder = destination, target_name = last_component(source);
        struct stat dst { };
        if (::stat(destination.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
            target_folder = parent_folder(destination);
            target_name = last_component(destination);
            if (!make_parents(target_folder))
                return;
        }
        const SharedFd from = std::make_shared<UniqueFd>(open_folder(parent_folder(resolved)));
        const SharedFd to = std::make_shared<UniqueFd>(open_folder(target_folder));
        const std::string shown_to
            = dst.st_mode && S_ISDIR(dst.st_mode) ? destination + "/" + target_name : destination;
        struct stat st { };
        if (::fstatat(from->get(), last_component(resolved).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(source);
            return;
        }
        copy_item(Place{from, last_component(resolved), source}, Place{to, target_name, shown_to}, st, false, nullptr);
    }

    // The items of the open folder `from` into the open folder `to`. `in_new_folder`: `to`
    // was made by this copy, so nothing can be in the way and the checks for what is there
    // are skipped (a name that appeared meanwhile still makes mkdirat, openat or symlinkat
    // fail, and is reported).
    void copy_contents(const SharedFd& from, const SharedFd& to, const std::string& shown_from,
                       const std::string& shown_to, bool in_new_folder)
    {
        std::vector<std::string> names;
        try {
            names = folder_names(from->get(), shown_from);
        } catch (const IoError& error) {
            fail_with(error.what());
            return;
        }
        std::sort(names.begin(), names.end());
        const auto folder = std::make_shared<FileCopyPool::Folder>();
        for (const std::string& name : names) {
            const Place item{from, name, shown_from + "/" + name};
            const Place copy{to, name, shown_to + "/" + name};
            struct stat listed { };
            if (::fstatat(from->get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(item.shown);
                continue;
            }
            if (S_ISDIR(listed.st_mode))
                copy_folder(item, copy, in_new_folder);
            else
                copy_item(item, copy, listed, in_new_folder, folder);
        }
        pool_.wait_for(*folder); // its files are in before its mode and times are set
    }

    void copy_folder(const Place& item, const Place& copy, bool in_new_folder)
    {
        const SharedFd from = std::make_shared<UniqueFd>(
            ::openat(item.folder->get(), item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st { };
        if (!from->valid() || ::fstat(from->get(), &st) != 0) {
            fail_with(open_problem(item.shown, errno));
            return;
        }
        bool existed = false;
        struct stat there { };
        if (!in_new_folder && ::fstatat(copy.folder->get(), copy.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(there.st_mode)) {
                fail_with(copy.shown + ": a folder cannot replace what is there");
                return;
            }
            existed = true;
        }
        if (!existed && ::mkdirat(copy.folder->get(), copy.name.c_str(), 0700) != 0) {
            fail(copy.shown);
            return;
        }
        const SharedFd to = std::make_shared<UniqueFd>(
            ::openat(copy.folder->get(), copy.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!to->valid()) {
            fail(copy.shown);
            return;
        }
        copy_contents(from, to, item.shown, copy.shown, !existed);
        // A folder made here gets the source's owner, mode and times once its contents are
        // in; an existing one keeps its own.
        if (!existed) {
            if (as_root_ && ::fchown(to->get(), st.st_uid, st.st_gid) != 0)
                fail(copy.shown);
            if (::fchmod(to->get(), st.st_mode & 07777) != 0)
                fail(copy.shown);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::futimens(to->get(), times) != 0)
                fail(copy.shown);
        }
    }

    // `listed`: what the source folder's listing said `item` is. `folder`: the folder being
    // copied that `copy` is in, whose files may be copied on the pool's workers (none: here).
    void copy_item(const Place& item, const Place& copy, const struct stat& listed, bool in_new_folder,
                   const std::shared_ptr<FileCopyPool::Folder>& folder)
    {
        if (S_ISSOCK(listed.st_mode) || S_ISFIFO(listed.st_mode))
            return; // ditto skips pipes and sockets
        const int to = copy.folder->get();
        struct stat there { };
        if (!in_new_folder && ::fstatat(to, copy.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(there.st_mode)) {
                fail_with(copy.shown + ": a file cannot replace a folder");
                return;
            }
            if (::unlinkat(to, copy.name.c_str(), 0) != 0) {
                fail(copy.shown);
                return;
            }
        }
        if (S_ISREG(listed.st_mode)) {
            copy_plain_file(item, copy, listed, folder);
            return;
        }
        // A link or a device: opened as a path (nothing of it is read or started), and made
        // again from what that descriptor says.
        const UniqueFd from(::openat(item.folder->get(), item.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st { };
        if (!from.valid() || ::fstat(from.get(), &st) != 0) {
            fail_with(open_problem(item.shown, errno));
            return;
        }
        if ((st.st_mode & S_IFMT) != (listed.st_mode & S_IFMT)) {
            fail_with(open_problem(item.shown, ENOTDIR));
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlinkat(from.get(), "", target.data(), target.size());
            if (n < 0) {
                fail(item.shown);
                return;
            }
            target.resize(static_cast<std::size_t>(n));
            if (::symlinkat(target.c_str(), to, copy.name.c_str()) != 0) {
                fail(copy.shown);
                return;
            }
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            if (::mknodat(to, copy.name.c_str(), st.st_mode, st.st_rdev) != 0) {
                fail(copy.shown);
                return;
            }
        } else {
            return;
        }
        if (as_root_ && ::fchownat(to, copy.name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
            fail(copy.shown);
        if (!S_ISLNK(st.st_mode) && ::fchmodat(to, copy.name.c_str(), kept_mode(st), 0) != 0)
            fail(copy.shown);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(to, copy.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            fail(copy.shown);
    }

    void copy_plain_file(const Place& item, const Place& copy, const struct stat& listed,
                         const std::shared_ptr<FileCopyPool::Folder>& folder)
    {
        const auto key = file_id(listed);
        if (listed.st_nlink > 1) {
            const auto found = links_.find(key);
            if (found != links_.end() && link_to_copy(found->second, copy))
                return;
        }
        // A large file is copied on a worker. A small one costs mostly its creation in the
        // folder, which the kernel does one at a time per folder: it is opened and made here,
        // and only its bytes and metadata go to a worker, so that workers do not wait for each
        // other in the folder.
        if (folder && listed.st_nlink <= 1) {
            if (listed.st_size >= kPooledFileSize) {
                pool_.add(folder,
                          [this, item, copy](std::vector<std::string>& problems) { copy_file(item, copy, problems); });
                return;
            }
            std::vector<std::string> problems;
            std::shared_ptr<OpenCopy> opened = open_copy(item, copy, problems);
            for (const std::string& message : problems)
                fail_with(message);
            if (opened)
                pool_.add(folder, [this, item, copy, opened](std::vector<std::string>& problems) {
                    fill_copy(*opened, item, copy, problems);
                });
            return;
        }
        // Here, so that a later link to it finds it made.
        std::vector<std::string> problems;
        const FileId made = copy_file(item, copy, problems);
        for (const std::string& message : problems)
            fail_with(message);
        if (listed.st_nlink > 1 && made != FileId{})
            links_[key] = MadeCopy{copy.shown, made};
    }

    struct MadeCopy {
        std::string path;
        FileId id;
    };

    // Another name for a copy made before; false (nothing made) when that copy is no longer
    // what was made there.
    bool link_to_copy(const MadeCopy& made, const Place& copy)
    {
        const int to = copy.folder->get();
        if (::linkat(AT_FDCWD, made.path.c_str(), to, copy.name.c_str(), 0) != 0)
            return false;
        struct stat st { };
        if (::fstatat(to, copy.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && file_id(st) == made.id)
            return true;
        ::unlinkat(to, copy.name.c_str(), 0);
        return false;
    }

    // A plain file: opened once, its data, owner, mode and times those of that descriptor,
    // set on the descriptor it was written through. Runs on the pool's workers too: it
    // touches nothing of the walk's, and only notes its problems. The copy made, or a
    // FileId{} when there is none.
    FileId copy_file(const Place& item, const Place& copy, std::vector<std::string>& problems) const
    {
        const std::shared_ptr<OpenCopy> opened = open_copy(item, copy, problems);
        return opened ? fill_copy(*opened, item, copy, problems) : FileId{};
    }

    // A plain file opened for its copy, and the copy made empty beside the others.
    struct OpenCopy {
        UniqueFd in, out;
        struct stat st { }; // of `in`
    };

    // The first half of copy_file: the file opened, and its copy made; none (problems noted)
    // when either cannot be.
    std::shared_ptr<OpenCopy> open_copy(const Place& item, const Place& copy, std::vector<std::string>& problems) const
    {
        auto opened = std::make_shared<OpenCopy>();
        // O_NONBLOCK: a pipe swapped in for the file does not hang the copy (it is refused).
        opened->in = UniqueFd(
            ::openat(item.folder->get(), item.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat& st = opened->st;
        if (!opened->in.valid() || ::fstat(opened->in.get(), &st) != 0) {
            problems.push_back(open_problem(item.shown, errno));
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            problems.push_back(open_problem(item.shown, ENOTDIR));
            return nullptr;
        }
        opened->out = UniqueFd(::openat(copy.folder->get(), copy.name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!opened->out.valid()) {
            problems.push_back(problem(copy.shown, errno));
            return nullptr;
        }
        return opened;
    }

    // The second half: the bytes, owner, mode and times, through the descriptors opened.
    FileId fill_copy(const OpenCopy& opened, const Place& item, const Place& copy,
                     std::vector<std::string>& problems) const
    {
        const struct stat& st = opened.st;
        const UniqueFd& out = opened.out;
        try {
            copy_file_data(opened.in.get(), out.get(), static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::uint64_t>(st.st_blocks) * 512, item.shown, copy.shown);
        } catch (const std::exception& error) {
            problems.push_back(std::string(error.what()) + "; its copy was removed");
            ::unlinkat(copy.folder->get(), copy.name.c_str(), 0);
            return {};
        }
        if (as_root_ && ::fchown(out.get(), st.st_uid, st.st_gid) != 0)
            problems.push_back(problem(copy.shown, errno));
        if (::fchmod(out.get(), kept_mode(st)) != 0)
            problems.push_back(problem(copy.shown, errno));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0)
            problems.push_back(problem(copy.shown, errno));
        struct stat made { };
        return ::fstat(out.get(), &made) == 0 ? file_id(made) : FileId{};
    }

    const std::function<void(const std::string&)>& report_;
    const bool as_root_;
    bool ok_ = true;
    // Every problem is reported through here, on the walk's thread.
    const std::function<void(const std::string&)> reporting_ = [this](const std::string& message) {
        ok_ = false;
        report_(message);
    };
    std::map<FileId, MadeCopy> links_;
    FileCopyPool pool_; // last: its workers stop before the rest goes
};

} // namespace

bool copy_tree(const std::string& source, const std::string& destination,
               const std::function<void(const std::string&)>& report)
{
    return TreeCopier(report).copy(source, destination);
}

} // namespace mactools
