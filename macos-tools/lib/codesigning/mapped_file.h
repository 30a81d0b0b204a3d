#pragma once

// A file opened once and mapped read-only: its headers are read through the mapping (only the
// pages touched are brought in), its bulk through the descriptor a piece at a time, so that
// signing a large binary holds a few pieces of it, not the whole.

#include "byte_view.h"
#include "posix_file.h"

#include <cstdint>
#include <string>

namespace mactools::codesigning {

class MappedFile {
public:
    explicit MappedFile(const std::string& path); // throws IoError
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    ByteView view() const { return ByteView(data_, size_, "Mach-O file"); }
    std::uint64_t size() const { return size_; }
    // Reads `size` bytes at `offset` through the descriptor; throws IoError.
    void read(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;
    unsigned mode() const { return mode_; }

private:
    std::string path_;
    UniqueFd fd_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    unsigned mode_ = 0644;
};

} // namespace mactools::codesigning
