#include "tool_environment.h"

#include <cstdlib>

namespace mactools::environment {

std::string chosen_receipts_dir()
{
    const char* value = std::getenv("CRATEMOOR_RECEIPTS_DIR");
    return value ? value : "";
}

std::string install_log_path()
{
    const char* value = std::getenv("CRATEMOOR_INSTALL_LOG");
    return value && *value ? value : "/var/log/install.log";
}

int installer_kill_after_renames()
{
    const char* value = std::getenv("CRATEMOOR_INSTALLER_KILL_AFTER_RENAMES");
    return value && *value ? std::atoi(value) : 0;
}

std::vector<std::pair<std::string, std::string>> locale_variables()
{
    std::vector<std::pair<std::string, std::string>> variables;
    for (const char* name : {"LANG", "LC_ALL"})
        if (const char* value = std::getenv(name))
            variables.emplace_back(name, value);
    return variables;
}

} // namespace mactools::environment
