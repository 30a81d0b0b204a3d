#include "shell_script_runner.h"

#include "applescript_statement.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mactools::osascript {

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kCommandSearchPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
constexpr int kUserCanceled = -128;
constexpr int kSyntaxError = -2741;
constexpr int kPkexecDismissed = 126; // pkexec: the authentication dialog was dismissed

struct ProcessResult {
    int status = 0;
    std::string out;
    std::string err;
};

std::string find_program(const std::string& name, const std::string& search_path)
{
    std::size_t begin = 0;
    while (begin <= search_path.size()) {
        std::size_t end = search_path.find(':', begin);
        if (end == std::string::npos)
            end = search_path.size();
        const std::string dir = end > begin ? search_path.substr(begin, end - begin) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return std::string();
}

void drain(int fd, std::string& into, bool& open)
{
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;
}

// Runs argv (argv[0] an absolute path) with standard input from /dev/null and both output
// streams captured.
ProcessResult run_process(const std::vector<std::string>& argv)
{
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0)
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    if (::pipe(err_pipe) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }

    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    char* const environment[] = {const_cast<char*>(kCommandSearchPath), nullptr};

    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
    if (child == 0) {
        const int null_input = ::open("/dev/null", O_RDONLY);
        if (null_input >= 0)
            ::dup2(null_input, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        ::execve(args[0], args.data(), environment);
        const std::string message = std::string("cannot run ") + args[0] + ": " + std::strerror(errno) + "\n";
        (void)!::write(STDERR_FILENO, message.data(), message.size());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    ProcessResult result;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(out_pipe[0], result.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(err_pipe[0], result.err, err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string without_final_line_break(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

ScriptOutcome error_outcome(const std::string& source, const std::string& kind, const std::string& message, int number)
{
    const std::size_t length = character_offset(source, source.size());
    return {1, std::string(),
            "0:" + std::to_string(length) + ": " + kind + ": " + message + " (" + std::to_string(number) + ")\n"};
}

} // namespace

PrivilegeSetting current_privileges()
{
    const char* path = std::getenv("PATH");
    return {::geteuid() == 0, path != nullptr ? path : ""};
}

std::vector<std::string> shell_invocation(const std::string& command, bool with_administrator_privileges,
                                          const PrivilegeSetting& privileges)
{
    if (!with_administrator_privileges || privileges.running_as_root)
        return {kShell, "-c", command};
    const std::string pkexec = find_program("pkexec", privileges.search_path);
    if (!pkexec.empty())
        return {pkexec, kShell, "-c", command};
    const std::string sudo = find_program("sudo", privileges.search_path);
    if (!sudo.empty())
        return {sudo, "--", kShell, "-c", command};
    return {};
}

ScriptOutcome run_script(const std::string& source, const PrivilegeSetting& privileges)
{
    ShellScript script;
    try {
        script = parse_shell_script(source);
    } catch (const ScriptSyntaxError& error) {
        return {1, std::string(),
                std::to_string(error.start) + ":" + std::to_string(error.end) + ": syntax error: " + error.what() + " ("
                    + std::to_string(kSyntaxError) + ")\n"};
    }

    const std::vector<std::string> argv
        = shell_invocation(script.command, script.with_administrator_privileges, privileges);
    if (argv.empty())
        return error_outcome(source, "execution error", "User canceled.", kUserCanceled);

    ProcessResult process;
    try {
        process = run_process(argv);
    } catch (const std::runtime_error& error) {
        return error_outcome(source, "execution error", error.what(), 1);
    }
    if (process.status == kPkexecDismissed && ends_with(argv.front(), "/pkexec"))
        return error_outcome(source, "execution error", "User canceled.", kUserCanceled);
    if (process.status != 0) {
        std::string message = without_final_line_break(process.err);
        if (message.empty())
            message = "The command exited with a non-zero status.";
        return error_outcome(source, "execution error", message, process.status);
    }
    return {0, without_final_line_break(process.out) + "\n", std::string()};
}

} // namespace mactools::osascript
