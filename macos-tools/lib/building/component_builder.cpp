#include "component_builder.h"

#include "bom.h"
#include "bundle_analysis.h"
#include "component_plist.h"
#include "digest.h"
#include "format_error.h"
#include "parallel_deflate.h"
#include "path_parts.h"
#include "payload_filter.h"
#include "payload_writer.h"
#include "plist.h"
#include "posix_file.h"
#include "processors.h"
#include "xar_writer.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace mactools {

namespace {

// A component property list names a few bundles; anything bigger is no such list.
constexpr std::size_t kMaxComponentPlistBytes = 16u << 20;

struct StreamedArchive {
    UniqueFd fd;
    PayloadSummary summary;
};

template <typename Items>
StreamedArchive stream_archive(Items& items, const PayloadOptions& options, const std::string& output_path)
{
    StreamedArchive archive{anonymous_file_beside(output_path), {}};
    FdSink sink(archive.fd.get(), output_path);
    archive.summary = write_payload(items, options, sink);
    return archive;
}

// The Bom of `table` as the package stores it: laid out into one unlinked file beside the
// output, compressed from it into another, so that neither it nor its compressed form is
// held in memory. It is compressed as the payload is, in chunks on `threads` workers joined
// into one zlib stream: the same bytes for any number of workers.
StreamedArchive stream_bom(const bom::EntryTable& table, unsigned threads, const std::string& output_path,
                           xar::DataRef& data)
{
    constexpr int kBomCompressionLevel = 6;
    // A Bom is a few tens of MB at most: chunks smaller than the payload's keep both workers
    // busy to its end, and cost nothing in size on its repetitive records.
    constexpr std::size_t kBomChunkSize = 256 * 1024;
    const UniqueFd raw = anonymous_file_beside(output_path);
    FdSink raw_sink(raw.get(), output_path);
    std::uint64_t size = 0;
    const std::vector<std::uint8_t> header = bom::write_bom(table, [&](const std::uint8_t* bytes, std::size_t length) {
        raw_sink.write(bytes, length);
        size += length;
    });
    if (::lseek(raw.get(), 0, SEEK_SET) != 0)
        throw_errno("cannot write", output_path);
    write_all(raw.get(), header.data(), header.size(), output_path);

    StreamedArchive compressed{anonymous_file_beside(output_path), {}};
    FdSink sink(compressed.fd.get(), output_path);
    DigestSink archived("sha1", &sink);
    CountingSink counted(archived);
    ParallelDeflateSink zlib(counted, DeflateFraming::Zlib, kBomCompressionLevel,
                             threads ? threads : ParallelDeflateSink::default_threads(), kBomChunkSize, "the Bom");
    Digest extracted("sha1");
    FileRangeSource source(raw.get(), 0, size, output_path);
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (std::size_t got; (got = source.read(buffer.data(), buffer.size())) > 0;) {
        extracted.update(buffer.data(), got);
        zlib.write(buffer.data(), got);
    }
    zlib.finish();
    data.length = counted.count();
    data.size = size;
    data.encoding = "application/x-gzip";
    data.archived_style = data.extracted_style = "sha1";
    data.archived_checksum = archived.hex();
    data.extracted_checksum = to_hex(extracted.finish());
    return compressed;
}

std::vector<ComponentSettings> read_component_plist(const std::string& path)
{
    const std::string bytes = read_small_file(path, kMaxComponentPlistBytes);
    return parse_component_plist(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), path);
}

// The version of a package built from one bundle, when none was given.
std::string bundle_version(const BundleInfo& bundle)
{
    if (!bundle.short_version.empty())
        return bundle.short_version;
    return bundle.version.empty() ? "0" : bundle.version;
}

// Hands a status line to whoever listens.
void say(const ComponentOptions& options, const std::string& line)
{
    if (options.status)
        options.status(line);
}

// The component settings to apply to the bundles found: those of --component-plist, else
// pkgbuild's defaults. Every --component given must be one of the bundles found.
std::vector<ComponentSettings> component_settings(const ComponentOptions& options,
                                                  const std::vector<AnalyzedBundle>& bundles)
{
    std::vector<ComponentSettings> components;
    if (!options.component_plist.empty()) {
        say(options, "Reading components from " + options.component_plist);
        components = read_component_plist(options.component_plist);
    } else {
        if (options.component_bundles.empty())
            say(options, "Inferring bundle components from contents of " + options.root);
        components = default_component_settings(bundles);
    }
    for (const std::string& bundle : options.component_bundles) {
        const std::string name = name_of(bundle);
        if (std::none_of(bundles.begin(), bundles.end(),
                         [&](const AnalyzedBundle& found) { return found.info.path == "./" + name; }))
            throw FormatError("\"" + bundle
                              + "\" is not a bundle: it has no Contents/Info.plist naming a CFBundleIdentifier");
    }
    return components;
}

