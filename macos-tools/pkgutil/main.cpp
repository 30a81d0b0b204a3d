// pkgutil: queries flat packages and the receipts of installed packages.
#include "commands.h"
#include "format_error.h"
#include "posix_file.h"
#include "receipts.h"

#include <cstdio>
#include <sys/stat.h>
#include <regex>
#include <string>
#include <vector>

namespace pkgutil {

void print(const std::string& text)
{
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw mactools::IoError("cannot write to standard output");
    if (std::fflush(stdout) != 0)
        throw mactools::IoError("cannot write to standard output");
}

} // namespace pkgutil

namespace {

int usage()
{
    std::fprintf(stderr,
                 "Usage: pkgutil [options] [commands]\n"
                 "Options:\n"
                 "  --volume PATH          receipts of the volume at PATH (default /)\n"
                 "Receipt commands:\n"
                 "  --pkgs, --packages     list the identifiers of installed packages\n"
                 "  --pkgs=REGEXP          only those matching REGEXP\n"
                 "  --pkg-info PKGID       describe an installed package (or a package file)\n"
                 "  --pkg-info-plist PKGID the same as a property list\n"
                 "  --files PKGID          list the files an installed package left\n"
                 "  --forget PKGID         delete the receipt of a package\n"
                 "File commands:\n"
                 "  --payload-files PATH   list the paths a package would install\n"
                 "  --bom PATH             extract the bills of materials to temporary files\n"
                 "  --expand PKG DIR       write the contents of a flat package into DIR\n");
    return 1;
}

bool is_regular_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string volume = "/";
    std::string command;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--volume") {
            if (i + 1 >= args.size())
                return usage();
            volume = args[++i];
        } else if (arg.rfind("--pkgs=", 0) == 0 || arg.rfind("--packages=", 0) == 0) {
            command = "--pkgs";
            operands.push_back(arg.substr(arg.find('=') + 1));
        } else if (arg.size() > 1 && arg[0] == '-' && command.empty()) {
            command = arg == "--packages" ? "--pkgs" : arg;
        } else {
            operands.push_back(arg);
        }
    }
    const std::string receipts = mactools::receipts_dir(volume);
    try {
        auto one = [&]() -> const std::string& {
            if (operands.size() != 1)
                throw std::invalid_argument(command + " takes exactly one argument");
            return operands.front();
        };
        if (command == "--pkgs")
            return pkgutil::list_packages(receipts, operands.empty() ? std::string() : operands.front());
        if (command == "--payload-files")
            return pkgutil::payload_files(one());
        if (command == "--bom")
            return pkgutil::extract_bom(one());
        if (command == "--pkg-info")
            return is_regular_file(one()) ? pkgutil::package_info(one())
                                          : pkgutil::receipt_info(receipts, volume, one());
        if (command == "--pkg-info-plist")
            return is_regular_file(one()) ? pkgutil::package_info_plist(one())
                                          : pkgutil::receipt_info_plist(receipts, volume, one());
        if (command == "--files")
            return pkgutil::receipt_files(receipts, volume, one());
        if (command == "--forget")
            return pkgutil::forget(receipts, volume, one());
        if (command == "--expand") {
            if (operands.size() != 2)
                throw std::invalid_argument("--expand takes a package and a folder that does not exist yet");
            return pkgutil::expand(operands[0], operands[1]);
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "pkgutil: %s\n", e.what());
        return usage();
    } catch (const std::regex_error& e) {
        std::fprintf(stderr, "pkgutil: bad regular expression: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        const std::string subject = operands.empty() ? std::string() : operands.front();
        std::fprintf(stderr, "Error: cannot read \"%s\": %s\n", subject.c_str(), e.what());
        return 1;
    }
    return usage();
}
