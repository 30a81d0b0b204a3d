#include "tree_copy.h"

#include "file_copy_pool.h"
#include "path_parts.h"
#include "posix_file.h"
#include "processors.h"
#include "sparse_copy.h"
#include "tree_copy_overlap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mactools {

namespace {

class TreeCopier {
public:
    explicit TreeCopier(const std::function<void(const std::string&)>& report)
        : report_(report), as_root_(::geteuid() == 0),
          pool_(
              copy_threads(),
              [this](const std::string& from, const std::string& to, const struct stat& st,
                     std::vector<std::string>& problems) { copy_file(from, to, st, problems); },
              reporting_)
    {
    }

    bool copy(const std::string& source, const std::string& destination)
    {
        refuse_overlapping_copy(source, destination);
        struct stat st { };
        if (::stat(source.c_str(), &st) != 0) {
            fail(source);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!make_parents(destination))
                return false;
            copy_directory(source, destination, st, false);
        } else {
            std::string target = destination;
            struct stat dst { };
            if (::stat(destination.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
                target = destination + "/" + last_component(source);
            } else if (!make_parents(parent_folder(destination))) {
                return false;
            }
            copy_item(source, target, st, false, nullptr);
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

    // `in_new_folder`: the destination's parent was made by this copy, so nothing can be in
    // the way and the checks for what is there are skipped (a name that appeared meanwhile
    // still makes mkdir, open or symlink fail, and is reported).
    void copy_directory(const std::string& source, const std::string& destination, const struct stat& st,
                        bool in_new_folder)
    {
        struct stat existing { };
        const bool existed
            = !in_new_folder && ::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode);
        if (!existed) {
            if (::mkdir(destination.c_str(), 0700) != 0) {
                fail(destination);
                return;
            }
        }
        DIR* handle = ::opendir(source.c_str());
        if (!handle) {
            fail(source);
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(handle)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(handle);
        std::sort(names.begin(), names.end());
        const auto folder = std::make_shared<FileCopyPool::Folder>();
        for (const std::string& name : names) {
            const std::string from = source + "/" + name;
            const std::string to = destination + "/" + name;
            struct stat child { };
            if (::lstat(from.c_str(), &child) != 0) {
                fail(from);
                continue;
            }
            if (S_ISDIR(child.st_mode)) {
                struct stat there { };
                if (existed && ::lstat(to.c_str(), &there) == 0 && !S_ISDIR(there.st_mode)) {
                    fail_with(to + ": a folder cannot replace what is there");
                    continue;
                }
                copy_directory(from, to, child, !existed);
            } else {
                copy_item(from, to, child, !existed, folder);
            }
        }
        pool_.wait_for(*folder); // its files are in before its mode and times are set
        // A folder made here gets the source's owner, mode and times once its
        // contents are in; an existing one keeps its own.
        if (!existed) {
            if (as_root_ && ::lchown(destination.c_str(), st.st_uid, st.st_gid) != 0)
                fail(destination);
            if (::chmod(destination.c_str(), st.st_mode & 07777) != 0)
                fail(destination);
            set_times(destination, st);
        }
    }

    // `folder`: the folder being copied that `to` is in, whose files may be copied on the
    // pool's workers (none: copied here).
    void copy_item(const std::string& from, const std::string& to, const struct stat& st, bool in_new_folder,
                   const std::shared_ptr<FileCopyPool::Folder>& folder)
    {
        if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode))
            return; // ditto skips pipes and sockets
        struct stat there { };
        if (!in_new_folder && ::lstat(to.c_str(), &there) == 0) {
            if (S_ISDIR(there.st_mode)) {
                fail_with(to + ": a file cannot replace a folder");
                return;
            }
            if (::unlink(to.c_str()) != 0) {
                fail(to);
                return;
            }
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
            if (n < 0) {
                fail(from);
                return;
            }
            target.resize(static_cast<std::size_t>(n));
            if (::symlink(target.c_str(), to.c_str()) != 0) {
                fail(to);
                return;
            }
        } else if (S_ISREG(st.st_mode)) {
            const auto key = std::make_pair(st.st_dev, st.st_ino);
            if (st.st_nlink > 1) {
                const auto found = links_.find(key);
                if (found != links_.end() && ::link(found->second.c_str(), to.c_str()) == 0)
                    return;
                links_[key] = to;
            }
            // A large file's bytes are copied on a worker. A small one costs mostly its
            // creation in the folder, which the kernel does one at a time per folder: workers
            // would only wait for each other there.
            if (folder && st.st_nlink <= 1 && st.st_size >= kPooledFileSize) {
                pool_.add(folder, from, to, st);
                return;
            }
            // Here, so that a later link to it finds it made.
            std::vector<std::string> problems;
            copy_file(from, to, st, problems);
            for (const std::string& message : problems)
                fail_with(message);
            return;
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            if (::mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) {
                fail(to);
                return;
            }
        }
        if (as_root_ && ::lchown(to.c_str(), st.st_uid, st.st_gid) != 0)
            fail(to);
        if (!S_ISLNK(st.st_mode)) {
            const mode_t mode = as_root_ ? (st.st_mode & 07777) : (st.st_mode & 01777);
            if (::chmod(to.c_str(), mode) != 0)
                fail(to);
        }
        set_times(to, st);
    }

    // A plain file: its data, then owner, mode and times through the descriptor it was
    // written through, which spares looking the path up three more times. Runs on the
    // pool's workers too: it touches nothing of the walk's, and only notes its problems.
    void copy_file(const std::string& from, const std::string& to, const struct stat& st,
                   std::vector<std::string>& problems) const
    {
        UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!in.valid()) {
            problems.push_back(problem(from, errno));
            return;
        }
        UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out.valid()) {
            problems.push_back(problem(to, errno));
            return;
        }
        try {
            copy_file_data(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::uint64_t>(st.st_blocks) * 512, from, to);
        } catch (const std::exception& error) {
            problems.push_back(error.what());
            return;
        }
        if (as_root_ && ::fchown(out.get(), st.st_uid, st.st_gid) != 0)
            problems.push_back(problem(to, errno));
        const mode_t mode = as_root_ ? (st.st_mode & 07777) : (st.st_mode & 01777);
        if (::fchmod(out.get(), mode) != 0)
            problems.push_back(problem(to, errno));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0)
            problems.push_back(problem(to, errno));
    }

    void set_times(const std::string& path, const struct stat& st)
    {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            fail(path);
    }

    const std::function<void(const std::string&)>& report_;
    const bool as_root_;
    bool ok_ = true;
    // Every problem is reported through here, on the walk's thread.
    const std::function<void(const std::string&)> reporting_ = [this](const std::string& message) {
        ok_ = false;
        report_(message);
    };
    std::map<std::pair<dev_t, ino_t>, std::string> links_;
    FileCopyPool pool_; // last: its workers stop before the rest goes
};

} // namespace

bool copy_tree(const std::string& source, const std::string& destination,
               const std::function<void(const std::string&)>& report)
{
    return TreeCopier(report).copy(source, destination);
}

} // namespace mactools
