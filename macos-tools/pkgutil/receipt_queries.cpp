/*
 * Answers questions about installed packages from a receipts folder: which are there, what one
 * receipt says, which files it lists, and forgetting it. Functions that take an identifier turn to
 * no_receipt when it is unknown and return its status 1, while success gives 0. Each answer is put
 * together in full before print is called, so an exception on the way prints no partial list.
 */
#include "commands.h"

#include "bom/bom.h"
#include "posix_file.h"
#include "receipts.h"

#include <cstdio>
#include <optional>
#include <regex>

namespace pkgutil {

namespace {
// Limit passed to read_small_file: 512 << 20 is 536,870,912 bytes.
constexpr std::size_t kMaxReceiptBom = 512u << 20;
}

int no_receipt(const std::string& id, const std::string& volume)
{
    std::fprintf(stderr, "No receipt for '%s' found at '%s'.\n", id.c_str(), volume.c_str());
    return 1;
}

int list_packages(const std::string& receipts, const std::string& pattern)
{
    std::optional<std::regex> filter;
    // An empty pattern leaves the filter unset, which lists every identifier. regex_search matches
    // anywhere, so "foo" finds "com.foo.bar"; a malformed pattern throws std::regex_error before
    // the receipts are read.
    if (!pattern.empty())
        filter.emplace(pattern, std::regex::extended);
    std::string out;
    for (const std::string& id : mactools::list_receipts(receipts))
        if (!filter || std::regex_search(id, *filter))
            out += id + "\n";
    print(out);
    return 0;
}

int receipt_info(const std::string& receipts, const std::string& volume, const std::string& id)
{
    const auto receipt = mactools::load_receipt(receipts, id);
    if (!receipt)
        return no_receipt(id, volume);
    print(mactools::receipt_info_text(*receipt, volume));
    return 0;
}

int receipt_info_plist(const std::string& receipts, const std::string& volume, const std::string& id)
{
    const auto receipt = mactools::load_receipt(receipts, id);
    if (!receipt)
        return no_receipt(id, volume);
    print(mactools::plist::write_xml(mactools::receipt_info_plist(*receipt, volume)));
    return 0;
}

int receipt_files(const std::string& receipts, const std::string& volume, const std::string& id)
{
    // Loaded only to learn whether the receipt exists.
    if (!mactools::load_receipt(receipts, id))
        return no_receipt(id, volume);
    const std::string bytes = mactools::read_small_file(mactools::receipt_bom_path(receipts, id), kMaxReceiptBom);
    std::string out;
    for (const auto& entry : mactools::bom::read_bom(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
        if (entry.path == ".")
            continue;
        // "./usr/bin" becomes "usr/bin"; a path without the prefix stays whole.
        out += entry.path.compare(0, 2, "./") == 0 ? entry.path.substr(2) : entry.path;
        out += '\n';
    }
    print(out);
    return 0;
}

int forget(const std::string& receipts, const std::string& volume, const std::string& id)
{
    if (!mactools::forget_receipt(receipts, id))
        return no_receipt(id, volume);
    print("Forgot package '" + id + "' on '" + volume + "'.\n");
    return 0;
}

} // namespace pkgutil
