#include "receipts.h"

#include "format_error.h"
#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

namespace {
constexpr std::size_t kMaxReceiptPlist = 16u << 20;
const std::string kPlistSuffix = ".plist";

void write_atomically(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    AtomicOutputFile out(path, 0644);
    write_all(out.fd(), data, size, path);
    out.commit();
}

void make_directories(const std::string& path)
{
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            throw_errno("cannot create the folder", partial);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}
} // namespace

std::string receipts_dir(const std::string& volume)
{
    const char* overridden = std::getenv("CRATEMOOR_RECEIPTS_DIR");
    if (overridden && *overridden)
        return overridden;
    std::string base = volume;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/var/db/receipts";
}

void check_identifier(const std::string& identifier)
{
    if (identifier.empty() || identifier == "." || identifier == ".."
        || identifier.find('/') != std::string::npos || identifier.find('\0') != std::string::npos)
        throw FormatError("\"" + identifier + "\" is not a valid package identifier");
}

std::string receipt_plist_path(const std::string& dir, const std::string& identifier)
{
    check_identifier(identifier);
    return dir + "/" + identifier + ".plist";
}

std::string receipt_bom_path(const std::string& dir, const std::string& identifier)
{
    check_identifier(identifier);
    return dir + "/" + identifier + ".bom";
}

std::optional<Receipt> load_receipt(const std::string& dir, const std::string& identifier)
{
    const std::string path = receipt_plist_path(dir, identifier);
    if (::access(path.c_str(), F_OK) != 0)
        return std::nullopt;
    const std::string bytes = read_small_file(path, kMaxReceiptPlist);
    const plist::Value root = plist::parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (root.kind != plist::Value::Kind::Dict)
        throw FormatError("receipt \"" + path + "\" is not a dictionary");
    Receipt receipt;
    receipt.identifier = root.string_at("PackageIdentifier", identifier);
    receipt.version = root.string_at("PackageVersion");
    receipt.install_prefix = root.string_at("InstallPrefixPath");
    if (receipt.install_prefix == "/")
        receipt.install_prefix.clear();
    receipt.package_file = root.string_at("PackageFileName");
    receipt.process_name = root.string_at("InstallProcessName");
    if (const plist::Value* date = root.get("InstallDate")) {
        if (date->kind == plist::Value::Kind::Date)
            receipt.install_time = plist::parse_iso_date(date->text);
        else if (date->kind == plist::Value::Kind::Integer)
            receipt.install_time = date->integer;
    }
    return receipt;
}

void write_receipt(const std::string& dir, const Receipt& receipt, const std::vector<std::uint8_t>& bom)
{
    make_directories(dir);
    plist::Value root = plist::Value::new_dict();
    root.set("InstallDate", plist::Value::date(plist::iso_date(receipt.install_time)));
    root.set("InstallPrefixPath", plist::Value::string(receipt.install_prefix));
    root.set("InstallProcessName", plist::Value::string(receipt.process_name));
    root.set("PackageFileName", plist::Value::string(receipt.package_file));
    root.set("PackageIdentifier", plist::Value::string(receipt.identifier));
    root.set("PackageVersion", plist::Value::string(receipt.version));
    const std::string xml = plist::write_xml(root);
    write_atomically(receipt_bom_path(dir, receipt.identifier), bom.data(), bom.size());
    write_atomically(receipt_plist_path(dir, receipt.identifier), reinterpret_cast<const std::uint8_t*>(xml.data()),
                     xml.size());
}

std::vector<std::string> list_receipts(const std::string& dir)
{
    std::vector<std::string> ids;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        if (errno == ENOENT)
            return ids;
        throw_errno("cannot read the receipts folder", dir);
    }
    while (const dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name.size() > kPlistSuffix.size() && name.compare(name.size() - kPlistSuffix.size(), kPlistSuffix.size(), kPlistSuffix) == 0
            && name[0] != '.')
            ids.push_back(name.substr(0, name.size() - kPlistSuffix.size()));
    }
    ::closedir(handle);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool forget_receipt(const std::string& dir, const std::string& identifier)
{
    const std::string plist_path = receipt_plist_path(dir, identifier);
    if (::access(plist_path.c_str(), F_OK) != 0)
        return false;
    if (::unlink(plist_path.c_str()) != 0)
        throw_errno("cannot remove", plist_path);
    const std::string bom_path = receipt_bom_path(dir, identifier);
    if (::unlink(bom_path.c_str()) != 0 && errno != ENOENT)
        throw_errno("cannot remove", bom_path);
    return true;
}

plist::Value receipt_info_plist(const Receipt& receipt, const std::string& volume)
{
    plist::Value root = plist::Value::new_dict();
    root.set("install-location", plist::Value::string(receipt.install_prefix));
    root.set("install-time", plist::Value::integer_value(receipt.install_time));
    root.set("pkg-version", plist::Value::string(receipt.version));
    root.set("pkgid", plist::Value::string(receipt.identifier));
    root.set("receipt-plist-version", plist::Value::real_value(1));
    root.set("volume", plist::Value::string(volume));
    return root;
}

std::string receipt_info_text(const Receipt& receipt, const std::string& volume)
{
    return "package-id: " + receipt.identifier + "\n" + "version: " + receipt.version + "\n" + "volume: " + volume
           + "\n" + "location: " + receipt.install_prefix + "\n" + "install-time: "
           + std::to_string(receipt.install_time) + "\n";
}

} // namespace mactools
