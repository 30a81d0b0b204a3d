#include "macho_signer.h"

#include "code_cms.h"
#include "code_directory_builder.h"
#include "code_signature.h"
#include "der_entitlements.h"
#include "format_error.h"
#include "macho_file.h"
#include "macho_layout.h"
#include "plist.h"
#include "requirements.h"
#include "signable_slice.h"

#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace mactools::codesigning {

namespace {

void put_be32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::vector<std::uint8_t> wrapped(std::uint32_t magic, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> blob(8);
    put_be32(blob.data(), magic);
    put_be32(blob.data() + 4, static_cast<std::uint32_t>(8 + payload.size()));
    blob.insert(blob.end(), payload.begin(), payload.end());
    return blob;
}

struct Blob {
    std::uint32_t slot;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> super_blob(std::vector<Blob> blobs)
{
    std::stable_sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.slot < b.slot; });
    std::uint32_t offset = static_cast<std::uint32_t>(12 + 8 * blobs.size());
    std::vector<std::uint8_t> out(offset);
    put_be32(out.data(), macho::blob::kSuperBlob);
    put_be32(out.data() + 8, static_cast<std::uint32_t>(blobs.size()));
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        put_be32(out.data() + 12 + 8 * i, blobs[i].slot);
        put_be32(out.data() + 16 + 8 * i, offset);
        offset += static_cast<std::uint32_t>(blobs[i].bytes.size());
    }
    for (const Blob& blob : blobs)
        out.insert(out.end(), blob.bytes.begin(), blob.bytes.end());
    put_be32(out.data() + 4, static_cast<std::uint32_t>(out.size()));
    return out;
}

// What every slice's signature shares: the requirements and the entitlements.
struct SharedBlobs {
    std::vector<std::uint8_t> requirements;
    std::optional<std::vector<std::uint8_t>> entitlements;
    std::optional<std::vector<std::uint8_t>> der_entitlements;
};

SharedBlobs shared_blobs(const CodeSigningRequest& request)
{
    SharedBlobs shared;
    if (request.identity == nullptr) {
        shared.requirements = empty_requirement_set();
    } else {
        SignerChain chain;
        chain.apple_anchored = request.apple_anchored;
        chain.certificates.push_back(request.identity->certificate.get());
        // The chain from the leaf up: each next certificate the one that issued the last.
        X509* current = request.identity->certificate.get();
        for (std::size_t steps = 0; steps < request.identity->chain.size(); ++steps) {
            X509* issuer = nullptr;
            for (const crypto::SharedX509& candidate : request.identity->chain)
                if (candidate.get() != current && X509_check_issued(candidate.get(), current) == X509_V_OK)
                    issuer = candidate.get();
            if (issuer == nullptr)
                break;
            chain.certificates.push_back(issuer);
            current = issuer;
        }
        shared.requirements = designated_requirement_set(designated_requirement(request.identifier, chain));
    }
    if (request.entitlements_xml) {
        const std::vector<std::uint8_t>& xml = *request.entitlements_xml;
        const plist::Value parsed = plist::parse(xml.data(), xml.size());
        shared.entitlements = wrapped(macho::blob::kEntitlements, xml);
        shared.der_entitlements = wrapped(macho::blob::kEntitlementsDer, der_entitlements(parsed));
    }
    return shared;
}

// One slice's signing, worked out before any of its bytes are written: its facts, the room kept
// for its signature, its changed first bytes, and its code directories' fields.
struct SlicePlan {
    std::uint64_t offset = 0, size = 0; // in the input
    SliceFacts facts;
    std::vector<std::uint8_t> hash_types;
    CodeDirectoryFields fields;
    std::uint32_t reserved = 0;
    std::vector<std::uint8_t> head;
    std::uint64_t signed_size() const { return facts.code_limit + reserved; }
};

std::vector<Blob> signature_blobs(const std::vector<SignedDirectory>& directories, const SharedBlobs& shared,
                                  const std::vector<std::uint8_t>& cms)
{
    std::vector<Blob> blobs;
    for (std::size_t i = 0; i < directories.size(); ++i)
        blobs.push_back({i == 0 ? macho::super_blob::kSlotCodeDirectory
                                : static_cast<std::uint32_t>(macho::super_blob::kSlotAlternateDirectories + i - 1),
                         directories[i].bytes});
    blobs.push_back({macho::super_blob::kSlotRequirements, shared.requirements});
    if (shared.entitlements)
        blobs.push_back({macho::super_blob::kSlotEntitlements, *shared.entitlements});
    if (shared.der_entitlements)
        blobs.push_back({macho::super_blob::kSlotEntitlementsDer, *shared.der_entitlements});
    blobs.push_back({macho::super_blob::kSlotSignature, wrapped(macho::blob::kBlobWrapper, cms)});
    return blobs;
}