// The bundle of `info` that is the package's one component, if it has exactly one.
const BundleInfo* only_component(const PackageInfo& info, const std::vector<std::string>& component_paths)
{
    if (component_paths.size() != 1)
        return nullptr;
    for (const BundleInfo& bundle : info.bundles)
        if (bundle.path == "./" + component_paths.front())
            return &bundle;
    return nullptr;
}

// The package's identifier and version: as given, else taken from its one component.
// Either one refused throws before anything is written.
void set_identifier_and_version(PackageInfo& info, const ComponentOptions& options,
                                const std::vector<std::string>& component_paths)
{
    const BundleInfo* const component = only_component(info, component_paths);
    info.identifier = options.identifier;
    if (info.identifier.empty()) {
        if (component == nullptr)
            throw FormatError("No package identifier specified and not exactly one component to derive it from.");
        info.identifier = component->id;
    }
    if (options.version)
        info.version = *options.version;
    else if (!options.component_bundles.empty() && component != nullptr)
        info.version = bundle_version(*component);
    // The identifier names the receipt an install leaves: refused before anything is written.
    check_identifier(info.identifier);
    check_version(info.version);
}

// The Scripts archive of the --scripts folder, if one was given; notes in `info` which
// top-level scripts it holds. Scripts are always owned by root.
std::optional<StreamedArchive> stream_scripts(const ComponentOptions& options, const PayloadOptions& payload_options,
                                              const std::string& output_path, PackageInfo& info)
{
    if (options.scripts_dir.empty())
        return std::nullopt;
    const std::vector<TreeItem> script_items = scan_tree(options.scripts_dir);
    for (const TreeItem& item : script_items) {
        if (item.relative == "./preinstall") {
            info.has_preinstall = true;
            say(options, "Adding top-level preinstall script");
        } else if (item.relative == "./postinstall") {
            info.has_postinstall = true;
            say(options, "Adding top-level postinstall script");
        }
    }
    PayloadOptions script_options = payload_options;
    script_options.root_ownership = true;
    return stream_archive(script_items, script_options, output_path);
}

// A member copied from an archive streamed to a temporary file.
xar::MemberSource streamed_member(const char* name, const StreamedArchive& archive, const std::string& file_path)
{
    xar::MemberSource member;
    member.name = name;
    member.fd = archive.fd.get();
    member.file_path = file_path;
    member.file_length = archive.summary.compressed_size;
    member.file_sha1 = archive.summary.compressed_sha1;
    return member;
}

// A member compressed from bytes in memory.
xar::MemberSource compressed_member(const char* name, std::vector<std::uint8_t> bytes)
{
    xar::MemberSource member;
    member.name = name;
    member.compress = true;
    member.bytes = std::move(bytes);
    return member;
}

// The package's members in the order they are written: Bom, Payload, Scripts if any,
// PackageInfo.
std::vector<xar::MemberSource> package_members(const std::optional<StreamedArchive>& bom, const xar::DataRef& bom_data,
                                               const std::optional<StreamedArchive>& payload,
                                               const std::optional<StreamedArchive>& scripts,
                                               const std::string& info_xml, const std::string& output_path)
{
    std::vector<xar::MemberSource> members;
    if (payload) {
        xar::MemberSource bom_member;
        bom_member.name = "Bom";
        bom_member.fd = bom->fd.get();
        bom_member.file_path = output_path + " (Bom)";
        bom_member.stored = bom_data;
        members.push_back(std::move(bom_member));
        members.push_back(streamed_member("Payload", *payload, output_path + " (payload)"));
    }
    if (scripts)
        members.push_back(streamed_member("Scripts", *scripts, output_path + " (scripts)"));
    members.push_back(compressed_member("PackageInfo", std::vector<std::uint8_t>(info_xml.begin(), info_xml.end())));
    return members;
}

// The items of the payload: the --component bundles side by side, or the root less what
// the filters leave out; none for --nopayload.
TreeListing payload_items(const ComponentOptions& options)
{
    if (options.no_payload)
        return TreeListing();
    if (!options.component_bundles.empty())
        return scan_component_bundles(options.component_bundles);
    const PayloadFilter filter(options.filters.value_or(PayloadFilter::default_expressions()));
    TreeScanOptions scan;
    scan.excluded_names.clear(); // the filters say what is left out
    scan.excluded_path = [&filter](const std::string& relative) { return filter.excludes(relative); };
    // The filter may be asked from several threads. A few are enough: past them the kernel's
    // lookups are what waits, and each thread's malloc arena keeps what it freed.
    scan.threads = std::min(usable_processors(), 4u);
    return list_tree(options.root, scan);
}

} // namespace

