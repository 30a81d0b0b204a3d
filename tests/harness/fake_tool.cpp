// A stand-in executable for any external tool in tests. It is linked into a folder on PATH under
// the tool's name; FAKE_TOOLS_DIR names the folder that holds its scripted responses and the
// call record. Plain C++ and POSIX only, so that it starts fast.
//
// Responses for tool T are files in $FAKE_TOOLS_DIR/T.d/, one numbered rule each:
//   N.args      optional: NUL-terminated arguments the call must begin with (no file: any call)
//   N.out       bytes for standard output          N.err      bytes for standard error
//   N.exit      exit status in decimal             N.delay_ms wait before answering
//   N.signal    signal number to die of (instead of exiting)
// The first matching rule, in increasing N, answers. Every call is appended to
// $FAKE_TOOLS_DIR/calls as: "argc\0" followed by argc NUL-terminated elements (tool name first).

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

void write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::vector<std::string> split_nul(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

} // namespace

int main(int argc, char* argv[])
{
    const char* dir_env = std::getenv("FAKE_TOOLS_DIR");
    if (dir_env == nullptr) {
        write_all(2, "fake_tool: FAKE_TOOLS_DIR is not set\n");
        return 127;
    }
    const std::string dir = dir_env;
    std::string name = argv[0];
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);

    std::string record = std::to_string(argc);
    record.push_back('\0');
    record += name;
    record.push_back('\0');
    for (int i = 1; i < argc; ++i) {
        record += argv[i];
        record.push_back('\0');
    }
    const int calls = ::open((dir + "/calls").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (calls >= 0) {
        write_all(calls, record);
        ::close(calls);
    }

    const std::string rules = dir + "/" + name + ".d/";
    for (int rule = 0; rule < 1000; ++rule) {
        const std::string base = rules + std::to_string(rule);
        std::string exit_text;
        if (!read_file(base + ".exit", exit_text))
            continue;
        std::string args_text;
        if (read_file(base + ".args", args_text)) {
            const std::vector<std::string> prefix = split_nul(args_text);
            if (static_cast<int>(prefix.size()) > argc - 1)
                continue;
            bool match = true;
            for (size_t i = 0; i < prefix.size() && match; ++i)
                match = prefix[i] == argv[i + 1];
            if (!match)
                continue;
        }
        std::string text;
        if (read_file(base + ".delay_ms", text))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str())));
        if (read_file(base + ".out", text))
            write_all(1, text);
        if (read_file(base + ".err", text))
            write_all(2, text);
        if (read_file(base + ".signal", text)) {
            const int signal_number = std::atoi(text.c_str());
            std::signal(signal_number, SIG_DFL);
            std::raise(signal_number);
        }
        return std::atoi(exit_text.c_str());
    }
    write_all(2, "fake_tool: no scripted response for " + name + "\n");
    return 126;
}
