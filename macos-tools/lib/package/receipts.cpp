#include "receipts.h"

#include "format_error.h"

namespace mactools {

std::string receipts_dir(const std::string& volume, const std::string& chosen)
{
    if (!chosen.empty())
        return chosen;
    std::string base = volume;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/var/db/receipts";
}

Receipt parse_receipt(const std::string& bytes, const std::string& identifier, const std::string& path)
{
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

std::string receipt_xml(const Receipt& receipt)
{
    plist::Value root = plist::Value::new_dict();
    root.set("InstallDate", plist::Value::date(plist::iso_date(receipt.install_time)));
    root.set("InstallPrefixPath", plist::Value::string(receipt.install_prefix));
    root.set("InstallProcessName", plist::Value::string(receipt.process_name));
    root.set("PackageFileName", plist::Value::string(receipt.package_file));
    root.set("PackageIdentifier", plist::Value::string(receipt.identifier));
    root.set("PackageVersion", plist::Value::string(receipt.version));
    return plist::write_xml(root);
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
        + "\n" + "location: " + receipt.install_prefix + "\n" + "install-time: " + std::to_string(receipt.install_time)
        + "\n";
}

} // namespace mactools
