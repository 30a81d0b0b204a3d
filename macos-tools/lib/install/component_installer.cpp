#include "component_installer.h"

#include "anonymous_file.h"
#include "bom.h"
#include "bundle_relocation.h"
#include "cpio_extractor.h"
#include "dir_fd_walk.h"
#include "format_error.h"
#include "install_sandbox.h"
#include "install_script_runner.h"
#include "path_parts.h"
#include "payload_bom_check.h"
#include "payload_decoder.h"
#include "posix_file.h"
#include "read_ahead_source.h"
#include "receipts_folder.h"
#include "safe_path.h"
#include "target_receipts.h"

#include <cerrno>
#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

namespace {

// One component on its way into the target: the run it is part of, its PackageInfo and
// the folder it installs into (target + install-location).
struct ComponentInstall {
    const InstallRequest& request;
    const PackageInfo& info;
    std::string destination;
};

// target + install-location, created if missing; it must stay inside the target. Each
// folder is made through the descriptor of the one above it, reached from the target's
// descriptor (links followed only while they stay inside the target), never by a path
// that the target's owner could re-point meanwhile.
std::string prepare_destination(int held_target_fd, const std::string& target_real, const std::string& install_location)
{
    std::string relative = install_location;
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    const std::vector<std::string> parts = safe_components(relative);
    const UniqueFd target_fd
        = held_target_fd >= 0 ? duplicate_fd(held_target_fd, target_real) : open_folder(target_real);
    UniqueFd current = duplicate_fd(target_fd.get(), target_real);
    std::string path = target_real;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        path += (path == "/" ? "" : "/") + parts[i];
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            throw_errno("cannot create the install location", path);
        ResolvedFolder resolved
            = resolve_inside(target_fd.get(), target_real, {parts.begin(), parts.begin() + std::ptrdiff_t(i) + 1});
        if (resolved.result != Resolution::folder)
            throw FormatError("the install location \"" + install_location + "\" leads outside the target");
        current = std::move(resolved.fd);
    }
    return path;
}

Receipt receipt_for(const PackageInfo& info, const InstallRequest& request)
{
    Receipt receipt;
    receipt.identifier = info.identifier;
    receipt.version = info.version;
    receipt.install_prefix = info.install_location;
    while (!receipt.install_prefix.empty() && receipt.install_prefix.front() == '/')
        receipt.install_prefix.erase(0, 1);
    receipt.package_file = last_component(request.package_path);
    receipt.install_time = static_cast<std::int64_t>(std::time(nullptr));
    return receipt;
}

// The component's Bom, inflated into a nameless file in the target (never held whole:
// it is read from there a piece at a time), and its size. One without a payload may leave
// the Bom out: it gets a Bom that lists the install location alone, for its receipt.
struct ComponentBom {
    UniqueFd file;
    std::uint64_t size = 0;
};

ComponentBom component_bom(const FlatPackage& package, const Component& component, const InstallRequest& request)
{
    ComponentBom bom{anonymous_file_at(request.target_fd, request.target_real)};
    if (component.bom) {
        bom.size = package.copy_bom(component, bom.file.get());
        return bom;
    }
    if (component.payload)
        throw FormatError("the package "
                          + (component.folder.empty() ? std::string() : "component \"" + component.folder + "\" ")
                          + "has a payload but no Bom to check it against");
    bom::Entry root;
    root.path = ".";
    root.type = bom::EntryType::Directory;
    root.mode = S_IFDIR | 0755;
    const std::vector<std::uint8_t> bytes = bom::write_bom({root});
    write_all(bom.file.get(), bytes.data(), bytes.size(), request.target_real);
    bom.size = bytes.size();
    return bom;
}

