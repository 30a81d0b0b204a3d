#include "code_verifier.h"

#include "cms_chain.h"
#include "code_directory_builder.h"
#include "format_error.h"
#include "macho_file.h"
#include "macho_layout.h"
#include "requirements.h"
#include "signer_classification.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <algorithm>

namespace mactools::codesigning {

namespace {

const macho::SignatureBlob* blob_in(const macho::CodeSignature& signature, std::uint32_t slot)
{
    for (const macho::SignatureBlob& blob : signature.blobs)
        if (blob.slot == slot)
            return &blob;
    return nullptr;
}

// The slot's stored hash, or nullopt when the directory does not reach that slot.
std::optional<std::vector<std::uint8_t>> stored_slot(const macho::CodeDirectory& directory, std::uint32_t slot)
{
    if (slot > directory.special_slots)
        return std::nullopt;
    const std::size_t at = directory.hash_offset - std::size_t(slot) * directory.hash_size;
    return std::vector<std::uint8_t>(directory.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     directory.bytes.begin() + static_cast<std::ptrdiff_t>(at + directory.hash_size));
}

bool all_zero(const std::vector<std::uint8_t>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// "" when the slot's stored hash matches `content` (absent content: the hash must be zeros).
bool slot_matches(const macho::CodeDirectory& directory, std::uint32_t slot,
                  const std::optional<std::vector<std::uint8_t>>& content)
{
    const auto stored = stored_slot(directory, slot);
    if (!stored)
        return !content.has_value() || slot == kInfoSlot || slot == kResourcesSlot;
    if (!content)
        return all_zero(*stored);
    std::vector<std::uint8_t> digest = macho::code_hash(directory.hash_type, content->data(), content->size());
    digest.resize(directory.hash_size);
    return digest == *stored;
}

std::optional<std::vector<std::uint8_t>> blob_bytes(const macho::CodeSignature& signature, std::uint32_t slot)
{
    if (const macho::SignatureBlob* blob = blob_in(signature, slot))
        return blob->bytes;
    return std::nullopt;
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The pages of the slice at `offset` against every code directory in one pass, the code read a
// piece at a time; "" when all match. nullopt when a directory is not of 4 KiB pages over the
// same code (the caller checks those from memory).
std::optional<std::string> streamed_page_mismatch(const std::vector<macho::CodeDirectory>& directories,
                                                  const ReadAt& read, std::uint64_t offset, std::uint64_t size)
{
    const std::uint64_t limit = directories.front().code_limit;
    std::vector<std::uint8_t> types;
    for (const macho::CodeDirectory& directory : directories) {
        if (directory.page_size_log2 != kPageSizeLog2 || directory.code_limit != limit
            || macho::code_hash(directory.hash_type, nullptr, 0).size() < directory.hash_size)
            return std::nullopt;
        types.push_back(directory.hash_type);
    }
    if (limit > size)
        return "the code directory covers " + std::to_string(limit) + " bytes, and the slice has "
            + std::to_string(size);
    constexpr std::uint64_t kPage = std::uint64_t(1) << kPageSizeLog2;
    const std::uint64_t pages = (limit + kPage - 1) / kPage;
    for (const macho::CodeDirectory& directory : directories)
        if (directory.code_slots != pages)
            return "the code directory has " + std::to_string(directory.code_slots) + " page hashes for "
                + std::to_string(pages) + " pages";
    constexpr std::size_t kPiece = std::size_t(8) << 20;
    PageHasher hasher(types);
    std::vector<std::uint8_t> piece;
    for (std::uint64_t at = 0; at < limit; at += kPiece) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - at)));
        read(offset + at, piece.data(), piece.size());
        hasher.add(piece.data(), piece.size());
    }
    for (std::size_t d = 0; d < directories.size(); ++d) {
        const macho::CodeDirectory& directory = directories[d];
        const std::size_t digest = macho::code_hash(directory.hash_type, nullptr, 0).size();
        const std::vector<std::uint8_t>& computed = hasher.hashes(d);
        for (std::uint64_t page = 0; page < pages; ++page)
            if (!std::equal(computed.begin() + static_cast<std::ptrdiff_t>(page * digest),
                            computed.begin() + static_cast<std::ptrdiff_t>(page * digest + directory.hash_size),
                            directory.bytes.begin()
                                + static_cast<std::ptrdiff_t>(directory.hash_offset + page * directory.hash_size)))
                return "page " + std::to_string(page) + " does not match its hash (" + directory.hash_name() + ")";
    }
    return std::string();
}