TreeListing scan_component_bundles(const std::vector<std::string>& bundles)
{
    std::vector<std::pair<std::string, std::string>> named; // name at the payload root, path given
    for (const std::string& bundle : bundles) {
        const std::string name = name_of(bundle);
        if (name.empty() || name == "." || name == ".." || name == "/")
            throw FormatError("\"" + bundle + "\" does not name a bundle folder");
        named.emplace_back(name, bundle);
    }
    std::sort(named.begin(), named.end());
    for (std::size_t i = 1; i < named.size(); ++i)
        if (named[i].first == named[i - 1].first)
            throw FormatError("two components are named \"" + named[i].first + "\" (\"" + named[i - 1].second
                              + "\" and \"" + named[i].second + "\"); a payload root holds only one");
    TreeListing items;
    items.add(TreeListing::kNoParent, ".", {}, {});
    for (const auto& [name, path] : named)
        list_tree_into(items, 0, name, path);
    // The root made up for the bundles: the first one's folder, owner and times.
    struct stat root { };
    if (items.size() > 1)
        root = items.stat_of(1);
    root.st_mode = S_IFDIR | 0755;
    items.set_stat(0, root);
    items.set_absolute(0, named.empty() ? std::string() : items.absolute_path(1));
    return items;
}

void write_analyzed_component_plist(const std::string& root, const std::string& plist_path,
                                    const std::function<void(const std::string&)>& status)
{
    const auto say = [&](const std::string& line) {
        if (status)
            status(line);
    };
    say("Inferring bundle components from contents of " + root);
    const std::vector<AnalyzedBundle> bundles
        = analyze_bundles(list_tree(root), [&](const std::string& warning) { say("warning: " + warning); });
    const std::string text = write_component_plist(default_component_settings(bundles));
    say("Writing new component property list to " + plist_path);
    AtomicOutputFile out(plist_path, 0644);
    write_all(out.fd(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), plist_path);
    out.commit();
}

PackageInfo build_component_package(const ComponentOptions& options, const std::string& output_path)
{
    PayloadOptions payload_options;
    payload_options.root_ownership = options.root_ownership;
    payload_options.recommended_for_uid = options.recommended_for_uid;
    payload_options.clamp_mtime = options.source_date_epoch;
    payload_options.threads = options.threads;
    PayloadOptions scripts_options = payload_options;
    payload_options.codec = options.payload_codec;

    TreeListing items = payload_items(options);
    const std::vector<AnalyzedBundle> bundles
        = analyze_bundles(items, [&](const std::string& warning) { say(options, "warning: " + warning); });
    const std::vector<ComponentSettings> components
        = options.no_payload ? std::vector<ComponentSettings>() : component_settings(options, bundles);

    PackageInfo info;
    info.install_location = options.install_location;
    info.generator_version = options.generator_version;
    info.minimum_system_version = options.min_os_version;
    info.postinstall_action = options.postinstall_action;
    info.has_payload = !options.no_payload;
    const std::vector<std::string> component_paths
        = apply_component_settings(info, bundles, components, options.component_plist);
    for (const std::string& path : component_paths)
        say(options, "Adding component at " + path);
    set_identifier_and_version(info, options, component_paths);

    const std::optional<StreamedArchive> scripts = stream_scripts(options, scripts_options, output_path, info);
    std::optional<StreamedArchive> payload, bom;
    xar::DataRef bom_data;
    if (!options.no_payload) {
        payload = stream_archive(items, payload_options, output_path); // uses the listing up
        // A payload of --component bundles has a "." made up for it, which a Mac's pkgbuild
        // does not count (a package of one bundle with 8 entries says numberOfFiles="7").
        const bool made_up_root = !options.component_bundles.empty() && payload->summary.entry_count > 0;
        info.number_of_files = payload->summary.entry_count - (made_up_root ? 1 : 0);
        info.install_kbytes = (payload->summary.regular_file_bytes + 1023) / 1024;
        bom = stream_bom(payload->summary.bom_entries, options.threads, output_path, bom_data);
        payload->summary.bom_entries.clear();
    }
    const std::string info_xml = write_package_info(info);
    const std::vector<xar::MemberSource> members
        = package_members(bom, bom_data, payload, scripts, info_xml, output_path);

    const std::int64_t created
        = options.source_date_epoch ? *options.source_date_epoch : static_cast<std::int64_t>(std::time(nullptr));
    AtomicOutputFile out(output_path, 0644);
    xar::write_archive(out.fd(), output_path, xar::format_creation_time(created), members);
    out.commit();
    return info;
}

} // namespace mactools
