#include "tool_environment.h"

#include "keychain_choices.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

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

std::vector<std::string> relocation_search_dirs()
{
    std::vector<std::string> folders;
    const char* value = std::getenv("CRATEMOOR_RELOCATION_SEARCH_DIRS");
    if (value == nullptr)
        return folders;
    const std::string text = value;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t colon = text.find(':', start);
        if (colon == std::string::npos)
            colon = text.size();
        if (colon > start)
            folders.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    return folders;
}

namespace {

// The value of `name` when it is set and not empty.
const char* non_empty(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

std::string keychain_folder_or_empty()
{
    if (const char* folder = non_empty("CRATEMOOR_KEYCHAIN_DIR"))
        return folder;
    if (const char* data_home = non_empty("XDG_DATA_HOME"))
        return std::string(data_home) + "/cratemoor/keychain";
    if (const char* home = non_empty("HOME"))
        return std::string(home) + "/.local/share/cratemoor/keychain";
    return {};
}

std::string keychain_settings_folder()
{
    if (const char* data_home = non_empty("XDG_DATA_HOME"))
        return std::string(data_home) + "/cratemoor";
    if (const char* home = non_empty("HOME"))
        return std::string(home) + "/.local/share/cratemoor";
    throw std::runtime_error("no folder for the keychains: set HOME (or XDG_DATA_HOME)");
}

std::string keychain_folder_from_environment()
{
    const char* folder = non_empty("CRATEMOOR_KEYCHAIN_DIR");
    return folder ? folder : "";
}

std::string keychain_folder()
{
    if (!non_empty("CRATEMOOR_KEYCHAIN_DIR") && (non_empty("XDG_DATA_HOME") || non_empty("HOME"))) {
        if (const auto chosen = default_keychain())
            return *chosen;
        const std::vector<std::string> searched = keychain_search_list();
        if (!searched.empty())
            return searched.front();
    }
    std::string folder = keychain_folder_or_empty();
    if (folder.empty())
        throw std::runtime_error("no keychain folder: set CRATEMOOR_KEYCHAIN_DIR or HOME");
    return folder;
}

std::string keychain_folder(const std::optional<std::string>& given)
{
    return given && !given->empty() ? keychain_path(*given) : keychain_folder();
}

std::string timestamp_authority_url()
{
    const char* url = non_empty("CRATEMOOR_TIMESTAMP_URL");
    return url ? url : "http://timestamp.apple.com/ts01";
}

std::string temp_folder()
{
    const char* dir = non_empty("TMPDIR");
    std::string folder = dir ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool trust_system_certs()
{
    const char* value = std::getenv("CRATEMOOR_TRUST_SYSTEM_CERTS");
    return value != nullptr && std::string(value) == "1";
}

std::optional<std::int64_t> source_date_epoch()
{
    const char* text = non_empty("SOURCE_DATE_EPOCH");
    if (text == nullptr)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0)
        throw std::invalid_argument("SOURCE_DATE_EPOCH \"" + std::string(text) + "\" is not a number of seconds");
    return value;
}

std::vector<std::pair<std::string, std::string>> locale_variables()
{
    std::vector<std::pair<std::string, std::string>> variables;
    for (const char* name : {"LANG", "LC_ALL"})
        if (const char* value = std::getenv(name))
            variables.emplace_back(name, value);
    return variables;
}

std::chrono::milliseconds installer_script_time_budget()
{
    const char* value = std::getenv("CRATEMOOR_INSTALLER_SCRIPT_SECONDS");
    if (!value || !*value)
        return std::chrono::milliseconds(10000);
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    if (*end || !(seconds > 0) || seconds > 3600)
        throw std::runtime_error("CRATEMOOR_INSTALLER_SCRIPT_SECONDS must be a number of seconds up to 3600");
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

} // namespace mactools::environment
