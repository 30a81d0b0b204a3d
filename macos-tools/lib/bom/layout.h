#pragma once

// Byte layouts of the parts of a BOM file. All integers are big-endian.

#include "field.h"

#include <cstddef>
#include <cstdint>

namespace mactools::bom::layout {

// The file header, zero-padded to kSize.
struct Header {
    static constexpr char kMagic[8] = {'B', 'O', 'M', 'S', 't', 'o', 'r', 'e'};
    static constexpr Field magic{"magic", 0, 8};
    static constexpr Field version{"version", 8, 4};
    static constexpr Field nonnull_block_count{"non-null block count", 12, 4};
    static constexpr Field index_offset{"index offset", 16, 4};
    static constexpr Field index_length{"index length", 20, 4};
    static constexpr Field variables_offset{"variables offset", 24, 4};
    static constexpr Field variables_length{"variables length", 28, 4};
    static constexpr std::size_t kUsed = 32;
    static constexpr std::size_t kSize = 512;
    static constexpr std::uint32_t kVersion = 1;
};

// The block index: a count, then (offset, length) pairs; slot 0 is the null block.
// A free list (count, pairs) follows; this program writes it empty plus two zero pairs.
struct BlockIndex {
    static constexpr Field count{"block count", 0, 4};
    static constexpr std::size_t kFirstSlot = 4;
    static constexpr std::size_t kSlotSize = 8;
    static constexpr Field slot_offset{"block offset", 0, 4};
    static constexpr Field slot_length{"block length", 4, 4};
    static constexpr std::size_t kEmptyFreeListSize = 4 + 2 * kSlotSize;
};

// The variables table: a count, then { u32 block, u8 name length, name }.
struct Variables {
    static constexpr Field count{"variable count", 0, 4};
    static constexpr std::size_t kFirst = 4;
    static constexpr Field block{"variable block", 0, 4};
    static constexpr Field name_length{"name length", 4, 1};
    static constexpr std::size_t kNameStart = 5;
};

// The block a "BomInfo" variable names.
struct BomInfo {
    static constexpr Field version{"version", 0, 4};
    static constexpr Field path_count_plus_one{"path count + 1", 4, 4};
    static constexpr Field architecture_count{"architecture count", 8, 4};
    static constexpr std::size_t kFirstArchitecture = 12;
    static constexpr std::size_t kArchitectureSize = 16; // cpu type, 0, total bytes, 0
    static constexpr std::uint32_t kVersion = 1;
};

// The header block of a B-tree ("Paths", "HLIndex", "Size64", the VIndex tree).
struct TreeHeader {
    static constexpr char kMagic[4] = {'t', 'r', 'e', 'e'};
    static constexpr Field magic{"magic", 0, 4};
    static constexpr Field version{"version", 4, 4};
    static constexpr Field root_block{"root block", 8, 4};
    static constexpr Field node_block_size{"node block size", 12, 4};
    static constexpr Field entry_count{"entry count", 16, 4};
    static constexpr Field unknown_zero{"zero byte", 20, 1};
    static constexpr std::size_t kSize = 21;
    static constexpr std::uint32_t kVersion = 1;
};

// A tree node: leaf flag, entry count, next and previous sibling, then (A, B) pairs.
// Leaf entries are (value block, key block); index entries are (child node block, key
// block of the last entry below that child).
struct TreeNode {
    static constexpr Field is_leaf{"leaf flag", 0, 2};
    static constexpr Field entry_count{"entry count", 2, 2};
    static constexpr Field next_block{"next block", 4, 4};
    static constexpr Field previous_block{"previous block", 8, 4};
    static constexpr std::size_t kFirstEntry = 12;
    static constexpr std::size_t kEntrySize = 8;
    static constexpr Field entry_value{"entry value block", 0, 4};
    static constexpr Field entry_key{"entry key block", 4, 4};
    static constexpr std::uint32_t kBlockSize = 4096;
    static constexpr std::uint32_t kSmallBlockSize = 128; // the VIndex tree
    static constexpr std::size_t kMaxEntries = (kBlockSize - kFirstEntry) / kEntrySize; // 510
};

// The "VIndex" variable's block.
struct VIndex {
    static constexpr Field version{"version", 0, 4};
    static constexpr Field tree_block{"tree block", 4, 4};
    static constexpr Field zero{"zero", 8, 4};
    static constexpr Field zero_byte{"zero byte", 12, 1};
    static constexpr std::size_t kSize = 13;
};

// Paths tree values: the path id and the block of its metadata record.
struct PathInfo {
    static constexpr Field path_id{"path id", 0, 4};
    static constexpr Field record_block{"record block", 4, 4};
    static constexpr std::size_t kSize = 8;
};

// Paths tree keys: the parent's path id, then the name and a NUL.
struct PathKey {
    static constexpr Field parent_id{"parent id", 0, 4};
    static constexpr std::size_t kNameStart = 4;
};

// The metadata record of a path. Every full record starts with the common part; what
// follows depends on the type. Bytes 23..26 hold the checksum (file, symlink) or the
// device number, bytes 27..30 the link length (NUL included), then the link target.
// Some writers end file and symlink records there; others add eight zero bytes.
struct Record {
    static constexpr Field type{"type", 0, 1};
    static constexpr Field one{"constant 1", 1, 1};
    static constexpr Field flags{"flags", 2, 2};
    static constexpr Field mode{"mode", 4, 2};
    static constexpr Field uid{"uid", 6, 4};
    static constexpr Field gid{"gid", 10, 4};
    static constexpr Field mtime{"mtime", 14, 4};
    static constexpr Field size{"size", 18, 4};
    static constexpr Field one_again{"second constant 1", 22, 1};
    static constexpr std::size_t kCommonSize = 23;
    static constexpr Field checksum_or_device{"checksum or device", 23, 4};
    static constexpr Field link_length{"link length", 27, 4};
    static constexpr std::size_t kLinkStart = 31;
    static constexpr std::size_t kTrailingZeros = 8;
    // Low nibble of the flags: 0xF for a full record, 0 for a path-only one (just the
    // first four bytes). High nibble: executable kind (0 plain, 1 thin, 2 universal).
    static constexpr std::uint16_t kFullRecordMask = 0x000F;
    static constexpr std::uint16_t kFullRecordFlags = 0x000F;
    static constexpr unsigned kExecutableShift = 12;
    // An executable's record: after the whole file's checksum a constant 1, the number
    // of architectures, then for each its cpu type, subtype, size and checksum.
    static constexpr Field executable_one{"executable constant 1", 27, 1};
    static constexpr Field slice_count{"architecture count", 28, 4};
    static constexpr std::size_t kFirstSlice = 32;
    static constexpr std::size_t kSliceSize = 16;
    static constexpr Field slice_cpu_type{"cpu type", 0, 4};
    static constexpr Field slice_cpu_subtype{"cpu subtype", 4, 4};
    static constexpr Field slice_size{"architecture size", 8, 4};
    static constexpr Field slice_checksum{"architecture checksum", 12, 4};
    static constexpr std::size_t kPathOnlySize = 4;
};

// Size64 tree entries as this program writes and reads them: value = the metadata
// record's block, key = a block holding the size as u64.
struct Size64Key {
    static constexpr Field size{"64-bit size", 0, 8};
    static constexpr std::size_t kSize = 8;
};

inline constexpr std::uint16_t kModeTypeMask = 0170000;
inline constexpr std::uint16_t kModeBlockDevice = 0060000;
inline constexpr std::uint16_t kModeCharDevice = 0020000;

} // namespace mactools::bom::layout
