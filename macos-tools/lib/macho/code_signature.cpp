#include "code_signature.h"

#include "macho_layout.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace mactools::macho {

namespace {

[[noreturn]] void refuse(const std::string& message)
{
    throw FormatError(message);
}

// A NUL-terminated text at `offset` of `blob`, at most kMaxIdentifierBytes long.
std::string text_at(const ByteView& blob, std::uint32_t offset, const char* what)
{
    if (offset >= blob.size())
        refuse(std::string("the code directory's ") + what + " offset " + std::to_string(offset)
               + " lies past its end");
    const std::size_t room = std::min<std::size_t>(blob.size() - offset, kMaxIdentifierBytes + 1);
    const std::uint8_t* start = blob.bytes(offset, room);
    const void* end = std::memchr(start, 0, room);
    if (end == nullptr)
        refuse(std::string("the code directory's ") + what + " is not terminated within "
               + std::to_string(kMaxIdentifierBytes) + " bytes");
    return std::string(reinterpret_cast<const char*>(start), static_cast<const std::uint8_t*>(end) - start);
}

CodeDirectory read_directory(const ByteView& blob)
{
    namespace cd = code_directory;
    CodeDirectory directory;
    blob.require(0, cd::kBaseSize);
    directory.version = blob.u32(cd::kVersion);
    directory.flags = blob.u32(cd::kFlags);
    directory.hash_offset = blob.u32(cd::kHashOffset);
    directory.special_slots = blob.u32(cd::kSpecialSlots);
    directory.code_slots = blob.u32(cd::kCodeSlots);
    directory.code_limit = blob.u32(cd::kCodeLimit);
    directory.hash_size = blob.u8(cd::kHashSize);
    directory.hash_type = blob.u8(cd::kHashType);
    directory.page_size_log2 = blob.u8(cd::kPageSize);
    directory.identifier = text_at(blob, blob.u32(cd::kIdentOffset), "identifier");
    if (directory.version >= cd::kVersionTeam) {
        const std::uint32_t team = blob.u32(cd::kTeamOffset);
        if (team != 0)
            directory.team_id = text_at(blob, team, "team identifier");
    }
    if (directory.version >= cd::kVersionCodeLimit64 && blob.u64(cd::kCodeLimit64) != 0)
        directory.code_limit = blob.u64(cd::kCodeLimit64);
    if (directory.hash_size == 0 || directory.hash_size > 64)
        refuse("the code directory's hash size of " + std::to_string(directory.hash_size) + " bytes is not valid");
    if (directory.page_size_log2 != 0 && (directory.page_size_log2 < 9 || directory.page_size_log2 > 24))
        refuse("the code directory's page size 2^" + std::to_string(directory.page_size_log2) + " is not valid");
    // The special slots lie before hashOffset, the code slots from it on.
    const std::uint64_t special = std::uint64_t(directory.special_slots) * directory.hash_size;
    const std::uint64_t code = std::uint64_t(directory.code_slots) * directory.hash_size;
    if (special > directory.hash_offset || directory.hash_offset > blob.size()
        || code > blob.size() - directory.hash_offset)
        refuse("the code directory's hash slots (" + std::to_string(directory.special_slots) + " special, "
               + std::to_string(directory.code_slots) + " code) do not fit its " + std::to_string(blob.size())
               + " bytes");
    directory.bytes.assign(blob.data(), blob.data() + blob.size());
    directory.cdhash = code_hash(directory.hash_type, blob.data(), blob.size());
    if (directory.cdhash.size() > 20)
        directory.cdhash.resize(20);
    return directory;
}

// Each slot is named once and each blob lies apart from the others, so the blobs copied out
// of a signature together take no more bytes than the signature (a SuperBlob naming one large
// code directory in every slot would otherwise be copied, and hashed, once per slot).
void refuse_shared_blobs(const ByteView& super, const ByteView& index, std::uint32_t count)
{
    struct Listed {
        std::uint32_t type, offset, length;
    };
    std::vector<Listed> blobs;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = i * super_blob::kIndexEntrySize;
        const std::uint32_t offset = index.u32(super_blob::kOffset, entry);
        // A blob that does not fit is refused where it is read, with what does not fit.
        if (!super.contains(offset, blob::kHeaderSize))
            continue;
        const std::uint32_t length = super.u32(blob::kLength, offset);
        if (length < blob::kHeaderSize || !super.contains(offset, length))
            continue;
        blobs.push_back({index.u32(super_blob::kType, entry), offset, length});
    }
    std::sort(blobs.begin(), blobs.end(), [](const Listed& a, const Listed& b) { return a.type < b.type; });
    for (std::size_t i = 1; i < blobs.size(); ++i)
        if (blobs[i].type == blobs[i - 1].type)
            refuse("the SuperBlob names slot " + std::to_string(blobs[i].type) + " twice");
    std::sort(blobs.begin(), blobs.end(), [](const Listed& a, const Listed& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < blobs.size(); ++i)
        if (std::uint64_t(blobs[i - 1].offset) + blobs[i - 1].length > blobs[i].offset)
            refuse("blobs of the SuperBlob overlap (slots " + std::to_string(blobs[i - 1].type) + " and "
                   + std::to_string(blobs[i].type) + " at offsets " + std::to_string(blobs[i - 1].offset) + " and "
                   + std::to_string(blobs[i].offset) + ")");
}

} // namespace

