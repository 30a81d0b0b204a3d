#include "code_signer.h"

#include "format_error.h"
#include "macho_file.h"
#include "macho_layout.h"
#include "mapped_file.h"
#include "plist.h"
#include "posix_file.h"
#include "requirements.h"
#include "signature_display.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace mactools::codesigning {

namespace {

bool is_macho_file(const std::string& path)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return false;
    UniqueFd fd = open_for_reading(path);
    std::uint8_t head[8] = {};
    const ssize_t got = ::read(fd.get(), head, sizeof head);
    return got > 0 && macho::sniff(head, static_cast<std::size_t>(got)) != macho::FileKind::other;
}

void write_in_place(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    struct stat info { };
    const unsigned mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0755;
    AtomicOutputFile out(path, mode);
    write_all(out.fd(), bytes.data(), bytes.size(), path);
    out.commit();
}

std::string default_identifier(const std::string& path, const std::string& prefix)
{
    std::string name = fs::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name = name.substr(0, dot);
    if (name.find('.') == std::string::npos && !prefix.empty())
        name = prefix + name;
    return name;
}

bool has_signature(const ByteView& file)
{
    const macho::MachOFile layout = macho::read_macho(file);
    for (const macho::Slice& slice : layout.slices)
        if (slice.code_signature)
            return true;
    return false;
}

// The cdhash and designated requirement a parent's seal records of signed code, read from its
// signature alone (its pages are the nested code's own verification's to judge).
std::optional<NestedCode> nested_record(const std::string& executable)
{
    const MappedFile file(executable);
    const ByteView view = file.view();
    const macho::MachOFile layout = macho::read_macho(view);
    const macho::Slice* chosen = &layout.slices.front();
    for (const macho::Slice& slice : layout.slices)
        if (slice.architecture == "arm64")
            chosen = &slice;
    if (!chosen->code_signature)
        return std::nullopt;
    const macho::CodeSignature signature = macho::read_code_signature(
        view.slice(chosen->range.offset, chosen->range.size, "slice")
            .slice(chosen->code_signature->offset, chosen->code_signature->size, "code signature"));
    NestedCode code;
    const macho::CodeDirectory* best = &signature.directories.front();
    for (const macho::CodeDirectory& directory : signature.directories)
        if (directory.hash_type == macho::code_directory::kHashSha256)
            best = &directory;
    code.cdhash = best->cdhash;
    std::vector<std::uint8_t> designated;
    for (const macho::SignatureBlob& blob : signature.blobs)
        if (blob.slot == macho::super_blob::kSlotRequirements)
            designated = designated_of(blob.bytes);
    code.requirement = designated.empty() ? "cdhash H\"" + best->cdhash_hex() + "\"" : requirement_text(designated);
    return code;
}

std::string format_of(const ByteView& file)
{
    std::vector<std::string> architectures;
    for (const macho::Slice& slice : macho::read_macho(file).slices)
        architectures.push_back(slice.architecture);
    return macho_format(architectures);
}

// Signs the Mach-O file at `path` in place (the signed file replaces it when complete); returns
// what it is ("Mach-O thin (arm64)").
std::string sign_in_place(const std::string& path, const SigningSettings& settings, const CodeSigningRequest& request)
{
    const MappedFile input(path);
    if (has_signature(input.view()) && !settings.force)
        throw CodeSigningError("is already signed");
    AtomicOutputFile out(path, input.mode());
    sign_macho(
        input.view(),
        [&](std::uint64_t offset, std::uint8_t* into, std::size_t size) { input.read(offset, into, size); },
        [&](const std::uint8_t* data, std::size_t size) { write_all(out.fd(), data, size, path); }, request);
    out.commit();
    return format_of(input.view());
}

void sign_file(const std::string& path, const SigningSettings& settings, CodeSigningRequest request)
{
    const std::string format = sign_in_place(path, settings, request);
    if (settings.signed_one)
        settings.signed_one(path, format, request.identifier);
}

