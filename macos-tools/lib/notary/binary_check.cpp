#include "binary_check.h"

#include "cms_signer.h"
#include "code_signature.h"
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

void check_signer(const macho::CodeSignature& signature, const signing::TrustStore& trust, SliceChecker& checker)
{
    const macho::CodeDirectory& directory = signature.directories.front();
    if (signature.cms.empty()) {
        checker.add(messages::kNotDeveloperId,
                    directory.ad_hoc() ? "the signature is ad hoc (no certificate)"
                                       : "the signature carries no CMS signature");
        checker.add(messages::kNoSecureTimestamp, "an ad-hoc signature has no timestamp");
        return;
    }
    const macho::CmsSigner signer = macho::inspect_cms_signature(signature.cms, directory, trust);
    if (!signer.problem.empty()) {
        checker.add(messages::kInvalidSignature, signer.problem);
        return;
    }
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

void check_slice(const std::string& path, const ByteView& file, const macho::Slice& slice,
                 const signing::TrustStore& trust, ReportSink& sink, CheckWork& work)
{
    SliceChecker checker(path, slice, sink);
    check_sdk(slice, checker);
    if (!slice.code_signature) {
        checker.add(messages::kNotSigned);
        return;
    }
    const ByteView bytes = file.slice(slice.range.offset, slice.range.size, "Mach-O slice");
    macho::CodeSignature signature;
    try {
        signature = macho::read_code_signature(
            bytes.slice(slice.code_signature->offset, slice.code_signature->size, "code signature"));
    } catch (const FormatError& error) {
        checker.add(messages::kInvalidSignature, error.what());
        return;
    }
    const macho::CodeDirectory& directory = signature.directories.front();
    try {
        if (const std::string mismatch = macho::code_page_mismatch(directory, bytes); !mismatch.empty())
            checker.add(messages::kInvalidSignature, mismatch);
    } catch (const FormatError& error) {
        checker.add(messages::kInvalidSignature, error.what());
    }
    bool strong = false;
    for (const macho::CodeDirectory& each : signature.directories)
        strong = strong || each.hash_type >= macho::code_directory::kHashSha256;
    if (!strong)
        checker.add(messages::kWeakAlgorithm, "every code directory hashes with " + directory.hash_name());

    if (!signature.cms.empty())
        work.signatures.spend(1);
    check_signer(signature, trust, checker);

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
        check_slice(path, bytes, slice, trust, sink, work);
    return true;
}

} // namespace mactools::notary
