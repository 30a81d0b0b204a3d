#include "receipt_queries.h"

#include "bom.h"
#include "plist.h"
#include "posix_file.h"
#include "receipts_folder.h"

#include <re2/re2.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mactools::queries {

namespace {

constexpr std::size_t kMaxReceiptBom = 512u << 20;

// A --pkgs=REGEXP pattern: POSIX extended syntax (`com\.example\..*`, `^org\.`, `a|b`,
// brackets and classes), matched anywhere in the identifier. RE2 runs in time linear
// in the identifier whatever the pattern, so a pattern such as `(.*)*Q` cannot make the
// listing hang; a pattern too large for its memory cap fails to compile (ok() is false).
std::unique_ptr<re2::RE2> compile_pattern(const std::string& pattern)
{
    re2::RE2::Options options;
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_one_line(true); // ^ and $ anchor at the ends of the identifier only
    options.set_log_errors(false);
    return std::make_unique<re2::RE2>(pattern, options);
}

} // namespace

int no_receipt(const std::string& id, const std::string& volume, const QueryOutput& output)
{
    output.err("No receipt for '" + id + "' found at '" + volume + "'.\n");
    return 1;
}

int list_packages(const std::string& receipts, const std::string& pattern, const QueryOutput& output)
{
    std::unique_ptr<re2::RE2> filter;
    if (!pattern.empty()) {
        filter = compile_pattern(pattern);
        if (!filter->ok()) {
            output.err("pkgutil: bad regular expression \"" + pattern + "\": " + filter->error() + "\n");
            return 1;
        }
    }
    std::string out;
    for (const std::string& id : mactools::list_receipts(receipts))
        if (!filter || re2::RE2::PartialMatch(id, *filter))
            out += id + "\n";
    output.out(out);
    return 0;
}

int list_packages_plist(const std::string& receipts, const QueryOutput& output)
{
    mactools::plist::Value ids;
    ids.kind = mactools::plist::Value::Kind::Array;
    for (const std::string& id : mactools::list_receipts(receipts))
        ids.array.push_back(mactools::plist::Value::string(id));
    output.out(mactools::plist::write_xml(ids));
    return 0;
}

