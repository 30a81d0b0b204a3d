#include "query_command.h"

#include "package_queries.h"
#include "receipt_queries.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace mactools::queries {

namespace {

bool is_regular_file(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A package-or-identifier operand that holds a "/" names a file: when no package file is
// there, that is the answer, rather than a look-up of an identifier no package can have.
bool names_package_file(const std::string& operand)
{
    if (is_regular_file(operand))
        return true;
    if (operand.find('/') == std::string::npos)
        return false;
    struct stat st { };
    if (::stat(operand.c_str(), &st) != 0)
        throw std::runtime_error(std::strerror(errno));
    throw std::runtime_error("not a package file");
}

int dispatch(const Query& query, const QueryOutput& output)
{
    const std::string& volume = query.volume;
    const std::string& receipts = query.receipts;
    const std::vector<std::string>& operands = query.operands;
    switch (query.command) {
    case Command::list_packages:
        return list_packages(receipts, operands.empty() ? std::string() : operands.front(), output);
    case Command::list_packages_plist: return list_packages_plist(receipts, output);
    case Command::payload_files: return payload_files(operands.at(0), query.temp_folder, output);
    case Command::bom: return extract_bom(operands.at(0), query.temp_folder, output);
    case Command::package_info:
        return names_package_file(operands.at(0)) ? package_info(operands[0], output)
                                                  : receipt_info(receipts, volume, {operands[0], query.regexp}, output);
    case Command::package_info_plist:
        return names_package_file(operands.at(0))
            ? package_info_plist(operands[0], output)
            : receipt_info_plist(receipts, volume, {operands[0], query.regexp}, output);
    case Command::files:
        return receipt_files(receipts, volume, {operands.at(0), query.regexp}, {query.only_files, query.only_dirs},
                             output);
    case Command::forget: return forget(receipts, volume, operands.at(0), output);
    case Command::file_info: return file_info(receipts, volume, operands.at(0), output);
    case Command::expand: return expand(operands.at(0), operands.at(1), ExpandDepth::scripts);
    case Command::expand_full: return expand(operands.at(0), operands.at(1), ExpandDepth::payloads_too);
    }
    throw std::logic_error("unknown command");
}

} // namespace

int run_query(const Query& query, const QueryOutput& output)
{
    try {
        return dispatch(query, output);
    } catch (const std::exception& e) {
        const std::string subject = query.operands.empty() ? std::string() : query.operands.front();
        output.err("Error: cannot read \"" + subject + "\": " + e.what() + "\n");
        return 1;
    }
}

} // namespace mactools::queries
