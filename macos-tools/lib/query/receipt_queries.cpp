#include "receipt_queries.h"

#include "bom.h"
#include "posix_file.h"
#include "receipts.h"

#include <re2/re2.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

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

int receipt_info(const std::string& receipts, const std::string& volume, const std::string& id,
                 const QueryOutput& output)
{
    const auto receipt = mactools::load_receipt(receipts, id);
    if (!receipt)
        return no_receipt(id, volume, output);
    output.out(mactools::receipt_info_text(*receipt, volume));
    return 0;
}

int receipt_info_plist(const std::string& receipts, const std::string& volume, const std::string& id,
                       const QueryOutput& output)
{
    const auto receipt = mactools::load_receipt(receipts, id);
    if (!receipt)
        return no_receipt(id, volume, output);
    output.out(mactools::plist::write_xml(mactools::receipt_info_plist(*receipt, volume)));
    return 0;
}

int receipt_files(const std::string& receipts, const std::string& volume, const std::string& id,
                  const QueryOutput& output)
{
    if (!mactools::load_receipt(receipts, id))
        return no_receipt(id, volume, output);
    // The receipt's Bom is read a piece at a time from the file opened, never through a
    // link, and checked whole before its first path is printed.
    const std::string path = mactools::receipt_bom_path(receipts, id);
    const mactools::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() && errno == ELOOP)
        throw mactools::IoError("the receipt \"" + path + "\" is a symbolic link; it is not read through");
    if (!fd.valid())
        mactools::throw_errno("cannot open", path);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        mactools::throw_errno("cannot examine", path);
    if (!S_ISREG(st.st_mode))
        throw mactools::IoError("the receipt \"" + path + "\" is not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxReceiptBom)
        throw mactools::IoError("\"" + path + "\" is larger than " + std::to_string(kMaxReceiptBom) + " bytes");
    const mactools::bom::BomBytes bytes(fd.get(), static_cast<std::uint64_t>(st.st_size));
    constexpr std::size_t kPrintAt = 1 << 16;
    std::string out;
    mactools::ResourceBudget budget;
    mactools::bom::for_each_entry(bytes, budget, [&](const mactools::bom::Entry& entry) {
        if (entry.path == ".")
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

int forget(const std::string& receipts, const std::string& volume, const std::string& id, const QueryOutput& output)
{
    if (!mactools::forget_receipt(receipts, id))
        return no_receipt(id, volume, output);
    output.out("Forgot package '" + id + "' on '" + volume + "'.\n");
    return 0;
}

} // namespace mactools::queries