void sign_bundle(const BundleLayout& bundle, const SigningSettings& settings, bool top)
{
    const std::vector<std::uint8_t> info = read_whole_file(bundle.info_plist, 16u << 20);
    const plist::Value parsed = plist::parse(info.data(), info.size());
    CodeSigningRequest request = settings.request;
    if (!top || !settings.identifier_given)
        request.identifier
            = parsed.string_at("CFBundleIdentifier", default_identifier(bundle.root, settings.identifier_prefix));
    if (!top) {
        // Nested code keeps its own entitlements: none are given to it.
        request.entitlements_xml.reset();
    }
    if (has_signature(MappedFile(bundle.executable).view()) && !settings.force)
        throw CodeSigningError("is already signed");

    const NestedLookup nested = [&](const std::string& relative, bool is_folder) -> std::optional<NestedCode> {
        const std::string path = bundle.contents + "/" + relative;
        if (is_folder) {
            const std::optional<BundleLayout> inner = bundle_layout(path);
            if (!inner)
                return std::nullopt;
            if (settings.deep)
                sign_bundle(*inner, settings, false);
            auto record = nested_record(inner->executable);
            if (!record)
                throw CodeSigningError("code object is not signed at all", path);
            return record;
        }
        if (!is_macho_file(path))
            return std::nullopt;
        if (settings.deep) {
            CodeSigningRequest inner = settings.request;
            inner.entitlements_xml.reset();
            inner.identifier = default_identifier(path, settings.identifier_prefix);
            sign_file(
                path,
                SigningSettings{settings.request, settings.identifier_prefix, false, true, true, settings.signed_one},
                inner);
        }
        auto record = nested_record(path);
        if (!record)
            throw CodeSigningError("code object is not signed at all", path);
        return record;
    };
    const std::vector<SealedEntry> entries = seal_resources(bundle.contents, bundle.executable_relative, nested);
    const std::string xml = code_resources_xml(entries, false);
    fs::create_directories(fs::path(bundle.code_resources).parent_path());
    AtomicOutputFile seal(bundle.code_resources, 0644); // replaces whatever is there, a link too
    write_all(seal.fd(), reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), bundle.code_resources);
    seal.commit();
    request.info_plist = info;
    request.code_resources = std::vector<std::uint8_t>(xml.begin(), xml.end());
    const std::string format = sign_in_place(bundle.executable, settings, request);
    if (settings.signed_one)
        settings.signed_one(bundle.root, bundle.kind + " with " + format, request.identifier);
}

} // namespace

std::vector<std::uint8_t> read_whole_file(const std::string& path, std::size_t limit)
{
    const std::string bytes = read_small_file(path, limit);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<BundleLayout> bundle_layout(const std::string& path)
{
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(path, error)))
        return std::nullopt;
    BundleLayout layout;
    layout.root = path;
    const fs::path root(path);
    if (fs::is_regular_file(root / "Contents" / "Info.plist", error)) {
        layout.contents = (root / "Contents").string();
        layout.info_plist = (root / "Contents" / "Info.plist").string();
        layout.kind = root.extension() == ".app" ? "app bundle" : "bundle";
    } else if (fs::is_regular_file(root / "Versions" / "Current" / "Resources" / "Info.plist", error)) {
        const fs::path current = fs::canonical(root / "Versions" / "Current", error);
        if (error)
            return std::nullopt;
        // Current must name a version inside the framework, never a folder elsewhere.
        const fs::path versions = fs::canonical(root / "Versions", error);
        if (error || current.parent_path() != versions || fs::is_symlink(root / "Versions"))
            throw CodeSigningError("bundle format unrecognized, invalid, or unsuitable (Versions/Current does not "
                                   "name a version of the framework)");
        layout.contents = current.string();
        layout.info_plist = (current / "Resources" / "Info.plist").string();
        layout.kind = "framework bundle";
    } else if (fs::is_regular_file(root / "Resources" / "Info.plist", error)) {
        layout.contents = path;
        layout.info_plist = (root / "Resources" / "Info.plist").string();
        layout.kind = "framework bundle";
    } else {
        return std::nullopt;
    }
    std::vector<std::uint8_t> info;
    try {
        info = read_whole_file(layout.info_plist, 16u << 20);
        const plist::Value parsed = plist::parse(info.data(), info.size());
        const std::string name = parsed.string_at("CFBundleExecutable");
        if (name.empty() || name.find('/') != std::string::npos)
            return std::nullopt;
        layout.executable_relative = layout.kind == "framework bundle" ? name : "MacOS/" + name;
    } catch (const std::exception& e) {
        throw CodeSigningError(std::string("bundle format unrecognized, invalid, or unsuitable (") + e.what() + ")");
    }
    layout.executable = layout.contents + "/" + layout.executable_relative;
    if (!fs::is_regular_file(fs::symlink_status(layout.executable, error)))
        return std::nullopt;
    layout.code_resources = layout.contents + "/_CodeSignature/CodeResources";
    // The folders signing writes into or reads the code from are the bundle's own, never links
    // to elsewhere.
    for (const std::string& folder :
         {layout.contents, layout.contents + "/_CodeSignature", fs::path(layout.executable).parent_path().string()})
        if (fs::is_symlink(fs::symlink_status(folder, error)))
            throw CodeSigningError("bundle format unrecognized, invalid, or unsuitable (" + folder
                                   + " is a symbolic link)");
    return layout;
}