SlicePlan plan_slice(const ReadAt& read, std::uint64_t offset, std::uint64_t size, const CodeSigningRequest& request,
                     const SharedBlobs& shared, const std::string& team)
{
    SlicePlan plan;
    plan.offset = offset;
    plan.size = size;
    // The header first, for the size of the load commands, then them and the room after them.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 32)));
    read(offset, head.data(), head.size());
    if (head.size() < 28)
        throw FormatError("the slice is too short for a Mach-O header");
    const std::uint64_t commands = std::uint64_t(head[20]) | (std::uint64_t(head[21]) << 8)
        | (std::uint64_t(head[22]) << 16) | (std::uint64_t(head[23]) << 24);
    head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 32 + commands + 16)));
    read(offset, head.data(), head.size());
    plan.facts = read_slice_facts(head.data(), size);
    if (!plan.facts.minimum_os || *plan.facts.minimum_os < kSha1UntilVersion)
        plan.hash_types.push_back(macho::code_directory::kHashSha1);
    plan.hash_types.push_back(macho::code_directory::kHashSha256);

    CodeDirectoryFields& fields = plan.fields;
    fields.identifier = request.identifier;
    fields.team_id = team;
    fields.flags = request.flags | (request.identity == nullptr ? macho::code_directory::kFlagAdhoc : 0);
    fields.special[kInfoSlot - 1] = request.info_plist;
    fields.special[kRequirementsSlot - 1] = shared.requirements;
    fields.special[kResourcesSlot - 1] = request.code_resources;
    fields.special[kEntitlementsSlot - 1] = shared.entitlements;
    fields.special[kDerEntitlementsSlot - 1] = shared.der_entitlements;
    fields.exec_seg_base = plan.facts.text_offset;
    fields.exec_seg_limit = plan.facts.text_size;
    fields.exec_seg_flags = plan.facts.file_type == macho::kExecute ? kExecSegMainBinary : 0;
    fields.runtime_version = request.runtime_version.value_or(plan.facts.sdk.value_or(0));

    // The signature's size must be known before the load commands that state it are hashed:
    // the directories' sizes follow from the code's, the CMS's from a trial signature.
    std::vector<SignedDirectory> trial;
    for (std::uint8_t type : plan.hash_types) {
        fields.hash_type = type;
        trial.push_back({build_code_directory(fields, plan.facts.code_limit, nullptr), type});
    }
    std::vector<std::uint8_t> trial_cms;
    if (request.identity != nullptr) {
        signing::SigningOptions untimed = request.cms;
        untimed.timestamp = nullptr;
        trial_cms = code_cms_signature(*request.identity, trial, untimed);
        // Room for the token and the authority's certificates a Mac leaves as well.
        trial_cms.resize(trial_cms.size() + 1024 + (request.cms.timestamp ? 8192 : 0));
    }
    const std::size_t estimate = super_blob(signature_blobs(trial, shared, trial_cms)).size();
    plan.reserved = static_cast<std::uint32_t>((estimate + 15) / 16 * 16);
    plan.head = head_for_signature(head.data(), size, plan.facts, plan.reserved);
    return plan;
}

