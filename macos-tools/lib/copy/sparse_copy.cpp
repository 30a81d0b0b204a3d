#include "sparse_copy.h"

#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

void copy_keeping_holes(int from, int to, std::uint64_t size, const std::string& from_path, const std::string& to_path)
{
    const off_t end = static_cast<off_t>(size);
    off_t position = 0;
    while (position < end) {
        off_t data = ::lseek(from, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left
        off_t hole = end;
        if (data < 0 && errno == EINVAL) {
            data = position; // a file system without hole queries: all of it is data
        } else if (data < 0) {
            throw_errno("cannot look for data in", from_path);
        } else {
            hole = ::lseek(from, data, SEEK_HOLE);
            if (hole < 0)
                throw_errno("cannot look for holes in", from_path);
        }
        if (data >= end)
            break;
        hole = std::min(hole, end);
        if (::lseek(to, data, SEEK_SET) < 0)
            throw_errno("cannot seek in", to_path);
        copy_file_region(from, static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole - data), to, from_path,
                         to_path);
        position = hole;
    }
    if (::ftruncate(to, end) != 0)
        throw_errno("cannot set the size of", to_path);
}

void copy_file_data(int from, int to, std::uint64_t size, std::uint64_t allocated_bytes, const std::string& from_path,
                    const std::string& to_path)
{
    if (allocated_bytes < size)
        copy_keeping_holes(from, to, size, from_path, to_path);
    else
        copy_file_region(from, 0, size, to, from_path, to_path);
    // A file cut short meanwhile reads as holes to its old end (padded out with zeros), one
    // that grew is copied only in part: neither is the file as it is, nor as it was.
    struct stat after { };
    if (::fstat(from, &after) != 0)
        throw_errno("cannot examine", from_path);
    if (static_cast<std::uint64_t>(after.st_size) != size)
        throw IoError(from_path + ": changed size while it was copied (" + std::to_string(size) + " bytes, then "
                      + std::to_string(after.st_size) + ")");
}

} // namespace mactools