void sign_path(const std::string& path, const SigningSettings& settings)
{
    if (const std::optional<BundleLayout> bundle = bundle_layout(path)) {
        sign_bundle(*bundle, settings, true);
        return;
    }
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error)))
        throw CodeSigningError("bundle format unrecognized, invalid, or unsuitable");
    if (!is_macho_file(path))
        throw CodeSigningError("code object is not a Mach-O file; only Mach-O files and bundles are signed here");
    CodeSigningRequest request = settings.request;
    if (!settings.identifier_given)
        request.identifier = default_identifier(path, settings.identifier_prefix);
    sign_file(path, settings, request);
}

void remove_signature(const std::string& path)
{
    std::string executable = path;
    if (const std::optional<BundleLayout> bundle = bundle_layout(path)) {
        executable = bundle->executable;
        std::error_code error;
        fs::remove_all(fs::path(bundle->code_resources).parent_path(), error);
    }
    if (!is_macho_file(executable))
        throw CodeSigningError("code object is not signed at all");
    const std::vector<std::uint8_t> file = read_whole_file(executable);
    write_in_place(executable, remove_macho_signature(file));
}

// The bundle whose main executable `path` is (App.app for App.app/Contents/MacOS/App), if any:
// a bundle's main executable is verified as its bundle, as a Mac does.
std::optional<BundleLayout> bundle_of_executable(const std::string& path)
{
    const fs::path file = fs::path(path).lexically_normal();
    const fs::path macos = file.parent_path();
    if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents")
        return std::nullopt;
    try {
        std::optional<BundleLayout> bundle = bundle_layout(macos.parent_path().parent_path().string());
        if (bundle && fs::path(bundle->executable).lexically_normal() == file)
            return bundle;
    } catch (const CodeSigningError&) {
    }
    return std::nullopt;
}

PathVerification verify_path(const std::string& path, const signing::TrustStore& trust, bool deep)
{
    PathVerification result;
    result.bundle = bundle_layout(path);
    if (!result.bundle)
        result.bundle = bundle_of_executable(path);
    const std::string executable = result.bundle ? result.bundle->executable : path;
    if (!is_macho_file(executable)) {
        result.macho = false;
        return result;
    }
    VerificationInputs inputs;
    inputs.trust = &trust;
    std::error_code error;
    if (result.bundle) {
        inputs.info_plist = read_whole_file(result.bundle->info_plist, 16u << 20);
        if (fs::is_regular_file(result.bundle->code_resources, error))
            inputs.code_resources = read_whole_file(result.bundle->code_resources, 64u << 20);
    }
    const MappedFile file(executable);
    inputs.read = [&](std::uint64_t offset, std::uint8_t* into, std::size_t size) { file.read(offset, into, size); };
    result.slices = verify_macho(file.view(), inputs);
    if (!result.bundle || !inputs.code_resources)
        return result;
    for (const SliceVerification& slice : result.slices)
        if (slice.verdict != SliceVerdict::valid)
            return result;
    // The seal against the bundle as it is now; nested code by its signature as it is now.
    const BundleLayout& bundle = *result.bundle;
    const NestedLookup nested = [&](const std::string& relative, bool is_folder) -> std::optional<NestedCode> {
        const std::string nested_path = bundle.contents + "/" + relative;
        if (deep && result.nested_failure.empty()) {
            const PathVerification inner = verify_path(nested_path, trust, true);
            if (inner.macho && (!inner.slices.empty() || inner.bundle)) {
                for (const SliceVerification& slice : inner.slices)
                    if (slice.verdict != SliceVerdict::valid) {
                        result.nested_failure = nested_path;
                        result.nested_message = verdict_message(slice.verdict);
                    }
                if (!inner.resource_problems.empty()) {
                    result.nested_failure = nested_path;
                    result.nested_message = verdict_message(SliceVerdict::resources_modified);
                }
            }
        }
        if (is_folder) {
            const std::optional<BundleLayout> inner = bundle_layout(nested_path);
            return inner ? nested_record(inner->executable) : std::nullopt;
        }
        return is_macho_file(nested_path) ? nested_record(nested_path) : std::nullopt;
    };
    const std::vector<SealedEntry> now = seal_resources(bundle.contents, bundle.executable_relative, nested);
    result.resource_problems = seal_differences(*inputs.code_resources, now, bundle.contents + "/");
    return result;
}

} // namespace mactools::codesigning
