#include "bom_pieces.h"

#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

namespace mactools::bom {

namespace {

constexpr std::size_t kChunkShift = 16;
constexpr std::size_t kChunkBytes = std::size_t{1} << kChunkShift;

} // namespace

BomBytes::BomBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0)
{
}

BomBytes::BomBytes(int fd, std::uint64_t size, std::size_t cache_bytes)
    : fd_(fd), size_(static_cast<std::size_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::size_t>::max()))),
      slot_limit_(std::max<std::size_t>(2, cache_bytes / kChunkBytes))
{
}

BomBytes::~BomBytes()
{
    // A chunk a piece still pins goes with that piece.
    for (Slot& slot : slots_) {
        if (!slot.chunk)
            continue;
        slot.chunk->cached = false;
        if (slot.chunk->pins == 0)
            delete slot.chunk;
    }
}

BomPiece BomBytes::piece(std::size_t offset, std::size_t length, const char* part) const
{
    if (fd_ < 0) {
        static const std::uint8_t kNothing = 0;
        return BomPiece(ByteView(data_ ? data_ + offset : &kNothing, length, part), nullptr);
    }
    const std::uint64_t first = offset >> kChunkShift;
    const std::uint64_t last = length == 0 ? first : (offset + length - 1) >> kChunkShift;
    if (first == last) {
        BomChunk* bytes = chunk(first);
        return BomPiece(ByteView(bytes->bytes.data() + (offset - (first << kChunkShift)), length, part), bytes);
    }
    // Pieces across a chunk's end are rare (the file's blocks are small): a copy of their own.
    auto* own = new BomChunk;
    BomPiece piece(ByteView(nullptr, 0, part), own); // frees `own` if the reading throws
    own->bytes.resize(length);
    read_exactly(own->bytes.data(), length, offset);
    piece.view_ = ByteView(own->bytes.data(), length, part);
    return piece;
}

void BomBytes::copy(std::size_t offset, std::size_t length, std::uint8_t* out) const
{
    if (fd_ < 0) {
        std::memcpy(out, data_ + offset, length);
        return;
    }
    while (length > 0) {
        const std::uint64_t number = offset >> kChunkShift;
        const std::size_t within = offset - (number << kChunkShift);
        const std::size_t take = std::min(length, kChunkBytes - within);
        std::memcpy(out, chunk(number)->bytes.data() + within, take);
        out += take;
        offset += take;
        length -= take;
    }
}

BomChunk* BomBytes::chunk(std::uint64_t number) const
{
    ++uses_;
    if (number == last_number_) {
        slots_[last_slot_].last_use = uses_;
        return last_chunk_;
    }
    const auto found = slot_of_chunk_.find(number);
    BomChunk* bytes = found != slot_of_chunk_.end() ? slots_[found->second].chunk : load(number);
    if (found != slot_of_chunk_.end())
        last_slot_ = found->second;
    slots_[last_slot_].last_use = uses_;
    last_number_ = number;
    last_chunk_ = bytes;
    return bytes;
}

// Reads chunk `number` into a free slot, or into the one used longest ago.
BomChunk* BomBytes::load(std::uint64_t number) const
{
    std::size_t slot = slots_.size();
    if (slots_.size() < slot_limit_) {
        slots_.emplace_back();
    } else {
        slot = static_cast<std::size_t>(
            std::min_element(slots_.begin(), slots_.end(),
                             [](const Slot& a, const Slot& b) { return a.last_use < b.last_use; })
            - slots_.begin());
        slot_of_chunk_.erase(slots_[slot].number);
    }
    Slot& taken = slots_[slot];
    // The evicted chunk's buffer is reused unless a piece still pins it.
    if (taken.chunk && taken.chunk->pins > 0) {
        taken.chunk->cached = false;
        taken.chunk = nullptr;
    }
    if (!taken.chunk) {
        taken.chunk = new BomChunk;
        taken.chunk->cached = true;
        taken.chunk->bytes.resize(kChunkBytes);
    }
    last_number_ = ~std::uint64_t{0};
    const std::uint64_t start = number << kChunkShift;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size_ - start));
    try {
        read_exactly(taken.chunk->bytes.data(), length, start);
    } catch (...) {
        taken.number = std::numeric_limits<std::uint64_t>::max();
        throw;
    }
    taken.number = number;
    slot_of_chunk_[number] = slot;
    last_slot_ = slot;
    return taken.chunk;
}

void BomBytes::read_exactly(std::uint8_t* into, std::size_t length, std::uint64_t offset) const
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd_, into + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("cannot read the bill of materials", "offset " + std::to_string(offset + done));
        }
        if (got == 0)
            throw FormatError("the bill of materials became shorter while it was read (" + std::to_string(offset + done)
                              + " of " + std::to_string(size_) + " bytes are left)");
        done += static_cast<std::size_t>(got);
    }
}

} // namespace mactools::bom
