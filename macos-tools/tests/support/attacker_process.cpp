#include "attacker_process.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Nobody nobody_account()
{
    Nobody out;
    if (const passwd* account = ::getpwnam("nobody")) {
        out.uid = account->pw_uid;
        out.gid = account->pw_gid;
    }
    return out;
}

bool reachable_by_others(const QString& path)
{
    std::string at = QFile::encodeName(path).toStdString();
    while (at.size() > 1) {
        at = at.substr(0, at.rfind('/'));
        if (at.empty())
            at = "/";
        struct stat st { };
        if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
    }
    return true;
}

bool give_to_nobody(const QString& path)
{
    const Nobody who = nobody_account();
    return ::lchown(QFile::encodeName(path).constData(), who.uid, who.gid) == 0;
}

QString prepare_race_folder(const QString& folder, const QString& home)
{
    if (::chmod(QFile::encodeName(folder).constData(), 0755) != 0)
        return QStringLiteral("cannot make %1 mode 0755").arg(folder);
    if (!reachable_by_others(folder))
        return QStringLiteral("nobody cannot reach the test's folder: give the temporary folder's parents o+x");
    if (!QDir().mkpath(home) || !give_to_nobody(home))
        return QStringLiteral("cannot make %1 nobody's folder").arg(home);
    return {};
}

int race_cpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                return cpu;
    return 0;
}

AttackerProcess::AttackerProcess(const std::function<void()>& step, Placement placement)
{
    const Nobody who = nobody_account();
    const int cpu = race_cpu();
    pid_ = ::fork();
    if (pid_ == 0) {
        if (placement == Placement::pinned) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (::sched_setaffinity(0, sizeof one, &one) != 0)
                ::_exit(4);
        }
        if (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0)
            ::_exit(3);
        for (;;)
            step();
    }
}

AttackerProcess::~AttackerProcess()
{
    stop();
}

void AttackerProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

ToolResult run_outpaced(const QString& tool, const QStringList& args, const QProcessEnvironment& env)
{
    return run_tool("taskset",
                    QStringList{"-c", QString::number(race_cpu()), "chrt", "-i", "0", tool_path(tool)} + args, env);
}

pid_t process_with_argument(const std::string& needle)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[8192];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (got > 0 && std::string(buffer, static_cast<std::size_t>(got)).find(needle) != std::string::npos) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    ::closedir(proc);
    return found;
}

bool write_text(const std::string& path, const std::string& text, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, mode);
    ::close(fd);
    return ok;
}