// Relocatable bundles already installed elsewhere on the target are upgraded where they
// are, before the rest of the payload is placed. The receipt keeps the package's own
// paths, as a Mac's does: `pkgutil --files` lists ./Applications/Foo.app even when the
// bundle went to the user's copy, and only the install log says where it went. Placing a
// relocated bundle is not part of the sandbox's journal: an install killed while doing it
// leaves that copy partly upgraded, as a killed upgrade of it in place would.
void relocate_bundles(const ComponentInstall& install, InstallSandbox& sandbox, InstallLog& log)
{
    const PackageInfo& info = install.info;
    const std::string& target_real = install.request.target_real;
    if (info.relocatable_bundles.empty())
        return;
    BundleSearchPlaces places;
    TargetReceipts* receipts = install.request.receipts;
    places.receipts = [receipts] { return receipts->open(false); };
    places.extra_folders = install.request.options.relocation_search_dirs;
    InstalledBundleSearch search(sandbox.target_fd(), target_real, places);
    const auto note = [&log](const std::string& text) { log.line("PackageKit: " + text); };
    const std::vector<BundleRelocation> relocations
        = plan_bundle_relocations(info, sandbox.target_fd(), target_real, sandbox.destination(), search, note);
    if (relocations.empty())
        return;
    const RaisedDescriptorLimit descriptors; // merging and removing hold one or two per folder level
    PlaceOptions options;
    options.set_owners = ::geteuid() == 0;
    options.overwrite_directory_permissions = info.overwrite_permissions;
    const UniqueFd staged = sandbox.open_staged_payload();
    const std::string staged_path = sandbox.staged_payload_path();
    for (const BundleRelocation& relocation : relocations) {
        std::string installed = target_real;
        for (const std::string& part : relocation.installed)
            installed += (installed == "/" ? "" : "/") + part;
        if (!place_relocated_bundle(staged.get(), staged_path, sandbox.target_fd(), target_real, relocation, options)) {
            note("not relocating " + relocation.bundle_id + " (" + relocation.payload_path
                 + "): the payload holds no folder there, or the installed copy at " + installed
                 + " is on another file system");
            continue;
        }
        // Our own wording, after the Installer's "relocated" lines: the identifier, the
        // bundle's path in the payload, and where it went.
        log.line("PackageKit: Relocated bundle " + relocation.bundle_id + " from " + relocation.payload_path + " to "
                 + installed);
    }
}

// Reads what the cpio reader left of a member to its end, where the member's checksums,
// the gzip CRC and length are checked: nothing unpacked from it is used before they hold.
// The package file is the attacker's to rewrite while it is read, so only the bytes that
// went through these checks are trusted, never an earlier reading of them.
void read_to_end(ByteSource& stream)
{
    std::vector<std::uint8_t> buffer(256 * 1024);
    while (stream.read(buffer.data(), buffer.size()) > 0) { }
}

// The scripts' working folders, made in the sandbox's work folder and held open, with
// what the scripts are told of the install.
struct ScriptFolders {
    UniqueFd scripts;
    UniqueFd temp;
    ScriptContext context;
};

// The scripts' working folders below the sandbox, with the Scripts archive unpacked into
// the first and checked to its end before any script runs.
ScriptFolders prepare_scripts(const FlatPackage& package, const Component& component, const ComponentInstall& install,
                              const InstallSandbox& sandbox)
{
    ScriptFolders folders;
    const std::string scripts_path = sandbox.work_path() + "/Scripts";
    const std::string temp_path = sandbox.work_path() + "/tmp";
    if (::mkdirat(sandbox.work_fd(), "Scripts", 0700) != 0 || ::mkdirat(sandbox.work_fd(), "tmp", 0700) != 0)
        throw_errno("cannot create a working folder in", sandbox.work_path());
    folders.scripts = open_folder_at(sandbox.work_fd(), "Scripts", scripts_path);
    folders.temp = open_folder_at(sandbox.work_fd(), "tmp", temp_path);
    ScriptContext& scripts = folders.context;
    scripts.scripts_fd = folders.scripts.get();
    scripts.temp_fd = folders.temp.get();
    scripts.package_path = install.request.package_path;
    scripts.destination = install.destination;
    scripts.target_volume = install.request.target_real;
    scripts.session_id = std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
    scripts.caller_locale = install.request.options.script_locale;
    if (component.scripts) {
        auto member = package.archive().open_member(*component.scripts);
        PayloadDecoder decoded(*member);
        ExtractOptions options;
        extract_cpio_at(decoded, folders.scripts.get(), scripts_path, options);
        read_to_end(decoded);
    }
    return folders;
}

