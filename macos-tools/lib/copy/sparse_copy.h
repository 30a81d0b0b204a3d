#pragma once

#include <cstdint>
#include <string>

namespace mactools {

// Copies the first `size` bytes of the open file `from` to the start of the open, empty
// file `to`, leaving the holes of `from` as holes in `to`: only the ranges that
// lseek(SEEK_DATA/SEEK_HOLE) reports as data are copied, and `to` is extended to `size`
// at the end. (copy_file_range alone writes holes out as zeros on ext4 and tmpfs.)
// Throws IoError naming the path that failed.
void copy_keeping_holes(int from, int to, std::uint64_t size, const std::string& from_path, const std::string& to_path);

// Copies the first `size` bytes of the open file `from` to the start of the open, empty
// file `to`, as copy_keeping_holes does when `from` may have holes (`allocated_bytes`, its
// st_blocks * 512, is less than `size`), or else as one copy_file_region: a file whose
// blocks cover its size needs no queries for holes. A `from` whose size is no longer `size`
// once the copy is done changed while it was copied: an IoError saying so (the caller
// removes the copy).
void copy_file_data(int from, int to, std::uint64_t size, std::uint64_t allocated_bytes, const std::string& from_path,
                    const std::string& to_path);

} // namespace mactools
