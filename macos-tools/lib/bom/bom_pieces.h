#pragma once

// The bytes of a Bom being read: either held in memory by the caller, or in an open file
// read a piece at a time through a small cache, so that the Bom of a bundle of millions
// of files is never held whole.

#include "byte_view.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace mactools::bom {

// A piece of a Bom's bytes. Its view stays valid for as long as the piece lives, whatever
// else is read meanwhile.
class BomPiece {
public:
    BomPiece() = default;
    const ByteView& view() const { return view_; }

private:
    friend class BomBytes;
    BomPiece(ByteView view, std::shared_ptr<const std::vector<std::uint8_t>> held) : view_(view), held_(std::move(held))
    {
    }

    ByteView view_{nullptr, 0, ""};
    std::shared_ptr<const std::vector<std::uint8_t>> held_; // the cached chunk or own copy
};

class BomBytes {
public:
    // About this much of a file is cached by default.
    static constexpr std::size_t kDefaultCacheBytes = 4 << 20;

    // `size` bytes at `data`, which the caller keeps for as long as this is used.
    BomBytes(const std::uint8_t* data, std::size_t size);

    // The first `size` bytes of the open file `fd`, which the caller keeps open for as long
    // as this is used (its offset is never moved: pieces are read with pread). About
    // `cache_bytes` are held, in chunks of 64 KiB.
    BomBytes(int fd, std::uint64_t size, std::size_t cache_bytes = kDefaultCacheBytes);

    BomBytes(const BomBytes&) = delete;
    BomBytes& operator=(const BomBytes&) = delete;

    std::size_t size() const { return size_; }

    // The bytes [offset, offset + length), which the caller has checked lie inside size().
    // Throws FormatError if the file no longer holds them (it was cut short meanwhile) and
    // IoError if it cannot be read. Not for use by two threads at once.
    BomPiece piece(std::size_t offset, std::size_t length, const char* part) const;

private:
    using Chunk = std::shared_ptr<std::vector<std::uint8_t>>;
    struct Slot {
        std::uint64_t number = 0; // which chunk of the file
        Chunk bytes;
        std::uint64_t last_use = 0;
    };

    const Chunk& chunk(std::uint64_t number) const;
    void read_exactly(std::uint8_t* into, std::size_t length, std::uint64_t offset) const;

    const std::uint8_t* data_ = nullptr; // in memory
    int fd_ = -1; // or in this file
    std::size_t size_ = 0;
    std::size_t slot_limit_ = 0;
    mutable std::vector<Slot> slots_;
    mutable std::unordered_map<std::uint64_t, std::size_t> slot_of_chunk_;
    mutable std::size_t last_slot_ = 0;
    mutable std::uint64_t uses_ = 0;
};

} // namespace mactools::bom
