#pragma once

// The code directory of one slice, laid out as a current Mac writes it: version 0x20400
// (execSeg fields) or 0x20500 (a runtime version, for the hardened runtime), the identifier
// and team identifier after the header, then the special slots' hashes (highest slot first)
// and one hash per 4 KiB page of the code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools::codesigning {

// Special slots, as their negative indices count back from the code hashes.
enum SpecialSlot : std::uint32_t {
    kInfoSlot = 1,
    kRequirementsSlot = 2,
    kResourcesSlot = 3,
    kApplicationSlot = 4,
    kEntitlementsSlot = 5,
    kRepSpecificSlot = 6,
    kDerEntitlementsSlot = 7,
};
constexpr std::uint32_t kSpecialSlotCount = 7;

constexpr std::uint32_t kCodeDirectoryVersionExecSegment = 0x20400;
constexpr std::uint32_t kCodeDirectoryVersionRuntime = 0x20500;
constexpr std::uint8_t kPageSizeLog2 = 12;

// Executable segment flags.
constexpr std::uint64_t kExecSegMainBinary = 0x1;

struct CodeDirectoryFields {
    std::string identifier;
    std::string team_id; // "" for none
    std::uint32_t flags = 0;
    std::uint8_t hash_type = 2; // SHA-256
    // What each special slot hashes (index 0 is slot 1, Info.plist); an absent slot hashes as
    // zeros, and the directory counts slots up to the highest one present.
    std::optional<std::vector<std::uint8_t>> special[kSpecialSlotCount];
    std::uint64_t exec_seg_base = 0;
    std::uint64_t exec_seg_limit = 0;
    std::uint64_t exec_seg_flags = 0;
    std::uint32_t runtime_version = 0; // written (version 0x20500) when the runtime flag is set
};

// The code directory blob for `code_limit` bytes of code whose page hashes (PageHasher's, of
// fields.hash_type) are `page_hashes`; nullptr leaves them zero (a directory of the right size,
// for working out how much room the signature needs).
std::vector<std::uint8_t> build_code_directory(const CodeDirectoryFields& fields, std::uint64_t code_limit,
                                               const std::vector<std::uint8_t>* page_hashes);

// The page hashes of code handed over in order, for each hash type, on a few threads.
class PageHasher {
public:
    explicit PageHasher(std::vector<std::uint8_t> hash_types);
    // The next bytes of the code: whole pages, but for the last call.
    void add(const std::uint8_t* data, std::size_t size);
    // The hashes of every page, one after the other, for hash_types[index].
    const std::vector<std::uint8_t>& hashes(std::size_t index) const { return hashes_[index]; }

private:
    std::vector<std::uint8_t> types_;
    std::vector<std::vector<std::uint8_t>> hashes_;
};

} // namespace mactools::codesigning
