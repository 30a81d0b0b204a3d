#include "component_builder.h"

#include "bom/bom.h"
#include "format_error.h"
#include "payload_writer.h"
#include "plist.h"
#include "posix_file.h"
#include "xar_writer.h"

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace mactools {

namespace {

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An unlinked temporary file in the output's directory: it vanishes with the
// process whatever happens, and sits on the output's file system for a cheap copy.
UniqueFd anonymous_file_beside(const std::string& output_path)
{
    const auto slash = output_path.rfind('/');
    std::string pattern
        = (slash == std::string::npos ? std::string("./") : output_path.substr(0, slash + 1)) + ".pkgbuild-part.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        throw_errno("cannot create a temporary file for", output_path);
    ::unlink(buffer.data());
    return UniqueFd(fd);
}

struct StreamedArchive {
    UniqueFd fd;
    PayloadSummary summary;
};

StreamedArchive stream_archive(const std::vector<TreeItem>& items, const PayloadOptions& options,
                               const std::string& output_path)
{
    StreamedArchive archive{anonymous_file_beside(output_path), {}};
    FdSink sink(archive.fd.get(), output_path);
    archive.summary = write_payload(items, options, sink);
    return archive;
}

std::string bundle_string(const plist::Value& info, const char* key)
{
    return info.string_at(key);
}

} // namespace

std::vector<BundleInfo> find_bundles(const std::vector<TreeItem>& items,
                                     const std::function<void(const std::string&)>& warn)
{
    std::vector<BundleInfo> bundles;
    std::string inside; // the bundle currently being skipped over, with a trailing "/"
    for (const TreeItem& item : items) {
        if (!inside.empty() && item.relative.compare(0, inside.size(), inside) == 0)
            continue;
        inside.clear();
        if (!S_ISDIR(item.st.st_mode) || !ends_with(item.relative, ".app") || item.relative == ".")
            continue;
        inside = item.relative + "/";
        BundleInfo bundle;
        bundle.path = item.relative;
        const std::string plist_path = item.absolute + "/Contents/Info.plist";
        if (::access(plist_path.c_str(), F_OK) == 0) {
            try {
                const std::string bytes = read_small_file(plist_path, 16u << 20);
                const plist::Value info
                    = plist::parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                bundle.id = bundle_string(info, "CFBundleIdentifier");
                bundle.short_version = bundle_string(info, "CFBundleShortVersionString");
                bundle.version = bundle_string(info, "CFBundleVersion");
            } catch (const std::exception& error) {
                if (warn)
                    warn("cannot read \"" + plist_path + "\": " + error.what());
            }
        }
        bundles.push_back(bundle);
    }
    return bundles;
}

void build_component_package(const ComponentOptions& options, const std::string& output_path)
{
    // The identifier names the receipt an install leaves: refused before anything is written.
    check_identifier(options.identifier);
    check_version(options.version);
    auto say = [&](const std::string& line) {
        if (options.status)
            options.status(line);
    };
    PayloadOptions payload_options;
    payload_options.root_ownership = options.root_ownership;
    payload_options.clamp_mtime = options.source_date_epoch;
    payload_options.threads = options.threads;

    const std::vector<TreeItem> items = scan_tree(options.root);
    say("Inferring bundle components from contents of " + options.root);
    PackageInfo info;
    info.identifier = options.identifier;
    info.version = options.version;
    info.install_location = options.install_location;
    info.generator_version = options.generator_version;
    info.bundles = find_bundles(items, [&](const std::string& warning) { say("warning: " + warning); });
    for (const BundleInfo& bundle : info.bundles) {
        say("Adding component at " + bundle.path.substr(2));
        if (bundle.id.empty())
            continue;
        info.version_checked.push_back(bundle.id);
        info.upgrade_bundles.push_back(bundle.id);
        info.strict_identifiers.push_back(bundle.id);
    }

    std::optional<StreamedArchive> scripts;
    if (!options.scripts_dir.empty()) {
        const std::vector<TreeItem> script_items = scan_tree(options.scripts_dir);
        for (const TreeItem& item : script_items) {
            if (item.relative == "./preinstall") {
                info.has_preinstall = true;
                say("Adding top-level preinstall script");
            } else if (item.relative == "./postinstall") {
                info.has_postinstall = true;
                say("Adding top-level postinstall script");
            }
        }
        PayloadOptions script_options = payload_options;
        script_options.root_ownership = true;
        scripts = stream_archive(script_items, script_options, output_path);
    }

    StreamedArchive payload = stream_archive(items, payload_options, output_path);
    info.number_of_files = payload.summary.entry_count;
    info.install_kbytes = (payload.summary.regular_file_bytes + 1023) / 1024;

    const std::vector<std::uint8_t> bom_bytes = bom::write_bom(payload.summary.bom_entries);
    payload.summary.bom_entries.clear();
    payload.summary.bom_entries.shrink_to_fit();
    const std::string info_xml = write_package_info(info);

    std::vector<xar::MemberSource> members;
    xar::MemberSource bom_member;
    bom_member.name = "Bom";
    bom_member.compress = true;
    bom_member.bytes = bom_bytes;
    members.push_back(std::move(bom_member));
    xar::MemberSource payload_member;
    payload_member.name = "Payload";
    payload_member.fd = payload.fd.get();
    payload_member.file_path = output_path + " (payload)";
    payload_member.file_length = payload.summary.compressed_size;
    payload_member.file_sha1 = payload.summary.compressed_sha1;
    members.push_back(payload_member);
    if (scripts) {
        xar::MemberSource scripts_member;
        scripts_member.name = "Scripts";
        scripts_member.fd = scripts->fd.get();
        scripts_member.file_path = output_path + " (scripts)";
        scripts_member.file_length = scripts->summary.compressed_size;
        scripts_member.file_sha1 = scripts->summary.compressed_sha1;
        members.push_back(scripts_member);
    }
    xar::MemberSource info_member;
    info_member.name = "PackageInfo";
    info_member.compress = true;
    info_member.bytes.assign(info_xml.begin(), info_xml.end());
    members.push_back(std::move(info_member));

    const std::int64_t created
        = options.source_date_epoch ? *options.source_date_epoch : static_cast<std::int64_t>(std::time(nullptr));
    AtomicOutputFile out(output_path, 0644);
    xar::write_archive(out.fd(), output_path, xar::format_creation_time(created), members);
    out.commit();
}

} // namespace mactools