// Runs the script `name` if the component has it; its lines are logged, and printed too
// when verbose. Throws ScriptFailed when it fails.
void run_script(const ScriptContext& scripts, const char* name, const InstallRequest& request, InstallLog& log)
{
    const std::string script = std::string("./") + name;
    const int status = run_install_script(scripts, name, [&](const std::string& line) {
        log.line(script + ": " + line);
        if (request.options.verbose)
            request.print(script + ": " + line);
    });
    if (status != 0) {
        log.line(script + ": exited with status " + std::to_string(status));
        throw ScriptFailed("An error occurred while running scripts from the package \u201c"
                           + last_component(request.package_path) + "\u201d.");
    }
}

// Unpacks the payload into the sandbox, holding it to its Bom, upgrades relocated bundles
// and places the rest into the destination.
void unpack_payload(const FlatPackage& package, const Component& component, const ComponentInstall& install,
                    PayloadBomCheck& bom_check, InstallSandbox& sandbox, InstallLog& log)
{
    auto member = package.archive().open_member(*component.payload);
    // Three stages on their own threads, so that no core waits while another has work:
    // reading the package and checking its digest, inflating, writing the files (here).
    // Nothing else touches the package until the stages have ended.
    std::optional<ReadAheadSource> stored(std::in_place, *member);
    PayloadDecoder decoded(*stored);
    ExtractOptions options;
    options.set_owners = ::geteuid() == 0;
    options.overwrite_directory_permissions = install.info.overwrite_permissions;
    options.on_entry = [&bom_check](const std::string& name, std::uint32_t type) { bom_check.check_entry(name, type); };
    ExtractSummary summary;
    {
        ReadAheadSource inflated(decoded);
        summary = sandbox.extract(inflated, options);
        read_to_end(inflated);
    }
    stored.reset();
    // Nothing is placed unless the payload holds exactly what its Bom lists.
    bom_check.check_complete();
    relocate_bundles(install, sandbox, log);
    sandbox.place();
    log.line("PackageKit: Extracted " + std::to_string(summary.entries) + " items (" + decoded.format_name()
             + " payload) into " + install.destination);
}

} // namespace

void install_component(const FlatPackage& package, const Component& component, const PackageInfo& info,
                       const InstallRequest& request, InstallLog& log)
{
    // Before anything is written: the Bom is parsed (the payload is held to it while it
    // is unpacked) and the receipt staged in the receipts folder, so that a receipt that
    // cannot be written ends the install before it starts, not after the scripts ran. The
    // receipt's Bom is a copy of the very file checked.
    const ComponentBom bom = component_bom(package, component, request);
    PayloadBomCheck bom_check(bom::BomBytes(bom.file.get(), bom.size));
    if (!component.payload)
        bom_check.check_complete();
    PendingReceipt receipt(request.receipts->open(true), receipt_for(info, request),
                           [&bom](int fd, const std::string& path) {
                               copy_file_region(bom.file.get(), 0, bom.size, fd, "the package's Bom", path);
                           });

    const ComponentInstall install{request, info,
                                   prepare_destination(request.target_fd, request.target_real, info.install_location)};
    log.line("PackageKit: Installing " + info.identifier + " " + info.version + " into " + install.destination);

    // Nothing is unpacked from a member whose checksums do not hold.
    if (component.payload)
        package.archive().verify_member(*component.payload);
    if (component.scripts)
        package.archive().verify_member(*component.scripts);

    // Scripts and payload are unpacked below the target's private folder, so that
    // whatever a killed install leaves there is cleaned up by the next run.
    SandboxRequest sandbox_request{request.target_real, install.destination, info.identifier};
    sandbox_request.target_fd = request.target_fd;
    sandbox_request.kill_after_renames = request.options.kill_after_renames;
    InstallSandbox sandbox(sandbox_request);
    const ScriptFolders script_folders = prepare_scripts(package, component, install, sandbox);
    const ScriptContext& scripts = script_folders.context;

    run_script(scripts, "preinstall", request, log);
    if (component.payload)
        unpack_payload(package, component, install, bom_check, sandbox, log);
    run_script(scripts, "postinstall", request, log);

    receipt.commit();
    log.line("PackageKit: Wrote receipt for " + info.identifier + " to " + receipt.folder_path());
    sandbox.complete();
}

} // namespace mactools
