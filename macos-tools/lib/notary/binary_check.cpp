#include "binary_check.h"

#include "code_signature.h"
#include "code_signer.h"
#include "code_signer_check.h"
#include "code_verifier.h"
#include "macho_file.h"
#include "macho_layout.h"
#include "notary_messages.h"
#include "plist.h"

namespace mactools::notary {

namespace {

// The oldest SDK the service takes: 10.9.
constexpr std::uint32_t kOldestSdk = 0x000A0900;

class SliceChecker {
public:
    SliceChecker(const std::string& path, const macho::Slice& slice, ReportSink& sink)
        : path_(path), slice_(slice), sink_(sink)
    {
    }

    void add(const char* message, std::string detail = {})
    {
        sink_.finding({path_, slice_.architecture, message, std::move(detail)});
        ++found_;
    }
    bool found_any() const { return found_ > 0; }

private:
    const std::string& path_;
    const macho::Slice& slice_;
    ReportSink& sink_;
    int found_ = 0;
};

bool asks_for_get_task_allow(const std::string& entitlements)
{
    const plist::Value root
        = plist::parse(reinterpret_cast<const std::uint8_t*>(entitlements.data()), entitlements.size());
    const plist::Value* value = root.get("com.apple.security.get-task-allow");
    return value != nullptr && value->kind == plist::Value::Kind::Boolean && value->boolean;
}

void check_sdk(const macho::Slice& slice, SliceChecker& checker)
{
    if (slice.platform && *slice.platform != macho::load_command::kPlatformMacOS)
        return; // built for another platform: the macOS SDK rule does not apply
    if (!slice.sdk)
        checker.add(messages::kOldSdk, "the binary names no SDK (no LC_BUILD_VERSION or LC_VERSION_MIN_MACOSX)");
    else if (slice.sdk->packed < kOldestSdk)
        checker.add(messages::kOldSdk, "built with the " + slice.sdk->text() + " SDK");
}

void check_signer(const codesigning::SliceVerification& verified, SliceChecker& checker)
{
    const macho::CodeSignature& signature = *verified.signature;
    const macho::CodeDirectory& directory = signature.directories.front();
    if (signature.cms.empty()) {
        checker.add(messages::kNotDeveloperId,
                    directory.ad_hoc() ? "the signature is ad hoc (no certificate)"
                                       : "the signature carries no CMS signature");
        checker.add(messages::kNoSecureTimestamp, "an ad-hoc signature has no timestamp");
        return;
    }
    const signing::CodeSignerCheck& signer = *verified.signer;
    if (!signer.developer_id)
        checker.add(messages::kNotDeveloperId, signer.developer_id_problem);
    switch (signer.timestamp.state) {
    case signing::TimestampState::absent: checker.add(messages::kNoSecureTimestamp); break;
    case signing::TimestampState::untrusted:
        // Without anchors an intact token cannot be judged further; the report's notes say so.
        if (signer.chain_judged)
            checker.add(messages::kNoSecureTimestamp,
                        "the timestamp token does not verify against the trust anchors: " + signer.timestamp.problem);
        break;
    case signing::TimestampState::verified:
    case signing::TimestampState::invalid: break; // an invalid token is the signer's problem, above
    }
}

// The slice as the one verifier found it (codesign --verify's): a layout that cannot be read, a
// page, a special slot, the CMS signature or a timestamp token that does not match, or a
// designated requirement its signer does not satisfy, make the signature invalid.
void check_slice(const std::string& path, const macho::Slice& slice, const codesigning::SliceVerification& verified,
                 ReportSink& sink)
{
    SliceChecker checker(path, slice, sink);
    check_sdk(slice, checker);
    if (verified.verdict == codesigning::SliceVerdict::not_signed) {
        // The service's log lists what an unsigned file lacks one by one, as for signed ones.
        checker.add(messages::kNotSigned);
        checker.add(messages::kNoSecureTimestamp, "an unsigned binary has no timestamp");
        if (slice.file_type == macho::kExecute)
            checker.add(messages::kNoHardenedRuntime, "an unsigned executable has no hardened runtime");
        return;
    }
    if (verified.verdict != codesigning::SliceVerdict::valid) {
        checker.add(messages::kInvalidSignature, verified.problem);
        return;
    }
    if (!verified.satisfies_designated)
        checker.add(messages::kInvalidSignature,
                    "the signer does not satisfy the designated requirement " + verified.designated_text);
    const macho::CodeSignature& signature = *verified.signature;
    const macho::CodeDirectory& directory = signature.directories.front();
    bool strong = false;
    for (const macho::CodeDirectory& each : signature.directories)
        strong = strong || each.hash_type >= macho::code_directory::kHashSha256;
    if (!strong)
        checker.add(messages::kWeakAlgorithm, "every code directory hashes with " + directory.hash_name());

    check_signer(verified, checker);

    if (slice.file_type == macho::kExecute && !directory.hardened_runtime())
        checker.add(messages::kNoHardenedRuntime);
    if (signature.entitlements) {
        try {
            if (asks_for_get_task_allow(*signature.entitlements))
                checker.add(messages::kGetTaskAllow);
        } catch (const FormatError& error) {
            checker.add(messages::kInvalidSignature,
                        std::string("the entitlements are not a property list: ") + error.what());
        }
    }
    if (!checker.found_any()) {
        // The cdhash the service would list: that of the strongest code directory.
        const macho::CodeDirectory* best = &directory;
        for (const macho::CodeDirectory& each : signature.directories)
            if (each.hash_type > best->hash_type && each.hash_type <= macho::code_directory::kHashSha384)
                best = &each;
        sink.signed_binary({path, slice.architecture, best->cdhash_hex(), best->hash_name(), best->team_id});
    }
}

} // namespace

bool check_binary(const std::string& path, const ByteView& bytes, const signing::TrustStore& trust, ReportSink& sink,
                  CheckWork& work)
{
    if (macho::identify(bytes) == macho::FileKind::other)
        return false;
    ++sink.tally.binaries;
    macho::MachOFile file;
    try {
        file = macho::read_macho(bytes);
    } catch (const FormatError& error) {
        sink.finding(
            {path, "", messages::kInvalidSignature, std::string("the Mach-O file cannot be read: ") + error.what()});
        return true;
    }
    // Slices cost work whatever their size (a signature's verification most): they are counted
    // for the whole check, as bytes are.
    work.slices.spend(file.slices.size());
    for (const macho::Slice& slice : file.slices)
        if (slice.code_signature)
            work.signatures.spend(1);
    codesigning::VerificationInputs inputs;
    inputs.trust = &trust;
    inputs.judge_bundle_slots = false; // check_bundle_seal judges the bundle's
    const std::vector<codesigning::SliceVerification> verified = codesigning::verify_macho(bytes, inputs);
    for (std::size_t i = 0; i < file.slices.size(); ++i)
        check_slice(path, file.slices[i], verified[i], sink);
    return true;
}

void check_bundle_seal(const std::string& folder, const std::string& name, const signing::TrustStore& trust,
                       ReportSink& sink)
{
    std::optional<codesigning::BundleLayout> bundle;
    try {
        bundle = codesigning::bundle_layout(folder);
    } catch (const std::exception& error) {
        // A folder the seal would be read from that is a link elsewhere is the service's to refuse;
        // an Info.plist that cannot be read leaves no bundle whose seal could be judged.
        if (std::string(error.what()).find("is a symbolic link") != std::string::npos)
            sink.finding({name, "", messages::kInvalidSignature, error.what()});
        return;
    }
    if (!bundle)
        return;
    codesigning::PathVerification found;
    try {
        found = codesigning::verify_path(folder, trust, true);
    } catch (const std::exception& error) {
        sink.finding({name, "", messages::kInvalidSignature, error.what()});
        return;
    }
    for (const codesigning::SliceVerification& slice : found.slices)
        if (slice.verdict == codesigning::SliceVerdict::info_plist_modified
            || slice.verdict == codesigning::SliceVerdict::resources_modified)
            sink.finding({name, slice.architecture, messages::kInvalidSignature,
                          codesigning::verdict_message(slice.verdict) + ": " + slice.problem});
    if (!found.resource_problems.empty()) {
        std::string detail = codesigning::verdict_message(codesigning::SliceVerdict::resources_modified);
        for (std::string line : found.resource_problems) {
            // The paths as the report names them: from the input's name on.
            if (const std::size_t at = line.find(folder + "/"); at != std::string::npos)
                line.replace(at, folder.size(), name);
            detail += "; " + line;
        }
        sink.finding({name, "", messages::kInvalidSignature, detail});
    }
    if (!found.nested_failure.empty())
        sink.finding({name, "", messages::kInvalidSignature,
                      found.nested_message + " (nested code " + found.nested_failure + ")"});
}

} // namespace mactools::notary
