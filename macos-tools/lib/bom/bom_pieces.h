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

// Bytes read from a file: a chunk of the cache, or a piece's own copy. A piece that uses
// them pins them, so that the cache lets go of them rather than reuse them meanwhile;
// the last piece of a chunk the cache has let go of frees it.
struct BomChunk {
    std::vector<std::uint8_t> bytes;
    std::uint32_t pins = 0;
    bool cached = false;
};

// A piece of a Bom's bytes. Its view stays valid for as long as the piece lives, whatever
// else is read meanwhile. Not for use by two threads at once, like the BomBytes it is from.
class BomPiece {
public:
    BomPiece() = default;
    BomPiece(const BomPiece& other) : view_(other.view_), chunk_(other.chunk_) { pin(); }
    BomPiece(BomPiece&& other) noexcept : view_(other.view_), chunk_(other.chunk_) { other.chunk_ = nullptr; }
    BomPiece& operator=(BomPiece other) noexcept
    {
        std::swap(view_, other.view_);
        std::swap(chunk_, other.chunk_);
        return *this;
    }
    ~BomPiece() { unpin(); }

    const ByteView& view() const { return view_; }

private:
    friend class BomBytes;
    BomPiece(ByteView view, BomChunk* chunk) : view_(view), chunk_(chunk) { pin(); }

    void pin()
    {
        if (chunk_)
            ++chunk_->pins;
    }
    void unpin()
    {
        if (chunk_ && --chunk_->pins == 0 && !chunk_->cached)
            delete chunk_;
    }

    ByteView view_{nullptr, 0, ""};
    BomChunk* chunk_ = nullptr;
};

class BomBytes {
public:
    // About this much of a file is cached by default.
    static constexpr std::size_t kDefaultCacheBytes = 4 << 20;

    // `size` bytes at `data`, which the caller keeps for as long as this is used.
    BomBytes(const std::uint8_t* data, std::size_t size);

    // The first `size` bytes of the open file `fd`, which the caller keeps open for as long
    // as this is used (its offset is never moved: pieces are read with pread). About
    // `cache_bytes` are held, in chunks of 64 KiB (two at least).
    BomBytes(int fd, std::uint64_t size, std::size_t cache_bytes = kDefaultCacheBytes);

    BomBytes(const BomBytes&) = delete;
    BomBytes& operator=(const BomBytes&) = delete;
    ~BomBytes();

    std::size_t size() const { return size_; }

    // The bytes [offset, offset + length), which the caller has checked lie inside size().
    // Throws FormatError if the file no longer holds them (it was cut short meanwhile) and
    // IoError if it cannot be read. Not for use by two threads at once.
    BomPiece piece(std::size_t offset, std::size_t length, const char* part) const;

    // The same bytes copied to `out`, for a few bytes read at once.
    void copy(std::size_t offset, std::size_t length, std::uint8_t* out) const;

private:
    struct Slot {
        std::uint64_t number = 0; // which chunk of the file
        BomChunk* chunk = nullptr;
        std::uint64_t last_use = 0;
    };

    BomChunk* chunk(std::uint64_t number) const;
    BomChunk* load(std::uint64_t number) const;
    void read_exactly(std::uint8_t* into, std::size_t length, std::uint64_t offset) const;

    const std::uint8_t* data_ = nullptr; // in memory
    int fd_ = -1; // or in this file
    std::size_t size_ = 0;
    std::size_t slot_limit_ = 0;
    mutable std::vector<Slot> slots_;
    mutable std::unordered_map<std::uint64_t, std::size_t> slot_of_chunk_;
    mutable std::uint64_t last_number_ = ~std::uint64_t{0};
    mutable BomChunk* last_chunk_ = nullptr;
    mutable std::size_t last_slot_ = 0;
    mutable std::uint64_t uses_ = 0;
};

} // namespace mactools::bom
