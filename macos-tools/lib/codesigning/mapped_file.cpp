#include "mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mactools::codesigning {

MappedFile::MappedFile(const std::string& path) : path_(path), fd_(open_for_reading(path))
{
    struct stat info { };
    if (::fstat(fd_.get(), &info) != 0)
        throw IoError("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        throw IoError(path + " is not a regular file");
    mode_ = info.st_mode & 07777;
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0)
        return;
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (mapped == MAP_FAILED)
        throw IoError("cannot map " + path + ": " + std::strerror(errno));
    data_ = static_cast<const std::uint8_t*>(mapped);
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

void MappedFile::read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const
{
    while (size > 0) {
        const ssize_t got = ::pread(fd_.get(), into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw IoError("cannot read " + path_
                          + (got < 0 ? std::string(": ") + std::strerror(errno) : ": it shrank"));
        into += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace mactools::codesigning
