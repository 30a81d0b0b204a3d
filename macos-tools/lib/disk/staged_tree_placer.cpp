#include "staged_tree_placer.h"

#include "dir_fd_walk.h"
#include "format_error.h"
#include "posix_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

namespace {

class Placer {
public:
    Placer(int staged_fd, std::string staged_path, const PlacementTarget& target, const PlaceOptions& options,
           bool moving)
        : staged_fd_(staged_fd), staged_path_(std::move(staged_path)), target_(target), options_(options),
          moving_(moving)
    {
    }

    void run()
    {
        UniqueFd destination = target_.destination_fd >= 0
            ? duplicate_fd(target_.destination_fd, shown_destination(target_.destination))
            : open_folder_path_at(target_.target_fd, target_.destination, target_.target_path);
        UniqueFd staged = duplicate_fd(staged_fd_, staged_path_);
        struct stat staged_st { };
        if (::fstat(staged.get(), &staged_st) != 0)
            throw_errno("cannot examine", staged_path_);
        merge(staged.get(), {}, destination.get(), target_.destination, staged_st, false);
        if (moving_ && target_.destination_takes_metadata)
            apply_metadata(destination.get(), target_.destination, staged_st);
    }

private:
    std::string shown_destination(const std::vector<std::string>& components) const
    {
        return target_.target_path + "/" + join_components(components);
    }

    // Merges the held staged folder into the held destination folder; folders met in both
    // are merged (depth first) through descriptors opened below these, and take their
    // metadata on the descriptor merged into once their children are in.
    void merge(int staged, const std::vector<std::string>& staged_components, int destination,
               const std::vector<std::string>& destination_components, const struct stat& staged_folder_st, bool unlock)
    {
        const std::string staged_shown = staged_path_ + "/" + join_components(staged_components);
        if (unlock && moving_ && ::geteuid() != 0 && !(staged_folder_st.st_mode & S_IWUSR))
            ::fchmod(staged, (staged_folder_st.st_mode & 07777) | S_IRWXU);
        for (const std::string& name : folder_names(staged, staged_shown)) {
            std::vector<std::string> staged_child = staged_components;
            staged_child.push_back(name);
            std::vector<std::string> destination_child = destination_components;
            destination_child.push_back(name);
            const std::string where = shown_destination(destination_child);
            struct stat staged_st {
            }, existing{};
            if (!stat_at(staged, name, staged_st, staged_shown + "/" + name))
                continue;
            if (!stat_at(destination, name, existing, where)) {
                move(staged, destination, name, staged_st, where);
                continue;
            }
            if (!S_ISDIR(staged_st.st_mode)) {
                if (S_ISDIR(existing.st_mode))
                    throw FormatError("cannot place \"" + join_components(staged_child)
                                      + "\": a folder already exists at \"" + where + "\"");
                move(staged, destination, name, staged_st, where);
                continue;
            }
            if (S_ISDIR(existing.st_mode)) {
                const UniqueFd staged_folder = open_folder_at(staged, name, staged_shown + "/" + name);
                const UniqueFd merged = open_folder_at(destination, name, where);
                merge(staged_folder.get(), staged_child, merged.get(), destination_child, staged_st, true);
                if (moving_)
                    apply_metadata(merged.get(), destination_child, staged_st);
                continue;
            }
            if (S_ISLNK(existing.st_mode) && target_.follow_links) {
                // A link that was in the destination before this install: followed to a
                // folder inside the target, replaced when it leads nowhere.
                ResolvedFolder resolved = resolve_inside(target_.target_fd, target_.target_path, destination_child);
                if (resolved.result == Resolution::folder) {
                    const UniqueFd staged_folder = open_folder_at(staged, name, staged_shown + "/" + name);
                    merge(staged_folder.get(), staged_child, resolved.fd.get(), resolved.components, staged_st, true);
                    continue;
                }
                // A link that leads out of the target to nothing at all is as dangling as one
                // inside it: it is replaced, never followed.
                struct stat followed { };
                const bool leads_nowhere = resolved.result == Resolution::dangling
                    || (resolved.result == Resolution::outside
                        && ::fstatat(destination, name.c_str(), &followed, 0) != 0
                        && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP));
                if (!leads_nowhere)
                    throw FormatError("cannot place the folder \"" + join_components(staged_child) + "\": \"" + where
                                      + "\" is a symbolic link that does not lead to a folder inside the target");
            }
            // A file, or a link not to be followed, where the folder goes is replaced by it.
            if (moving_ && ::unlinkat(destination, name.c_str(), 0) != 0 && errno != ENOENT)
                throw_errno("cannot replace", where);
            move(staged, destination, name, staged_st, where);
        }
    }

    void move(int staged, int destination, const std::string& name, const struct stat& staged_st,
              const std::string& where)
    {
        if (!moving_)
            return;
        // Moving a folder rewrites its ".." entry, which needs write permission on it
        // unless we are root.
        const bool unlock = S_ISDIR(staged_st.st_mode) && ::geteuid() != 0 && !(staged_st.st_mode & S_IWUSR);
        if (unlock && ::fchmodat(staged, name.c_str(), (staged_st.st_mode & 07777) | S_IWUSR, 0) != 0)
            throw_errno("cannot make writable", where);
        if (::renameat(staged, name.c_str(), destination, name.c_str()) != 0)
            throw_errno("cannot move into place", where);
        if (unlock) {
            UniqueFd moved = open_folder_at(destination, name, where);
            if (::fchmod(moved.get(), staged_st.st_mode & 07777) != 0)
                throw_errno("cannot set the mode of", where);
        }
        if (options_.after_rename)
            options_.after_rename();
    }

    void apply_metadata(int destination, const std::vector<std::string>& components, const struct stat& staged_st)
    {
        const std::string where = shown_destination(components);
        if (options_.set_owners && ::fchown(destination, staged_st.st_uid, staged_st.st_gid) != 0)
            throw_errno("cannot set the owner of", where);
        if (options_.overwrite_directory_permissions && ::fchmod(destination, staged_st.st_mode & 07777) != 0)
            throw_errno("cannot set the mode of", where);
        const struct timespec times[2] = {staged_st.st_mtim, staged_st.st_mtim};
        if (::futimens(destination, times) != 0)
            throw_errno("cannot set the time of", where);
    }

    int staged_fd_;
    std::string staged_path_;
    const PlacementTarget& target_;
    PlaceOptions options_;
    bool moving_;
};

} // namespace

void check_staged_tree(int staged_fd, const std::string& staged_path, const PlacementTarget& target)
{
    Placer(staged_fd, staged_path, target, PlaceOptions{}, false).run();
}

void place_staged_tree(int staged_fd, const std::string& staged_path, const PlacementTarget& target,
                       const PlaceOptions& options)
{
    Placer(staged_fd, staged_path, target, options, true).run();
}

} // namespace mactools
