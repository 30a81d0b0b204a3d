#pragma once

// A slice's embedded code signature: the SuperBlob and the blobs the notary service
// looks at (the code directories, the entitlements, the CMS signature). Each blob's
// length, each offset inside a blob and each count is checked before it is used; a
// signature that breaks its own layout throws FormatError naming the blob and the field.

#include "byte_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools::macho {

// Limits on one signature: real ones hold five to eight blobs, entitlements of a few
// kilobytes and a CMS blob of 5 to 10 KiB.
constexpr std::uint32_t kMaxBlobs = 64;
constexpr std::size_t kMaxEntitlementsBytes = 1 << 20;
constexpr std::size_t kMaxCmsBytes = 1 << 20;
constexpr std::size_t kMaxIdentifierBytes = 4096;

struct CodeDirectory {
    std::uint32_t version = 0;
    std::uint32_t flags = 0;
    std::uint8_t hash_type = 0;
    std::uint8_t hash_size = 0;
    std::uint8_t page_size_log2 = 0; // 0: the whole code is one page
    std::uint32_t hash_offset = 0;
    std::uint32_t special_slots = 0;
    std::uint32_t code_slots = 0;
    std::uint64_t code_limit = 0;
    std::string identifier;
    std::string team_id; // "" when the directory names none
    std::vector<std::uint8_t> bytes; // the blob as it was signed
    std::vector<std::uint8_t> cdhash; // its digest with its own hash type, cut to 20 bytes

    bool hardened_runtime() const;
    bool ad_hoc() const;
    std::string hash_name() const; // "SHA-1", "SHA-256", ...
    std::string cdhash_hex() const;
};

// One blob of the SuperBlob as stored: its slot type and its bytes, header included (what a
// code directory's special slot hashes).
struct SignatureBlob {
    std::uint32_t slot = 0;
    std::vector<std::uint8_t> bytes;
};

struct CodeSignature {
    std::vector<CodeDirectory> directories; // slot 0 first, then the alternates
    std::vector<SignatureBlob> blobs; // every blob, in the SuperBlob's order
    std::optional<std::string> entitlements; // the XML property list, as stored
    std::vector<std::uint8_t> cms; // the CMS signature's DER; empty for none (ad hoc)
};

// Reads the SuperBlob at the start of `signature`.
CodeSignature read_code_signature(const ByteView& signature);

// Compares the code-page hashes of `directory` with the pages of `slice` (the slice's
// bytes from its first byte). "" when every page matches; otherwise what differs
// ("page 3 does not match its hash"). Throws FormatError when the directory's pages
// reach past the slice.
std::string code_page_mismatch(const CodeDirectory& directory, const ByteView& slice);

// The digest of `size` bytes with a code directory's hash type; empty for a type
// this reader does not know.
std::vector<std::uint8_t> code_hash(std::uint8_t hash_type, const std::uint8_t* data, std::size_t size);

} // namespace mactools::macho
