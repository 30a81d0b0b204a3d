#include "posix_file.h"

#include "dir_fd_walk.h"
#include "path_parts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mactools {

void throw_errno(const std::string& what, const std::string& path)
{
    const int error = errno;
    throw IoError(what + " \"" + path + "\": " + std::strerror(error));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

UniqueFd open_for_reading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw_errno("cannot open", path);
    return UniqueFd(fd);
}

std::uint64_t file_size(int fd, const std::string& path)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        throw_errno("cannot examine", path);
    if (!S_ISREG(st.st_mode))
        throw IoError("\"" + path + "\" is not a regular file");
    return static_cast<std::uint64_t>(st.st_size);
}

FileRangeSource::FileRangeSource(int fd, std::uint64_t offset, std::uint64_t length, std::string path)
    : fd_(fd), position_(offset), remaining_(length), path_(std::move(path))
{
}

std::size_t FileRangeSource::read(std::uint8_t* buffer, std::size_t size)
{
    if (remaining_ == 0 || size == 0)
        return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer, want, static_cast<off_t>(position_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_errno("cannot read", path_);
        if (got == 0)
            throw IoError("\"" + path_ + "\" ends before the data it is said to hold");
        position_ += static_cast<std::uint64_t>(got);
        remaining_ -= static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::string& path)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw_errno("cannot write", path);
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void FdSink::write(const std::uint8_t* data, std::size_t size)
{
    write_all(fd_, data, size, path_);
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size, unsigned mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid())
        throw_errno("cannot create", path);
    write_all(fd.get(), data, size, path);
}

UniqueFd open_scanned_file(const std::string& path, const struct stat& scanned)
{
    return open_scanned_file_at(AT_FDCWD, path.c_str(), scanned, [&] { return path; });
}

UniqueFd open_scanned_file_at(int dir_fd, const char* name, const struct stat& scanned,
                              const std::function<std::string()>& path)
{
    const auto fail = [&](const char* what) {
        const int error = errno;
        const std::string shown = path();
        errno = error;
        throw_errno(what, shown);
    };
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        fail("cannot open");
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        fail("cannot examine");
    if (!S_ISREG(st.st_mode) || st.st_dev != scanned.st_dev || st.st_ino != scanned.st_ino
        || st.st_mode != scanned.st_mode || st.st_uid != scanned.st_uid || st.st_gid != scanned.st_gid
        || st.st_size != scanned.st_size)
        throw IoError("\"" + path() + "\" changed while it was being packed (it is not the file that was scanned)");
    return fd;
}

std::string read_small_fd(int fd, std::size_t limit, const std::string& path)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_errno("cannot read", path);
        if (got == 0)
            return out;
        if (out.size() + static_cast<std::size_t>(got) > limit)
            throw IoError("\"" + path + "\" is larger than " + std::to_string(limit) + " bytes");
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string read_small_file(const std::string& path, std::size_t limit)
{
    UniqueFd fd = open_for_reading(path);
    return read_small_fd(fd.get(), limit, path);
}

void copy_file_region(int from, std::uint64_t offset, std::uint64_t length, int to, const std::string& from_path,
                      const std::string& to_path)
{
    off_t in_offset = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t done = ::copy_file_range(from, &in_offset, to, nullptr,
                                               static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30)), 0);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break; // fall back to plain reads and writes below
        if (done < 0)
            throw_errno("cannot copy into", to_path);
        if (done == 0)
            throw IoError("\"" + from_path + "\" ended early while copying");
        length -= static_cast<std::uint64_t>(done);
    }
    if (length == 0)
        return; // no copy buffer to set up for nothing
    FileRangeSource source(from, static_cast<std::uint64_t>(in_offset), length, from_path);
    FdSink sink(to, to_path);
    copy_stream(source, sink);
}

AtomicOutputFile::AtomicOutputFile(const std::string& final_path, unsigned mode) : final_path_(final_path), mode_(mode)
{
    const std::string base = last_component(final_path);
    const std::string dir = final_path.substr(0, final_path.size() - base.size()); // with its slash
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        throw_errno("cannot create a temporary file beside", final_path);
    fd_ = UniqueFd(fd);
    temp_path_ = buffer.data();
}

AtomicOutputFile::~AtomicOutputFile()
{
    if (!committed_)
        ::unlink(temp_path_.c_str());
}

void AtomicOutputFile::commit()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_.get(), mode_ & ~mask) != 0)
        throw_errno("cannot set the mode of", temp_path_);
    if (::fsync(fd_.get()) != 0)
        throw_errno("cannot flush", temp_path_);
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
        throw_errno("cannot move the finished file to", final_path_);
    committed_ = true;
}

TempDirectory::TempDirectory(const std::string& parent, const std::string& prefix)
{
    std::string pattern = parent + "/" + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        throw_errno("cannot create a temporary directory", pattern);
    path_ = buffer.data();
}

TempDirectory::~TempDirectory()
{
    if (!keep_) {
        try {
            remove_tree(path_);
        } catch (...) {
        }
    }
}

void remove_tree(const std::string& path)
{
    const std::string trimmed = without_trailing_slashes(path);
    const std::string parent = parent_folder(trimmed);
    const std::string name = last_component(trimmed);
    if (name.empty() || name == "." || name == ".." || name == "/")
        throw IoError("cannot remove \"" + path + "\": name the folder itself");
    // The parent is the caller's; from there on, descriptors only (see remove_tree_at).
    const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) {
        if (errno == ENOENT)
            return;
        throw_errno("cannot open the folder", parent);
    }
    remove_tree_at(parent_fd.get(), name, trimmed);
}

} // namespace mactools
