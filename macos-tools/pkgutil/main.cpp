// pkgutil: queries flat packages and the receipts of installed packages.
#include "commands.h"
#include "format_error.h"
#include "posix_file.h"
#include "receipts.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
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

// What the command line asks for: options may come before or after the command, but
// the operands of the command are the arguments right after it, taken as they are,
// so an identifier such as "-x" or "--pkgs=." is looked up, never read as an option.
struct Invocation {
    std::string volume = "/";
    std::string command;
    std::vector<std::string> operands;
};

// The number of operands each command takes.
int operand_count(const std::string& command)
{
    static const std::map<std::string, int> commands = {
        {"--pkgs", 0},     {"--pkg-info", 1},      {"--pkg-info-plist", 1}, {"--files", 1},
        {"--forget", 1},   {"--payload-files", 1}, {"--bom", 1},            {"--expand", 2},
    };
    const auto found = commands.find(command);
    return found == commands.end() ? -1 : found->second;
}

Invocation parse_arguments(const std::vector<std::string>& args)
{
    Invocation invocation;
    auto set_command = [&](const std::string& command) {
        if (!invocation.command.empty())
            throw std::invalid_argument("one command at a time: " + invocation.command + " and " + command);
        invocation.command = command;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--volume") {
            if (i + 1 >= args.size())
                throw std::invalid_argument("--volume needs the path of a volume");
            invocation.volume = args[++i];
        } else if (arg.rfind("--volume=", 0) == 0) {
            invocation.volume = arg.substr(std::strlen("--volume="));
        } else if (arg.rfind("--pkgs=", 0) == 0 || arg.rfind("--packages=", 0) == 0) {
            set_command("--pkgs");
            invocation.operands.push_back(arg.substr(arg.find('=') + 1));
        } else if (const int count = operand_count(arg == "--packages" ? "--pkgs" : arg); count >= 0) {
            set_command(arg == "--packages" ? "--pkgs" : arg);
            if (args.size() - i - 1 < static_cast<std::size_t>(count))
                throw std::invalid_argument(arg + (count == 1 ? " needs an argument" : " needs two arguments"));
            for (int n = 0; n < count; ++n)
                invocation.operands.push_back(args[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw std::invalid_argument("unknown option or command " + arg);
        } else {
            throw std::invalid_argument("unexpected argument \"" + arg + "\"");
        }
    }
    if (invocation.command.empty())
        throw std::invalid_argument("no command given");
    return invocation;
}

} // namespace

int main(int argc, char** argv)
{
    Invocation invocation;
    try {
        invocation = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "pkgutil: %s\n", e.what());
        return usage();
    }
    const std::string& volume = invocation.volume;
    const std::string& command = invocation.command;
    const std::vector<std::string>& operands = invocation.operands;
    const std::string receipts = mactools::receipts_dir(volume);
    try {
        if (command == "--pkgs")
            return pkgutil::list_packages(receipts, operands.empty() ? std::string() : operands.front());
        const std::string& subject = operands.front();
        if (command == "--payload-files")
            return pkgutil::payload_files(subject);
        if (command == "--bom")
            return pkgutil::extract_bom(subject);
        if (command == "--pkg-info")
            return is_regular_file(subject) ? pkgutil::package_info(subject)
                                            : pkgutil::receipt_info(receipts, volume, subject);
        if (command == "--pkg-info-plist")
            return is_regular_file(subject) ? pkgutil::package_info_plist(subject)
                                            : pkgutil::receipt_info_plist(receipts, volume, subject);
        if (command == "--files")
            return pkgutil::receipt_files(receipts, volume, subject);
        if (command == "--forget")
            return pkgutil::forget(receipts, volume, subject);
        if (command == "--expand")
            return pkgutil::expand(operands[0], operands[1]);
    } catch (const std::exception& e) {
        const std::string subject = operands.empty() ? std::string() : operands.front();
        std::fprintf(stderr, "Error: cannot read \"%s\": %s\n", subject.c_str(), e.what());
        return 1;
    }
    return usage();
}
