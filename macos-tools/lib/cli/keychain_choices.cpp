#include "keychain_choices.h"

#include "tool_environment.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools::environment {

namespace {

constexpr const char* kDefaultFile = "/default-keychain";
constexpr const char* kSearchListFile = "/keychain-search-list";
// A settings file is a few paths; a larger one is no file of ours.
constexpr std::streamsize kMaxSettingsFile = 64 * 1024;

std::vector<std::string> read_lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text(static_cast<std::size_t>(kMaxSettingsFile) + 1, '\0');
    in.read(text.data(), kMaxSettingsFile + 1);
    if (in.gcount() > kMaxSettingsFile)
        throw std::runtime_error(path + " is larger than a keychain settings file may be");
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes the lines beside `path` and renames them over it.
void write_lines(const std::string& name, const std::vector<std::string>& lines)
{
    const std::string folder = keychain_settings_folder();
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + folder + ": " + std::strerror(errno));
    std::string text;
    for (const std::string& line : lines) {
        if (line.find('\n') != std::string::npos)
            throw std::runtime_error("a keychain path holds a line break: \"" + line + "\"");
        text += line + "\n";
    }
    const std::string path = folder + name;
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + temp);
    }
    ::chmod(temp.c_str(), 0600);
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + why);
    }
}

} // namespace

std::string keychain_path(const std::string& keychain)
{
    if (keychain.find('/') != std::string::npos || keychain == "." || keychain == "..")
        return keychain;
    return keychain_settings_folder() + "/keychains/" + keychain;
}

std::optional<std::string> default_keychain()
{
    const std::vector<std::string> lines = read_lines(keychain_settings_folder() + kDefaultFile);
    if (lines.empty())
        return std::nullopt;
    return lines.front();
}

std::vector<std::string> keychain_search_list()
{
    return read_lines(keychain_settings_folder() + kSearchListFile);
}

void set_default_keychain(const std::string& folder)
{
    write_lines(kDefaultFile, folder.empty() ? std::vector<std::string>{} : std::vector<std::string>{folder});
}

void set_keychain_search_list(const std::vector<std::string>& folders)
{
    write_lines(kSearchListFile, folders);
}

} // namespace mactools::environment