bool CodeDirectory::hardened_runtime() const
{
    return (flags & code_directory::kFlagRuntime) != 0;
}

bool CodeDirectory::ad_hoc() const
{
    return (flags & code_directory::kFlagAdhoc) != 0;
}

std::string CodeDirectory::hash_name() const
{
    switch (hash_type) {
    case code_directory::kHashSha1: return "SHA-1";
    case code_directory::kHashSha256: return "SHA-256";
    case code_directory::kHashSha256Truncated: return "SHA-256 (truncated)";
    case code_directory::kHashSha384: return "SHA-384";
    default: return "hash type " + std::to_string(hash_type);
    }
}

std::string CodeDirectory::cdhash_hex() const
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : cdhash) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

std::vector<std::uint8_t> code_hash(std::uint8_t hash_type, const std::uint8_t* data, std::size_t size)
{
    const EVP_MD* md = nullptr;
    switch (hash_type) {
    case code_directory::kHashSha1: md = EVP_sha1(); break;
    case code_directory::kHashSha256:
    case code_directory::kHashSha256Truncated: md = EVP_sha256(); break;
    case code_directory::kHashSha384: md = EVP_sha384(); break;
    default: return {};
    }
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, md, nullptr) != 1)
        refuse("the code directory cannot be hashed");
    digest.resize(length);
    if (hash_type == code_directory::kHashSha256Truncated)
        digest.resize(20);
    return digest;
}