SliceVerification verify_slice(const ByteView& whole, const macho::Slice& slice, const VerificationInputs& inputs)
{
    SliceVerification result;
    result.architecture = slice.architecture;
    if (!slice.code_signature)
        return result;
    const ByteView view = whole.slice(slice.range.offset, slice.range.size, "slice");
    const auto fail = [&](SliceVerdict verdict, const std::string& problem) {
        result.verdict = verdict;
        result.problem = problem;
        return result;
    };
    try {
        result.signature = macho::read_code_signature(
            view.slice(slice.code_signature->offset, slice.code_signature->size, "code signature"));
    } catch (const FormatError& e) {
        return fail(SliceVerdict::unreadable, e.what());
    }
    const macho::CodeSignature& signature = *result.signature;
    result.requirements
        = blob_bytes(signature, macho::super_blob::kSlotRequirements).value_or(std::vector<std::uint8_t>());
    for (const macho::CodeDirectory& directory : signature.directories)
        if (directory.code_limit > slice.code_signature->offset)
            return fail(SliceVerdict::modified, "the code directory covers the signature itself");
    std::optional<std::string> streamed;
    if (inputs.read) {
        try {
            streamed = streamed_page_mismatch(signature.directories, inputs.read, slice.range.offset, slice.range.size);
        } catch (const std::exception& e) {
            return fail(SliceVerdict::modified, e.what());
        }
        if (streamed && !streamed->empty())
            return fail(SliceVerdict::modified, *streamed);
    }
    for (const macho::CodeDirectory& directory : signature.directories) {
        try {
            if (!streamed)
                if (const std::string mismatch = macho::code_page_mismatch(directory, view); !mismatch.empty())
                    return fail(SliceVerdict::modified, mismatch + " (" + directory.hash_name() + ")");
        } catch (const FormatError& e) {
            return fail(SliceVerdict::modified, e.what());
        }
        if (!slot_matches(directory, kRequirementsSlot, blob_bytes(signature, macho::super_blob::kSlotRequirements)))
            return fail(SliceVerdict::modified, "the requirements do not match their hash");
        if (!slot_matches(directory, kEntitlementsSlot, blob_bytes(signature, macho::super_blob::kSlotEntitlements)))
            return fail(SliceVerdict::modified, "the entitlements do not match their hash");
        if (!slot_matches(directory, kDerEntitlementsSlot,
                          blob_bytes(signature, macho::super_blob::kSlotEntitlementsDer)))
            return fail(SliceVerdict::modified, "the DER entitlements do not match their hash");
        if (!inputs.judge_bundle_slots)
            continue;
        const auto info = stored_slot(directory, kInfoSlot);
        if (info && !all_zero(*info) && !slot_matches(directory, kInfoSlot, inputs.info_plist))
            return fail(SliceVerdict::info_plist_modified,
                        inputs.info_plist ? "Info.plist does not match its hash" : "the bound Info.plist is missing");
        const auto resources = stored_slot(directory, kResourcesSlot);
        if (resources && !all_zero(*resources) && !slot_matches(directory, kResourcesSlot, inputs.code_resources))
            return fail(SliceVerdict::resources_modified,
                        inputs.code_resources ? "_CodeSignature/CodeResources does not match its hash"
                                              : "_CodeSignature/CodeResources is missing");
    }
    const macho::CodeDirectory& primary = signature.directories.front();
    std::vector<std::vector<std::uint8_t>> cdhashes;
    for (const macho::CodeDirectory& directory : signature.directories)
        cdhashes.push_back(directory.cdhash);
    RequirementContext context{primary.identifier, cdhashes, {}, false};
    std::vector<crypto::SharedX509> chain;
    if (!signature.cms.empty()) {
        static const signing::TrustStore kNoAnchors("", false);
        const signing::TrustStore& trust = inputs.trust != nullptr ? *inputs.trust : kNoAnchors;
        result.signer = signing::check_code_signer(signature.cms, primary.bytes, trust);
        if (!result.signer->problem.empty())
            return fail(SliceVerdict::modified, result.signer->problem);
        // With the cdhashes attribute, every code directory must be one it vouches for, or an
        // alternate could be swapped in; without it, only the first directory is signed.
        const CmsChain facts = read_cms_chain(signature.cms);
        if (facts.cdhashes)
            for (std::size_t i = 0; i < signature.directories.size(); ++i) {
                const std::vector<std::uint8_t>& cdhash = signature.directories[i].cdhash;
                if (std::find(facts.cdhashes->begin(), facts.cdhashes->end(), cdhash) == facts.cdhashes->end())
                    return fail(SliceVerdict::modified,
                                "code directory " + std::to_string(i)
                                    + " is not among the hashes the CMS signature vouches for");
            }
        chain = facts.certificates;
        for (const crypto::SharedX509& cert : chain)
            context.certificates.push_back(cert.get());
        context.apple_anchored = !chain.empty()
            && X509_check_issued(chain.back().get(), chain.back().get()) == X509_V_OK
            && signing::is_one_of_roots(chain.back().get(), trust.apple_roots());
    } else if (!primary.ad_hoc()) {
        return fail(SliceVerdict::modified, "the signature has no CMS signature and is not ad hoc");
    }
    std::vector<std::uint8_t> designated;
    try {
        if (!result.requirements.empty())
            designated = designated_of(result.requirements);
    } catch (const FormatError& e) {
        return fail(SliceVerdict::modified, std::string("the requirements cannot be read: ") + e.what());
    }
    if (designated.empty()) {
        // Implicit: the code directory's own hash.
        result.designated_text = "cdhash H\"" + hex(primary.cdhash) + "\"";
        result.satisfies_designated = true;
    } else {
        result.designated_text = requirement_text(designated);
        result.satisfies_designated = requirement_satisfied(designated, context);
    }
    result.verdict = SliceVerdict::valid;
    return result;
}

} // namespace

std::vector<SliceVerification> verify_macho(const ByteView& file, const VerificationInputs& inputs)
{
    const macho::MachOFile layout = macho::read_macho(file);
    std::vector<SliceVerification> results;
    for (const macho::Slice& slice : layout.slices)
        results.push_back(verify_slice(file, slice, inputs));
    return results;
}

std::string verdict_message(SliceVerdict verdict)
{
    switch (verdict) {
    case SliceVerdict::not_signed: return "code object is not signed at all";
    case SliceVerdict::unreadable: return "invalid signature (code or signature have been modified)";
    case SliceVerdict::modified: return "invalid signature (code or signature have been modified)";
    case SliceVerdict::info_plist_modified: return "invalid Info.plist (plist or signature have been modified)";
    case SliceVerdict::resources_modified: return "a sealed resource is missing or invalid";
    case SliceVerdict::valid: return "valid on disk";
    }
    return {};
}

} // namespace mactools::codesigning