namespace {

// Whether `id` is an identifier with a receipt; a pattern is no identifier.
bool names_a_receipt(const std::string& receipts, const std::string& id)
{
    try {
        return mactools::load_receipt(receipts, id).has_value();
    } catch (const mactools::FormatError&) {
        return false;
    }
}

// The identifiers a PKGID operand names: itself when it has a receipt, else (--regexp)
// those it matches. None: "No receipt" has been written; a pattern that does not compile
// is reported too. Returns the exit status of a failure, or nullopt.
std::optional<int> matched_ids(const std::string& receipts, const std::string& volume, const PackageIdOperand& operand,
                               const QueryOutput& output, std::vector<std::string>& ids)
{
    if (!operand.regexp || names_a_receipt(receipts, operand.id)) {
        ids = {operand.id};
        return std::nullopt;
    }
    const std::unique_ptr<re2::RE2> pattern = compile_pattern(operand.id);
    if (!pattern->ok()) {
        output.err("pkgutil: bad regular expression \"" + operand.id + "\": " + pattern->error() + "\n");
        return 1;
    }
    for (const std::string& id : mactools::list_receipts(receipts))
        if (re2::RE2::PartialMatch(id, *pattern))
            ids.push_back(id);
    if (ids.empty())
        return no_receipt(operand.id, volume, output);
    return std::nullopt;
}

bool listed(const mactools::bom::Entry& entry, const FilesFilter& filter)
{
    const bool folder = entry.type == mactools::bom::EntryType::Directory;
    if (filter.only_files && filter.only_dirs)
        return true;
    return filter.only_files ? !folder : (filter.only_dirs ? folder : true);
}

// What to make of a receipt without a Bom: an error (--files), or a receipt that lists
// nothing (--file-info, which reads every receipt).
enum class MissingBom { is_an_error, lists_nothing };

// Hands each entry of the Bom of the receipt `id` in `folder` to `visit`. The Bom is read a
// piece at a time from the file opened, and checked whole before its first entry is handed on.
void for_each_receipt_entry(const mactools::ReceiptsFolder& folder, const std::string& receipts, const std::string& id,
                            MissingBom missing, mactools::ResourceBudget& budget,
                            const std::function<void(const mactools::bom::Entry&)>& visit)
{
    const auto bom = mactools::open_receipt_bom(folder, id);
    if (!bom && missing == MissingBom::lists_nothing)
        return;
    if (!bom)
        throw mactools::IoError("the receipt of " + id + " has no Bom (" + mactools::receipt_bom_path(receipts, id)
                                + ")");
    if (bom->second > kMaxReceiptBom)
        throw mactools::IoError("\"" + mactools::receipt_bom_path(receipts, id) + "\" is larger than "
                                + std::to_string(kMaxReceiptBom) + " bytes");
    const mactools::bom::BomBytes bytes(bom->first.get(), bom->second);
    mactools::bom::for_each_entry(bytes, budget, [&](mactools::bom::Entry& entry) { visit(entry); });
}

int one_receipt_files(const std::string& receipts, const std::string& volume, const std::string& id,
                      const FilesFilter& filter, const QueryOutput& output)
{
    mactools::check_identifier(id);
    const mactools::ReceiptsFolder folder = mactools::open_receipts_folder_at(receipts, false);
    if (!mactools::load_receipt(folder, id))
        return no_receipt(id, volume, output);
    constexpr std::size_t kPrintAt = 1 << 16;
    std::string out;
    mactools::ResourceBudget budget;
    for_each_receipt_entry(folder, receipts, id, MissingBom::is_an_error, budget,
                           [&](const mactools::bom::Entry& entry) {
                               if (entry.path == "." || !listed(entry, filter))
                                   return;
                               out.append(entry.path, entry.path.compare(0, 2, "./") == 0 ? 2 : 0);
                               out += '\n';
                               if (out.size() >= kPrintAt) {
                                   output.out(out);
                                   out.clear();
                               }
                           });
    output.out(out);
    return 0;
}

// The path a receipt installed at `path` of the volume ("/opt/bin/tool") is listed under in
// its Bom ("./bin/tool" for the install location "opt"); nothing when it lies outside.
std::optional<std::string> bom_path_of(const std::string& path, const std::string& install_prefix)
{
    std::string relative = path;
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    while (relative.size() > 1 && relative.back() == '/')
        relative.pop_back();
    if (!install_prefix.empty()) {
        if (relative == install_prefix)
            return std::string(".");
        if (relative.compare(0, install_prefix.size() + 1, install_prefix + "/") != 0)
            return std::nullopt;
        relative.erase(0, install_prefix.size() + 1);
    }
    return relative.empty() ? std::string(".") : "./" + relative;
}

std::string octal(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

} // namespace

int file_info(const std::string& receipts, const std::string& volume, const std::string& path,
              const QueryOutput& output)
{
    std::string out = "volume: " + volume + "\npath: " + path + "\n";
    const mactools::ReceiptsFolder folder = mactools::open_receipts_folder_at(receipts, false);
    mactools::ResourceBudget budget;
    for (const std::string& id : mactools::list_receipts(receipts)) {
        const auto receipt = mactools::load_receipt(folder, id);
        if (!receipt)
            continue;
        const std::optional<std::string> listed_as = bom_path_of(path, receipt->install_prefix);
        if (!listed_as)
            continue;
        std::optional<mactools::bom::Entry> found;
        for_each_receipt_entry(folder, receipts, id, MissingBom::lists_nothing, budget,
                               [&](const mactools::bom::Entry& entry) {
                                   if (!found && entry.path == *listed_as)
                                       found = entry;
                               });
        if (!found)
            continue;
        out += "\npkgid: " + id + "\npkg-version: " + receipt->version
            + "\ninstall-time: " + std::to_string(receipt->install_time) + "\nuid: " + std::to_string(found->uid)
            + "\ngid: " + std::to_string(found->gid) + "\nmode: " + octal(found->mode & 07777u) + "\n";
    }
    output.out(out);
    return 0;
}

namespace {

// Writes what `describe` makes of each receipt the operand names; the exit status.
int describe_receipts(const std::string& receipts, const std::string& volume, const PackageIdOperand& operand,
                      const QueryOutput& output, const std::function<std::string(const mactools::Receipt&)>& describe)
{
    std::vector<std::string> ids;
    if (const auto failed = matched_ids(receipts, volume, operand, output, ids))
        return *failed;
    for (const std::string& id : ids) {
        const auto receipt = mactools::load_receipt(receipts, id);
        if (!receipt)
            return no_receipt(id, volume, output);
        output.out(describe(*receipt));
    }
    return 0;
}

} // namespace

int receipt_info(const std::string& receipts, const std::string& volume, const PackageIdOperand& operand,
                 const QueryOutput& output)
{
    return describe_receipts(receipts, volume, operand, output, [&volume](const mactools::Receipt& receipt) {
        return mactools::receipt_info_text(receipt, volume);
    });
}

int receipt_info_plist(const std::string& receipts, const std::string& volume, const PackageIdOperand& operand,
                       const QueryOutput& output)
{
    return describe_receipts(receipts, volume, operand, output, [&volume](const mactools::Receipt& receipt) {
        return mactools::plist::write_xml(mactools::receipt_info_plist(receipt, volume));
    });
}

int receipt_files(const std::string& receipts, const std::string& volume, const PackageIdOperand& operand,
                  const FilesFilter& filter, const QueryOutput& output)
{
    std::vector<std::string> ids;
    if (const auto failed = matched_ids(receipts, volume, operand, output, ids))
        return *failed;
    for (const std::string& id : ids)
        if (const int status = one_receipt_files(receipts, volume, id, filter, output); status != 0)
            return status;
    return 0;
}

int forget(const std::string& receipts, const std::string& volume, const std::string& id, const QueryOutput& output)
{
    if (!mactools::forget_receipt(receipts, id))
        return no_receipt(id, volume, output);
    output.out("Forgot package '" + id + "' on '" + volume + "'.\n");
    return 0;
}

namespace commands {

int list_packages(const Query& query, const QueryOutput& output)
{
    const std::string pattern = query.operands.empty() ? std::string() : query.operands.front();
    return queries::list_packages(query.receipts, pattern, output);
}

int list_packages_plist(const Query& query, const QueryOutput& output)
{
    return queries::list_packages_plist(query.receipts, output);
}

int files(const Query& query, const QueryOutput& output)
{
    return receipt_files(query.receipts, query.volume, {query.operands.at(0), query.regexp},
                         {query.only_files, query.only_dirs}, output);
}

int forget(const Query& query, const QueryOutput& output)
{
    return queries::forget(query.receipts, query.volume, query.operands.at(0), output);
}

int file_info(const Query& query, const QueryOutput& output)
{
    return queries::file_info(query.receipts, query.volume, query.operands.at(0), output);
}

} // namespace commands

} // namespace mactools::queries
