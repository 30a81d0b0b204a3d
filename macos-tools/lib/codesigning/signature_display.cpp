#include "signature_display.h"

#include "certificate_info.h"
#include "cms_chain.h"
#include "code_directory_builder.h"
#include "format_error.h"
#include "macho_layout.h"
#include "macho_signer.h"
#include "openssl_handles.h"
#include "requirements.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <ctime>

namespace mactools::codesigning {

namespace {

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

std::string hash_word(std::uint8_t type)
{
    switch (type) {
    case macho::code_directory::kHashSha1: return "sha1";
    case macho::code_directory::kHashSha256: return "sha256";
    case macho::code_directory::kHashSha256Truncated: return "sha256-truncated";
    case macho::code_directory::kHashSha384: return "sha384";
    default: return "unknown";
    }
}

std::vector<std::uint8_t> full_hash(const macho::CodeDirectory& directory)
{
    return macho::code_hash(directory.hash_type, directory.bytes.data(), directory.bytes.size());
}

std::uint32_t be32_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) | (std::uint32_t(bytes[at + 2]) << 8)
        | bytes[at + 3];
}

struct CmsFacts {
    std::vector<std::string> authorities;
    std::optional<std::time_t> signing_time;
};

CmsFacts cms_facts(const std::vector<std::uint8_t>& cms)
{
    const CmsChain chain = read_cms_chain(cms);
    CmsFacts facts;
    facts.signing_time = chain.signing_time;
    for (const crypto::SharedX509& cert : chain.certificates)
        facts.authorities.push_back(crypto::display_name(cert.get()).value_or("?"));
    return facts;
}

} // namespace

std::string display_time(std::time_t time)
{
    struct tm parts { };
    gmtime_r(&time, &parts);
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int hour = parts.tm_hour % 12 == 0 ? 12 : parts.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %d, %d at %d:%02d:%02d %s", kMonths[parts.tm_mon], parts.tm_mday,
                  parts.tm_year + 1900, hour, parts.tm_min, parts.tm_sec, parts.tm_hour < 12 ? "AM" : "PM");
    return text;
}

std::string macho_format(const std::vector<std::string>& architectures)
{
    if (architectures.size() == 1)
        return "Mach-O thin (" + architectures.front() + ")";
    std::string names;
    for (const std::string& architecture : architectures)
        names += (names.empty() ? "" : " ") + architecture;
    return "Mach-O universal (" + names + ")";
}

std::string macho_format(const std::vector<SliceVerification>& slices)
{
    std::vector<std::string> architectures;
    for (const SliceVerification& slice : slices)
        architectures.push_back(slice.architecture);
    return macho_format(architectures);
}

const SliceVerification& displayed_slice(const std::vector<SliceVerification>& slices)
{
    for (const SliceVerification& slice : slices)
        if (slice.architecture == "arm64")
            return slice;
    return slices.front();
}

std::vector<std::string> display_lines(const SliceVerification& slice, const DisplayContext& context)
{
    std::vector<std::string> lines;
    const macho::CodeSignature& signature = *slice.signature;
    const macho::CodeDirectory& primary = signature.directories.front();
    lines.push_back("Executable=" + context.executable);
    lines.push_back("Identifier=" + primary.identifier);
    lines.push_back("Format=" + context.format);
    char version[16];
    std::snprintf(version, sizeof version, "%x", primary.version);
    lines.push_back(std::string("CodeDirectory v=") + version + " size=" + std::to_string(primary.bytes.size())
                    + " flags=" + flags_text(primary.flags) + " hashes=" + std::to_string(primary.code_slots) + "+"
                    + std::to_string(primary.special_slots) + " location=embedded");
    // The strongest directory is the one a Mac's display describes.
    const macho::CodeDirectory* best = &primary;
    for (const macho::CodeDirectory& directory : signature.directories)
        if (directory.hash_type > best->hash_type && directory.hash_type != macho::code_directory::kHashSha256Truncated)
            best = &directory;
    if (context.verbosity >= 3) {
        lines.push_back("Hash type=" + hash_word(best->hash_type) + " size=" + std::to_string(best->hash_size));
        std::string choices;
        for (const macho::CodeDirectory& directory : signature.directories) {
            std::vector<std::uint8_t> full = full_hash(directory);
            std::vector<std::uint8_t> truncated(full.begin(), full.begin() + 20);
            lines.push_back("CandidateCDHash " + hash_word(directory.hash_type) + "=" + hex(truncated));
            lines.push_back("CandidateCDHashFull " + hash_word(directory.hash_type) + "=" + hex(full));
            choices += (choices.empty() ? "" : ",") + hash_word(directory.hash_type);
        }
        lines.push_back("Hash choices=" + choices);
        lines.push_back("CMSDigest=" + hex(full_hash(*best)));
        lines.push_back("CMSDigestType=" + std::to_string(best->hash_type));
        lines.push_back("CDHash=" + hex(best->cdhash));
    }
    const CmsFacts facts = signature.cms.empty() ? CmsFacts() : cms_facts(signature.cms);
    if (signature.cms.empty()) {
        lines.push_back("Signature=adhoc");
    } else {
        lines.push_back("Signature size=" + std::to_string(signature.cms.size()));
        if (context.verbosity >= 2)
            for (const std::string& authority : facts.authorities)
                lines.push_back("Authority=" + authority);
        if (slice.signer && slice.signer->timestamp.time)
            lines.push_back("Timestamp=" + display_time(*slice.signer->timestamp.time));
        else if (facts.signing_time)
            lines.push_back("Signed Time=" + display_time(*facts.signing_time));
    }
    if (context.info_plist_entries)
        lines.push_back("Info.plist entries=" + std::to_string(*context.info_plist_entries));
    else
        lines.push_back("Info.plist=not bound");
    lines.push_back("TeamIdentifier=" + (primary.team_id.empty() ? std::string("not set") : primary.team_id));
    if (primary.version >= macho::code_directory::kVersionRuntime && primary.hardened_runtime()) {
        const std::uint32_t runtime = be32_at(primary.bytes, macho::code_directory::kRuntime.offset);
        lines.push_back("Runtime Version=" + std::to_string(runtime >> 16) + "." + std::to_string((runtime >> 8) & 0xFF)
                        + "." + std::to_string(runtime & 0xFF));
    }
    if (context.sealed_resources)
        lines.push_back("Sealed Resources version=" + std::to_string(context.sealed_resources->version)
                        + " rules=" + std::to_string(context.sealed_resources->rules)
                        + " files=" + std::to_string(context.sealed_resources->files));
    else
        lines.push_back("Sealed Resources=none");
    if (slice.requirements.empty())
        lines.push_back("Internal requirements=none");
    else
        lines.push_back("Internal requirements count=" + std::to_string(be32_at(slice.requirements, 8))
                        + " size=" + std::to_string(slice.requirements.size()));
    return lines;
}

std::string requirements_text(const SliceVerification& slice)
{
    std::vector<std::uint8_t> designated;
    try {
        if (!slice.requirements.empty())
            designated = designated_of(slice.requirements);
    } catch (const FormatError&) {
        return "# the requirements cannot be read";
    }
    if (designated.empty())
        return "# designated => " + slice.designated_text;
    return "designated => " + slice.designated_text;
}

} // namespace mactools::codesigning
