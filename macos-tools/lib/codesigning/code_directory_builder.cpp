#include "code_directory_builder.h"

#include "byte_writer.h"
#include "code_signature.h"
#include "format_error.h"
#include "macho_layout.h"

#include <algorithm>
#include <thread>

namespace mactools::codesigning {

namespace {

// The page hashes of `code`, on as many threads as help: each takes a run of pages.
void hash_pages(std::uint8_t hash_type, const std::uint8_t* code, std::uint64_t code_limit, std::uint8_t* out,
                std::size_t hash_size)
{
    constexpr std::uint64_t kPage = std::uint64_t(1) << kPageSizeLog2;
    const std::uint64_t pages = (code_limit + kPage - 1) / kPage;
    const auto work = [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; ++i) {
            const std::uint64_t start = i * kPage;
            const std::uint64_t size = std::min(kPage, code_limit - start);
            const std::vector<std::uint8_t> digest = macho::code_hash(hash_type, code + start, size);
            std::copy(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(hash_size), out + i * hash_size);
        }
    };
    const unsigned threads = pages < 2048 ? 1 : std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    const std::uint64_t share = (pages + threads - 1) / threads;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work, std::min(pages, t * share), std::min(pages, (t + 1) * share));
    work(0, std::min(pages, share));
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace

std::vector<std::uint8_t> build_code_directory(const CodeDirectoryFields& fields, const std::uint8_t* code,
                                               std::uint64_t code_limit)
{
    const std::vector<std::uint8_t> probe = macho::code_hash(fields.hash_type, nullptr, 0);
    if (probe.empty())
        throw FormatError("unknown code directory hash type " + std::to_string(fields.hash_type));
    const std::size_t hash_size = probe.size();
    const bool runtime = (fields.flags & macho::code_directory::kFlagRuntime) != 0;
    const std::uint32_t version = runtime ? kCodeDirectoryVersionRuntime : kCodeDirectoryVersionExecSegment;
    const std::size_t header = runtime ? 96 : 88;
    std::uint32_t special_count = 0;
    for (std::uint32_t slot = kSpecialSlotCount; slot > 0; --slot)
        if (fields.special[slot - 1]) {
            special_count = slot;
            break;
        }
    constexpr std::uint64_t kPage = std::uint64_t(1) << kPageSizeLog2;
    const std::uint64_t pages = (code_limit + kPage - 1) / kPage;
    const std::size_t ident_offset = header;
    const std::size_t team_offset = fields.team_id.empty() ? 0 : ident_offset + fields.identifier.size() + 1;
    const std::size_t after_names
        = ident_offset + fields.identifier.size() + 1 + (fields.team_id.empty() ? 0 : fields.team_id.size() + 1);
    const std::size_t hash_offset = after_names + special_count * hash_size;
    const std::size_t total = hash_offset + pages * hash_size;
    if (code_limit > 0xFFFFFFFFu)
        throw FormatError("code past 4 GiB is not signed");

    std::vector<std::uint8_t> blob;
    blob.reserve(total);
    ByteWriter out(blob);
    out.u32(macho::blob::kCodeDirectory);
    out.u32(static_cast<std::uint32_t>(total));
    out.u32(version);
    out.u32(fields.flags);
    out.u32(static_cast<std::uint32_t>(hash_offset));
    out.u32(static_cast<std::uint32_t>(ident_offset));
    out.u32(special_count);
    out.u32(static_cast<std::uint32_t>(pages));
    out.u32(static_cast<std::uint32_t>(code_limit));
    out.u8(static_cast<std::uint8_t>(hash_size));
    out.u8(fields.hash_type);
    out.u8(0); // platform
    out.u8(kPageSizeLog2);
    out.u32(0); // spare2
    out.u32(0); // scatterOffset
    out.u32(static_cast<std::uint32_t>(team_offset));
    out.u32(0); // spare3
    out.u64(0); // codeLimit64: the 32-bit limit holds it
    out.u64(fields.exec_seg_base);
    out.u64(fields.exec_seg_limit);
    out.u64(fields.exec_seg_flags);
    if (runtime) {
        out.u32(fields.runtime_version);
        out.u32(0); // preEncryptOffset
    }
    out.bytes(fields.identifier.c_str(), fields.identifier.size() + 1);
    if (!fields.team_id.empty())
        out.bytes(fields.team_id.c_str(), fields.team_id.size() + 1);
    for (std::uint32_t slot = special_count; slot > 0; --slot) {
        if (const auto& content = fields.special[slot - 1]) {
            const std::vector<std::uint8_t> digest
                = macho::code_hash(fields.hash_type, content->data(), content->size());
            out.bytes(digest.data(), hash_size);
        } else {
            out.zeros(hash_size);
        }
    }
    blob.resize(total);
    hash_pages(fields.hash_type, code, code_limit, blob.data() + hash_offset, hash_size);
    return blob;
}

} // namespace mactools::codesigning
