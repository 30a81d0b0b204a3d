#pragma once

// One Mach-O slice as the signer needs it: where its code ends (the signature goes after it),
// the __LINKEDIT segment that must grow to hold the signature, the load command that points at
// the signature (added when missing, which needs 16 free bytes after the load commands), the
// __TEXT segment (the executable segment of the code directory), and the deployment target and
// SDK its version command states.

#include <cstdint>
#include <optional>
#include <vector>

namespace mactools::codesigning {

struct SliceFacts {
    bool is_64_bit = false;
    std::uint32_t cpu_type = 0;
    std::uint32_t file_type = 0;
    std::uint64_t code_limit = 0; // where the signature starts (16-byte aligned)
    std::uint64_t text_offset = 0; // __TEXT's file offset and size
    std::uint64_t text_size = 0;
    std::optional<std::uint32_t> minimum_os; // packed xxxx.yy.zz
    std::optional<std::uint32_t> sdk;
    bool has_signature_command = false;
};

// Reads what signing needs; throws FormatError when the slice has no __LINKEDIT segment at its
// end, or a layout that does not fit its bytes.
SliceFacts read_slice_facts(const std::uint8_t* slice, std::size_t size);

// How many of the slice's first bytes signing changes: its header, its load commands and the
// 16 bytes after them (where LC_CODE_SIGNATURE goes when missing). `slice` needs only those.
std::size_t head_size(const std::uint8_t* slice, std::size_t size);

// Those first bytes, with the load commands made to point at a signature of `signature_size`
// bytes right after the code (facts.code_limit): LC_CODE_SIGNATURE added or updated and
// __LINKEDIT grown to cover it. The rest of the code is unchanged (past the slice's end, zeros up
// to code_limit). Throws FormatError when a command must be added and the load commands have
// no room for it. `slice` needs head_size() bytes; `size` is the whole slice's.
std::vector<std::uint8_t> head_for_signature(const std::uint8_t* slice, std::size_t size, const SliceFacts& facts,
                                             std::uint32_t signature_size);

// The slice without its signature: LC_CODE_SIGNATURE removed, __LINKEDIT's file size shrunk to
// end where the code ends (its virtual size is kept). The slice must have a signature command.
std::vector<std::uint8_t> code_without_signature(const std::uint8_t* slice, std::size_t size);

} // namespace mactools::codesigning
