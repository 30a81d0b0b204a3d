#include "anonymous_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace mactools {

UniqueFd anonymous_file_at(int dir_fd, const std::string& folder)
{
    const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return UniqueFd(fd);
    // Older kernels and some file systems have no O_TMPFILE: EISDIR or EOPNOTSUPP says so.
    if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL)
        throw_errno("cannot create a temporary file in", folder);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[48];
        std::snprintf(name, sizeof name, ".scratch-%08x%08x", random(), random());
        const int named = ::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (named < 0 && errno == EEXIST)
            continue;
        if (named < 0)
            throw_errno("cannot create a temporary file in", folder);
        ::unlinkat(dir_fd, name, 0);
        return UniqueFd(named);
    }
    throw IoError("cannot find a free temporary name in \"" + folder + "\"");
}

UniqueFd anonymous_file_in(const std::string& folder)
{
    const UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        throw_errno("cannot create a temporary file in", folder);
    return anonymous_file_at(dir.get(), folder);
}

} // namespace mactools
