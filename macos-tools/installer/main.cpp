// installer: installs a flat package into a target folder.
#include "install_component.h"
#include "install_log.h"
#include "install_sandbox.h"
#include "receipts.h"
#include "safe_path.h"

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "Usage: installer [-verbose] [-allowUntrusted] -pkg <pathToPackage> -target <device>\n");
    return 1;
}

int fail(InstallLog& log, const std::string& message)
{
    std::printf("installer: Error - %s\n", message.c_str());
    std::fflush(stdout);
    log.line("Error - " + message);
    return 1;
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

} // namespace

int main(int argc, char** argv)
{
    std::string package, target;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-pkg" || arg == "-package") && i + 1 < argc)
            package = argv[++i];
        else if ((arg == "-target" || arg == "-tgt") && i + 1 < argc)
            target = argv[++i];
        else if (arg == "-verbose" || arg == "-verboseR")
            verbose = true;
        else if (arg == "-allowUntrusted" || arg == "-dumplog")
            continue;
        else
            return usage();
    }
    if (package.empty() || target.empty())
        return usage();

    InstallLog log;
    struct stat st {};
    if (::stat(package.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(log, "the package path specified was invalid: '" + package + "'.");
    if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(log, "the target volume specified was invalid: '" + target + "'.");

    InstallRequest request;
    request.package_path = absolute(package);
    request.target = target;
    request.target_real = mactools::real_path(target);
    request.verbose = verbose;
    log.line("Install of \"" + request.package_path + "\" onto \"" + target + "\" requested");
    try {
        // Whatever a killed installer left in this target is settled before anything else.
        mactools::recover_interrupted_installs(request.target_real, [&](const std::string& line) {
            std::printf("installer: %s\n", line.c_str());
            std::fflush(stdout);
            log.line(line);
        });
        const mactools::FlatPackage flat(request.package_path);
        std::vector<const mactools::Component*> components;
        for (const auto& component : flat.components())
            if (component.package_info)
                components.push_back(&component);
        if (components.empty())
            return fail(log, "the package path specified was invalid: '" + package + "'.");
        bool upgrade = false;
        for (const auto* component : components) {
            const auto info = flat.read_package_info(*component);
            mactools::check_identifier(info.identifier);
            mactools::check_version(info.version);
            upgrade = upgrade || mactools::load_receipt(mactools::open_receipts_folder(request.target_real, false),
                                                        info.identifier);
        }
        const char* verb = upgrade ? "Upgrading" : "Installing";
        std::printf("installer: Package name is \ninstaller: %s at base path %s\n", verb, target.c_str());
        std::fflush(stdout);
        log.line(std::string(verb) + " at base path " + target);
        for (const auto* component : components)
            install_component(flat, *component, request, log);
        const std::string done = std::string("The ") + (upgrade ? "upgrade" : "install") + " was successful.";
        std::printf("installer: %s\n", done.c_str());
        log.line(done);
        return 0;
    } catch (const ScriptFailed& e) {
        const std::string message = std::string("The install failed. (The Installer encountered an error that caused "
                                                "the installation to fail. Contact the software manufacturer for "
                                                "assistance. ") + e.what() + ")";
        std::printf("installer: %s\n", message.c_str());
        log.line(message);
        return 1;
    } catch (const std::exception& e) {
        return fail(log, e.what());
    }
}
