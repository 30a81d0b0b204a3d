#include "script_runner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<std::string> script_environment(const ScriptContext& context, const std::string& name)
{
    static const std::vector<std::string> replaced = {"INSTALLER_TEMP=", "PACKAGE_PATH=", "SCRIPT_NAME=",
                                                      "RECEIPT_PATH=", "TMPDIR=", "DSTROOT=", "DSTVOLUME=",
                                                      "INSTALL_PKG_SESSION_ID=", "COMMAND_LINE_INSTALL="};
    std::vector<std::string> env;
    for (char** item = environ; *item; ++item) {
        const std::string entry = *item;
        bool keep = true;
        for (const std::string& prefix : replaced)
            keep = keep && entry.compare(0, prefix.size(), prefix) != 0;
        if (keep)
            env.push_back(entry);
    }
    env.push_back("INSTALLER_TEMP=" + context.temp_dir);
    env.push_back("PACKAGE_PATH=" + context.package_path);
    env.push_back("SCRIPT_NAME=" + name);
    env.push_back("RECEIPT_PATH=" + context.scripts_dir);
    env.push_back("TMPDIR=" + context.temp_dir);
    env.push_back("DSTROOT=" + context.destination);
    env.push_back("DSTVOLUME=" + context.target_volume);
    env.push_back("INSTALL_PKG_SESSION_ID=" + context.session_id);
    env.push_back("COMMAND_LINE_INSTALL=1");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

int run_install_script(const ScriptContext& context, const std::string& name,
                       const std::function<void(const std::string&)>& output)
{
    const std::string script = context.scripts_dir + "/" + name;
    if (::access(script.c_str(), F_OK) != 0)
        return 0;
    std::vector<std::string> args = {script, context.package_path, context.destination, context.target_volume, "/"};
    std::vector<std::string> env = script_environment(context, name);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        output(std::string("cannot run ") + name + ": " + std::strerror(errno));
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        output(std::string("cannot run ") + name + ": " + std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            ::dup2(null_fd, 0);
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        if (::chdir(context.scripts_dir.c_str()) != 0)
            ::_exit(126);
        ::execve(script.c_str(), argv.data(), envp.data());
        const std::string message = "./" + name + ": cannot be run: " + std::strerror(errno) + "\n";
        (void)!::write(2, message.data(), message.size());
        ::_exit(126);
    }
    ::close(pipe_fds[1]);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            output(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
    }
    if (!pending.empty())
        output(pending);
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