// Writes the planned slice: its code read a piece at a time, its first bytes changed, every page
// hashed as it passes, then its signature.
void write_slice(SlicePlan& plan, const ReadAt& read, const Write& write, const CodeSigningRequest& request,
                 const SharedBlobs& shared)
{
    constexpr std::size_t kPiece = std::size_t(8) << 20; // whole pages
    PageHasher hasher(plan.hash_types);
    std::vector<std::uint8_t> piece;
    for (std::uint64_t at = 0; at < plan.facts.code_limit; at += kPiece) {
        const std::size_t length
            = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, plan.facts.code_limit - at));
        piece.resize(length);
        const std::size_t present
            = at < plan.size ? static_cast<std::size_t>(std::min<std::uint64_t>(length, plan.size - at)) : 0;
        if (present > 0)
            read(plan.offset + at, piece.data(), present);
        std::fill(piece.begin() + static_cast<std::ptrdiff_t>(present), piece.end(), 0); // past the slice's end
        if (at < plan.head.size())
            std::copy(plan.head.begin() + static_cast<std::ptrdiff_t>(at),
                      plan.head.begin()
                          + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(plan.head.size(), at + length)),
                      piece.begin());
        hasher.add(piece.data(), piece.size());
        write(piece.data(), piece.size());
    }
    std::vector<SignedDirectory> directories;
    for (std::size_t i = 0; i < plan.hash_types.size(); ++i) {
        plan.fields.hash_type = plan.hash_types[i];
        directories.push_back(
            {build_code_directory(plan.fields, plan.facts.code_limit, &hasher.hashes(i)), plan.hash_types[i]});
    }
    std::vector<std::uint8_t> cms;
    if (request.identity != nullptr)
        cms = code_cms_signature(*request.identity, directories, request.cms);
    std::vector<std::uint8_t> signature = super_blob(signature_blobs(directories, shared, cms));
    if (signature.size() > plan.reserved)
        throw FormatError("the signature (" + std::to_string(signature.size()) + " bytes) outgrew the "
                          + std::to_string(plan.reserved) + " bytes reserved for it");
    signature.resize(plan.reserved, 0);
    write(signature.data(), signature.size());
}

struct FatEntry {
    std::uint32_t cpu_type, cpu_subtype, align;
    std::uint64_t offset, size;
};

// Applies `transform` to every slice and lays the file out again.
std::vector<std::uint8_t> each_slice(
    const std::vector<std::uint8_t>& file,
    const std::function<std::vector<std::uint8_t>(const std::uint8_t*, std::size_t)>& transform)
{
    const macho::MachOFile layout = macho::read_macho(ByteView(file.data(), file.size(), "Mach-O file"));
    if (!layout.universal)
        return transform(file.data(), file.size());
    if (be32(file.data()) == macho::kFatMagic64)
        throw FormatError("64-bit universal headers are not signed here");
    const std::uint32_t count = be32(file.data() + 4);
    std::vector<FatEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = file.data() + 8 + 20 * i;
        entries.push_back({be32(p), be32(p + 4), be32(p + 16), be32(p + 8), be32(p + 12)});
        if (entries.back().align > 16)
            throw FormatError("architecture " + std::to_string(i) + " asks for an alignment of 2^"
                              + std::to_string(entries.back().align));
    }
    std::vector<std::vector<std::uint8_t>> slices;
    for (const FatEntry& entry : entries)
        slices.push_back(transform(file.data() + entry.offset, entry.size));
    std::vector<std::uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(entries.front().offset));
    std::uint64_t at = std::min_element(entries.begin(), entries.end(), [](const FatEntry& a, const FatEntry& b) {
                           return a.offset < b.offset;
                       })->offset;
    // Slices keep their order in the file; each starts at its alignment.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].offset < entries[b].offset; });
    out.resize(at, 0);
    for (std::size_t index : order) {
        const std::uint64_t alignment = std::uint64_t(1) << entries[index].align;
        at = (at + alignment - 1) / alignment * alignment;
        if (at > 0xFFFFFFFFu)
            throw FormatError("the universal file would outgrow 4 GiB");
        out.resize(at, 0);
        out.insert(out.end(), slices[index].begin(), slices[index].end());
        put_be32(out.data() + 8 + 20 * index + 8, static_cast<std::uint32_t>(at));
        put_be32(out.data() + 8 + 20 * index + 12, static_cast<std::uint32_t>(slices[index].size()));
        at += slices[index].size();
    }
    return out;
}

} // namespace

std::uint32_t parse_option_flags(const std::string& list)
{
    std::uint32_t flags = 0;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const FlagName& name : kOptionFlags)
            if (word == name.name) {
                flags |= name.flag;
                known = true;
            }
        if (!known && !word.empty()) {
            // A number stands for itself, as a Mac takes "0x10000".
            try {
                std::size_t used = 0;
                const unsigned long value = std::stoul(word, &used, 0);
                if (used != word.size())
                    throw std::invalid_argument(word);
                flags |= static_cast<std::uint32_t>(value);
            } catch (const std::exception&) {
                throw std::invalid_argument(word);
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return flags;
}

std::string flags_text(std::uint32_t flags)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", flags);
    std::string names;
    for (const FlagName& name : kOptionFlags)
        if ((flags & name.flag) != 0)
            names += (names.empty() ? "" : ",") + std::string(name.name);
    return std::string(hex) + "(" + (names.empty() ? "none" : names) + ")";
}

