// lsbom: lists the paths of bill-of-materials files.
//   lsbom [-s] [-f] [-d] [-l] [-b] [-c] [-m] [-x] [-p FMT] BOM…

#include "bom/bom.h"
#include "resource_budget.h"
#include "tool_cli.h"

#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: lsbom [-s] [-f] [-d] [-l] [-b] [-c] [-m] [-x] [-p FMT] BOM...\n";

int usage_error(const std::string& message)
{
    std::cerr << "lsbom: " << message << '\n' << kUsage;
    return 1;
}

// False if the file cannot be read (missing, unreadable, a directory).
bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) { // a read error, such as EISDIR, surfaces as an exception
        return false;
    }
    return !in.bad();
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version("lsbom", argc, argv))
        return *status;
    using namespace mactools::bom;
    ListingOptions options;
    TypeFilter filter;
    std::vector<std::string> files;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        for (std::size_t k = 1; k < arg.size(); ++k) {
            switch (arg[k]) {
            case 's': options.path_only = true; break;
            case 'f': filter.files = true; break;
            case 'd': filter.directories = true; break;
            case 'l': filter.symlinks = true; break;
            case 'b': filter.block_devices = true; break;
            case 'c': filter.char_devices = true; break;
            case 'm': options.with_mtime = true; break;
            case 'x': options.omit_mode = true; break;
            case 'p':
                if (k + 1 < arg.size()) {
                    options.columns = arg.substr(k + 1);
                } else if (i + 1 < argc) {
                    options.columns = argv[++i];
                } else {
                    return usage_error("-p needs a column list");
                }
                k = arg.size();
                try {
                    check_listing_columns(options.columns);
                } catch (const std::invalid_argument& error) {
                    return usage_error(error.what());
                }
                break;
            default: return usage_error(std::string("unknown option -") + arg[k]);
            }
        }
    }
    if (files.empty()) {
        return usage_error("no BOM file given");
    }

    // One budget for every file listed: the path text printed is bounded in all.
    mactools::ResourceBudget budget;
    for (const std::string& file : files) {
        struct stat st { };
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)
            && static_cast<std::uint64_t>(st.st_size) > budget.limits().bom_member) {
            std::cerr << "lsbom: " << file << ": larger than " << mactools::describe_size(budget.limits().bom_member)
                      << ", more than a BOM file may be\n";
            return 1;
        }
        std::vector<std::uint8_t> bytes;
        if (!read_file(file, bytes)) {
            std::cerr << "Unable to open file: \"" << file << "\"\n";
            return 1;
        }
        if (!has_bom_magic(bytes.data(), bytes.size())) {
            std::cerr << "Not a BOM file: " << file << '\n';
            return 1;
        }
        std::vector<Entry> entries;
        try {
            entries = read_bom(bytes.data(), bytes.size(), budget);
        } catch (const mactools::LimitError& error) {
            std::cerr << "lsbom: " << file << ": " << error.what() << '\n';
            return 1;
        } catch (const mactools::FormatError& error) {
            std::cerr << "Not a BOM file: " << file << " (" << error.what() << ")\n";
            return 1;
        }
        for (const Entry& entry : entries) {
            if (filter.selects(entry)) {
                std::cout << format_listing_line(entry, options) << '\n';
            }
        }
    }
    return std::cout.good() ? 0 : 1;
}
