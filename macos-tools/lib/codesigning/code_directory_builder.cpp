#include "code_directory_builder.h"

#include "byte_writer.h"
#include "code_signature.h"
#include "format_error.h"
#include "macho_layout.h"

#include <algorithm>
#include <thread>

namespace mactools::codesigning {

PageHasher::PageHasher(std::vector<std::uint8_t> hash_types) : types_(std::move(hash_types)), hashes_(types_.size())
{
}

void PageHasher::add(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kPage = std::size_t(1) << kPageSizeLog2;
    const std::size_t pages = (size + kPage - 1) / kPage;
    std::vector<std::size_t> hash_sizes;
    for (std::size_t t = 0; t < types_.size(); ++t) {
        hash_sizes.push_back(macho::code_hash(types_[t], nullptr, 0).size());
        hashes_[t].resize(hashes_[t].size() + pages * hash_sizes[t]);
    }
    const auto work = [&](std::size_t first, std::size_t last) {
        for (std::size_t t = 0; t < types_.size(); ++t) {
            std::uint8_t* out = hashes_[t].data() + hashes_[t].size() - pages * hash_sizes[t];
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t start = i * kPage;
                const std::vector<std::uint8_t> digest
                    = macho::code_hash(types_[t], data + start, std::min(kPage, size - start));
                std::copy(digest.begin(), digest.end(), out + i * hash_sizes[t]);
            }
        }
    };
    const unsigned threads = pages < 256 ? 1 : std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    const std::size_t share = (pages + threads - 1) / threads;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work, std::min(pages, t * share), std::min(pages, (t + 1) * share));
    work(0, std::min(pages, share));
    for (std::thread& worker : workers)
        worker.join();
}

std::vector<std::uint8_t> build_code_directory(const CodeDirectoryFields& fields, std::uint64_t code_limit,
                                               const std::vector<std::uint8_t>* page_hashes)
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
    if (page_hashes != nullptr) {
        if (page_hashes->size() != pages * hash_size)
            throw FormatError("the page hashes do not cover the code");
        out.bytes(page_hashes->data(), page_hashes->size());
    }
    blob.resize(total);
    return blob;
}

} // namespace mactools::codesigning