std::string team_of(X509* certificate)
{
    X509_NAME* name = X509_get_subject_name(certificate);
    const int at = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1);
    if (at < 0)
        return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (length < 0)
        return {};
    std::string team(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return team;
}

void sign_macho(const ByteView& layout_view, const ReadAt& read, const Write& write, const CodeSigningRequest& request)
{
    if (request.identifier.empty())
        throw FormatError("the code needs an identifier");
    const SharedBlobs shared = shared_blobs(request);
    const std::string team = request.team_id ? *request.team_id
        : request.identity != nullptr        ? team_of(request.identity->certificate.get())
                                             : std::string();
    const macho::MachOFile layout = macho::read_macho(layout_view);
    if (!layout.universal) {
        SlicePlan plan = plan_slice(read, 0, layout_view.size(), request, shared, team);
        write_slice(plan, read, write, request, shared);
        return;
    }
    const std::uint8_t* file = layout_view.data();
    if (be32(file) == macho::kFatMagic64)
        throw FormatError("64-bit universal headers are not signed here");
    const std::uint32_t count = be32(file + 4);
    std::vector<SlicePlan> plans;
    std::vector<std::uint32_t> aligns;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = file + 8 + 20 * i;
        aligns.push_back(be32(entry + 16));
        if (aligns.back() > 16)
            throw FormatError("architecture " + std::to_string(i) + " asks for an alignment of 2^"
                              + std::to_string(aligns.back()));
        plans.push_back(plan_slice(read, be32(entry + 8), be32(entry + 12), request, shared, team));
    }
    // Slices keep their order in the file; each starts at its alignment.
    std::vector<std::size_t> order(plans.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return plans[a].offset < plans[b].offset; });
    const std::uint64_t first = plans[order.front()].offset;
    std::vector<std::uint8_t> header(file, file + first);
    std::vector<std::uint64_t> placed(plans.size());
    std::uint64_t at = first;
    for (std::size_t index : order) {
        const std::uint64_t alignment = std::uint64_t(1) << aligns[index];
        at = (at + alignment - 1) / alignment * alignment;
        if (at + plans[index].signed_size() > 0xFFFFFFFFu)
            throw FormatError("the universal file would outgrow 4 GiB");
        placed[index] = at;
        put_be32(header.data() + 8 + 20 * index + 8, static_cast<std::uint32_t>(at));
        put_be32(header.data() + 8 + 20 * index + 12, static_cast<std::uint32_t>(plans[index].signed_size()));
        at += plans[index].signed_size();
    }
    write(header.data(), header.size());
    std::uint64_t written = header.size();
    for (std::size_t index : order) {
        const std::vector<std::uint8_t> padding(static_cast<std::size_t>(placed[index] - written), 0);
        write(padding.data(), padding.size());
        write_slice(plans[index], read, write, request, shared);
        written = placed[index] + plans[index].signed_size();
    }
}

std::vector<std::uint8_t> sign_macho(const std::vector<std::uint8_t>& file, const CodeSigningRequest& request)
{
    std::vector<std::uint8_t> out;
    sign_macho(
        ByteView(file.data(), file.size(), "Mach-O file"),
        [&](std::uint64_t offset, std::uint8_t* into, std::size_t size) {
            if (offset > file.size() || size > file.size() - offset)
                throw FormatError("a slice reaches past the end of the file");
            std::copy(file.begin() + static_cast<std::ptrdiff_t>(offset),
                      file.begin() + static_cast<std::ptrdiff_t>(offset + size), into);
        },
        [&](const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); }, request);
    return out;
}

std::vector<std::uint8_t> remove_macho_signature(const std::vector<std::uint8_t>& file)
{
    return each_slice(file, [](const std::uint8_t* slice, std::size_t size) {
        if (!read_slice_facts(slice, size).has_signature_command)
            return std::vector<std::uint8_t>(slice, slice + size);
        return code_without_signature(slice, size);
    });
}

} // namespace mactools::codesigning