CodeSignature read_code_signature(const ByteView& signature)
{
    if (signature.size() < super_blob::kHeaderSize || signature.u32(blob::kMagic) != blob::kSuperBlob)
        refuse("the code signature does not start with a SuperBlob");
    const std::uint32_t length = signature.u32(blob::kLength);
    if (length < super_blob::kHeaderSize || length > signature.size())
        refuse("the code signature's SuperBlob claims " + std::to_string(length) + " bytes, and "
               + std::to_string(signature.size()) + " are reserved for it");
    const ByteView super = signature.slice(0, length, "SuperBlob");
    const std::uint32_t count = super.u32(super_blob::kCount);
    if (count > kMaxBlobs)
        refuse("the SuperBlob lists " + std::to_string(count) + " blobs, more than " + std::to_string(kMaxBlobs));
    const ByteView index = super.slice(super_blob::kHeaderSize, count * super_blob::kIndexEntrySize, "SuperBlob index");

    refuse_shared_blobs(super, index, count);

    CodeSignature result;
    std::optional<CodeDirectory> primary;
    std::vector<CodeDirectory> alternates;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = i * super_blob::kIndexEntrySize;
        const std::uint32_t type = index.u32(super_blob::kType, entry);
        const std::uint32_t offset = index.u32(super_blob::kOffset, entry);
        if (offset < super_blob::kHeaderSize || !super.contains(offset, blob::kHeaderSize))
            refuse("blob " + std::to_string(i) + " of the SuperBlob starts past its end (offset "
                   + std::to_string(offset) + ")");
        const ByteView head = super.slice(offset, blob::kHeaderSize, "blob header");
        const std::uint32_t magic = head.u32(blob::kMagic);
        const std::uint32_t blob_length = head.u32(blob::kLength);
        if (blob_length < blob::kHeaderSize || !super.contains(offset, blob_length))
            refuse("blob " + std::to_string(i) + " of the SuperBlob claims " + std::to_string(blob_length)
                   + " bytes, which do not fit it");
        const ByteView body = super.slice(offset, blob_length, "blob");
        result.blobs.push_back({type, std::vector<std::uint8_t>(body.data(), body.data() + body.size())});
        const bool directory_slot = type == super_blob::kSlotCodeDirectory
            || (type >= super_blob::kSlotAlternateDirectories && type < super_blob::kSlotAlternateDirectories + 5);
        if (directory_slot) {
            if (magic != blob::kCodeDirectory)
                refuse("the code directory slot holds a blob of another kind");
            CodeDirectory directory = read_directory(body.slice(0, blob_length, "code directory"));
            if (type == super_blob::kSlotCodeDirectory) {
                if (primary)
                    refuse("the SuperBlob holds two code directories in slot 0");
                primary = std::move(directory);
            } else {
                alternates.push_back(std::move(directory));
            }
        } else if (type == super_blob::kSlotEntitlements) {
            if (magic != blob::kEntitlements)
                refuse("the entitlements slot holds a blob of another kind");
            if (blob_length - blob::kHeaderSize > kMaxEntitlementsBytes)
                refuse("the entitlements take more than " + std::to_string(kMaxEntitlementsBytes) + " bytes");
            const std::uint8_t* text = body.bytes(blob::kHeaderSize, blob_length - blob::kHeaderSize);
            result.entitlements = std::string(reinterpret_cast<const char*>(text), blob_length - blob::kHeaderSize);
        } else if (type == super_blob::kSlotSignature) {
            if (magic != blob::kBlobWrapper)
                refuse("the signature slot holds a blob of another kind");
            if (blob_length - blob::kHeaderSize > kMaxCmsBytes)
                refuse("the CMS signature takes more than " + std::to_string(kMaxCmsBytes) + " bytes");
            const std::uint8_t* der = body.bytes(blob::kHeaderSize, blob_length - blob::kHeaderSize);
            result.cms.assign(der, der + (blob_length - blob::kHeaderSize));
        }
    }
    if (!primary)
        refuse("the code signature has no code directory");
    result.directories.push_back(std::move(*primary));
    for (CodeDirectory& alternate : alternates)
        result.directories.push_back(std::move(alternate));
    return result;
}

std::string code_page_mismatch(const CodeDirectory& directory, const ByteView& slice)
{
    if (directory.code_limit > slice.size())
        refuse("the code directory covers " + std::to_string(directory.code_limit) + " bytes, and the slice has "
               + std::to_string(slice.size()));
    const std::uint64_t page
        = directory.page_size_log2 == 0 ? directory.code_limit : (std::uint64_t(1) << directory.page_size_log2);
    const std::uint64_t pages = page == 0 ? 0 : (directory.code_limit + page - 1) / page;
    if (pages != directory.code_slots)
        return "the code directory has " + std::to_string(directory.code_slots) + " page hashes for "
            + std::to_string(pages) + " pages";
    const ByteView hashes(directory.bytes.data(), directory.bytes.size(), "code directory");
    for (std::uint64_t i = 0; i < pages; ++i) {
        const std::uint64_t start = i * page;
        const std::uint64_t size = std::min(page, directory.code_limit - start);
        const std::vector<std::uint8_t> digest = code_hash(directory.hash_type, slice.bytes(start, size), size);
        if (digest.size() < directory.hash_size)
            return "the code directory's hash type " + std::to_string(directory.hash_type) + " is unknown";
        const std::uint8_t* stored = hashes.bytes(directory.hash_offset + i * directory.hash_size, directory.hash_size);
        if (std::memcmp(stored, digest.data(), directory.hash_size) != 0)
            return "page " + std::to_string(i) + " does not match its hash";
    }
    return {};
}

} // namespace mactools::macho
