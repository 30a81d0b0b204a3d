#include "install_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace mactools {

namespace {

// A line's text as it is written: a line break, a carriage return, a terminal escape or any
// other control character (a tab aside) is spelled out ("\n", "\r", "\x1b"), so that text
// from a package (a script's output, system.log) can neither start a line of its own nor
// drive the terminal that shows the log.
std::string escaped(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else
            out += c;
    }
    return out;
}

} // namespace

InstallLogFile::InstallLogFile(std::string path) : path_(std::move(path))
{
    file_ = std::fopen(path_.c_str(), "ae");
    if (!file_)
        open_error_ = std::strerror(errno);
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string short_host = host;
    short_host = short_host.substr(0, short_host.find('.'));
    prefix_ = short_host + " installer[" + std::to_string(::getpid()) + "]: ";
}

InstallLogFile::~InstallLogFile()
{
    if (file_)
        std::fclose(file_);
}

void InstallLogFile::line(const std::string& text)
{
    if (!file_ && !copy_)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S%z", &tm);
    for (std::FILE* stream : {file_, copy_}) {
        if (!stream)
            continue;
        std::fprintf(stream, "%s %s%s\n", stamp, prefix_.c_str(), escaped(text).c_str());
        std::fflush(stream);
    }
}

} // namespace mactools
