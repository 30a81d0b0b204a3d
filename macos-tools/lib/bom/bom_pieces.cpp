#include "bom_pieces.h"

#include "posix_file.h"

#include <algorithm>
#include <cerrno>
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

BomPiece BomBytes::piece(std::size_t offset, std::size_t length, const char* part) const
{
    if (fd_ < 0) {
        static const std::uint8_t kNothing = 0;
        return BomPiece(ByteView(data_ ? data_ + offset : &kNothing, length, part), nullptr);
    }
    const std::uint64_t first = offset >> kChunkShift;
    const std::uint64_t last = length == 0 ? first : (offset + length - 1) >> kChunkShift;
    if (first == last) {
        const Chunk& bytes = chunk(first);
        return BomPiece(ByteView(bytes->data() + (offset - (first << kChunkShift)), length, part), bytes);
    }
    // Pieces across a chunk's end are rare (the file's blocks are small): a copy of their own.
    auto own = std::make_shared<std::vector<std::uint8_t>>(length);
    read_exactly(own->data(), length, offset);
    const ByteView view(own->data(), length, part);
    return BomPiece(view, std::move(own));
}

const BomBytes::Chunk& BomBytes::chunk(std::uint64_t number) const
{
    ++uses_;
    if (last_slot_ < slots_.size() && slots_[last_slot_].number == number) {
        slots_[last_slot_].last_use = uses_;
        return slots_[last_slot_].bytes;
    }
    const auto found = slot_of_chunk_.find(number);
    if (found != slot_of_chunk_.end()) {
        last_slot_ = found->second;
        slots_[last_slot_].last_use = uses_;
        return slots_[last_slot_].bytes;
    }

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
    // The evicted chunk's buffer is reused unless a piece still holds it.
    if (!taken.bytes || taken.bytes.use_count() > 1)
        taken.bytes = std::make_shared<std::vector<std::uint8_t>>(kChunkBytes);
    const std::uint64_t start = number << kChunkShift;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size_ - start));
    taken.number = number;
    taken.last_use = uses_;
    try {
        read_exactly(taken.bytes->data(), length, start);
    } catch (...) {
        taken.bytes.reset();
        taken.number = std::numeric_limits<std::uint64_t>::max();
        throw;
    }
    slot_of_chunk_[number] = slot;
    last_slot_ = slot;
    return taken.bytes;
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
