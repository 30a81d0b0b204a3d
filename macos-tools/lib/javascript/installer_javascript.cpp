#include "installer_javascript.h"

#include "posix_file.h"
#include "script_engine_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mactools {

namespace {

using Clock = std::chrono::steady_clock;

// How long the engine may take to start (load Qt, make its objects) before the budget counts.
constexpr std::chrono::seconds kStartAllowance{10};
// The engine stops a run itself at its budget (and says so); it is killed this much later.
constexpr std::chrono::milliseconds kKillGrace{300};

std::string stopped(const std::string& what)
{
    return "the Distribution's JavaScript (" + what + ") was stopped: ";
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace

struct InstallerJavaScript::Process {
    ScriptHost host;
    pid_t pid = -1;
    UniqueFd socket;
    std::chrono::milliseconds time_left;
    std::string ended; // why the engine is gone, once it is
    bool ready = false; // the engine said it had started

    explicit Process(ScriptHost script_host) : host(std::move(script_host)), time_left(host.time_budget) { }

    ~Process() { reap(true); }

    // Ends the engine (when `kill`) and waits for it; returns how it ended.
    std::string reap(bool kill)
    {
        if (pid <= 0)
            return {};
        if (kill)
            ::kill(pid, SIGKILL);
        socket = UniqueFd();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        pid = -1;
        std::string how;
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            if (signal == SIGXCPU && ready)
                return "it used up the CPU time the scripts may take (" + std::to_string(host.time_budget.count())
                    + " ms)";
            how = "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
        } else {
            how = "exit status " + std::to_string(WEXITSTATUS(status));
        }
        // Before it said it was ready no script had run: it could not start, whatever ended it.
        if (!ready)
            return "the script engine could not start (it ended with " + how + ")";
        return "the script engine ended " + std::string(WIFSIGNALED(status) ? "with " : "without an answer (") + how
            + (WIFSIGNALED(status) ? "" : ")") + ", as a script that recurses too deeply or asks for more than "
            + std::to_string(host.memory_budget_bytes >> 20) + " MiB of memory ends it";
    }

    void start(const std::string& script)
    {
        if (host.engine_program.empty())
            throw InstallerScriptError("the installer has no program to run the Distribution's JavaScript in");
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw InstallerScriptError(std::string("cannot start the script engine: ") + std::strerror(errno));
        UniqueFd mine(pair[0]);
        UniqueFd theirs(pair[1]);
        // Everything the child needs is made before fork: after it, only calls safe there.
        const std::string argument = kScriptEngineArgument;
        std::vector<char*> argv{const_cast<char*>(host.engine_program.c_str()), const_cast<char*>(argument.c_str()),
                                nullptr};
        std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        // A backstop for the deadline below, which the kernel enforces on its own.
        const rlim_t cpu_seconds
            = static_cast<rlim_t>((host.time_budget.count() + 999) / 1000 + kStartAllowance.count());
        const rlimit cpu{cpu_seconds, cpu_seconds + 1};
        const rlimit no_core{0, 0};
        // The child's errno, when it cannot set itself up or run the engine's program, comes
        // back through this pipe, which a successful execve closes empty.
        int failure_pipe[2];
        if (::pipe2(failure_pipe, O_CLOEXEC) != 0)
            throw InstallerScriptError(std::string("cannot start the script engine: ") + std::strerror(errno));
        UniqueFd failure_in(failure_pipe[0]);
        UniqueFd failure_out(failure_pipe[1]);
        const pid_t child = ::fork();
        if (child < 0)
            throw InstallerScriptError(std::string("cannot start the script engine: ") + std::strerror(errno));
        if (child == 0) {
            // An installer killed outright takes its engine with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null_device = ::open("/dev/null", O_RDWR);
            int failure[2] = {126, 0};
            if (::dup2(theirs.get(), 0) < 0 || null_device < 0 || ::dup2(null_device, 1) < 0
                || ::dup2(null_device, 2) < 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0
                || ::setrlimit(RLIMIT_CORE, &no_core) != 0) {
                failure[1] = errno;
            } else {
                ::execve(argv[0], argv.data(), envp.data());
                failure[0] = 127;
                failure[1] = errno;
            }
            if (::write(failure_out.get(), failure, sizeof failure) < 0) { }
            ::_exit(failure[0]);
        }
        pid = child;
        theirs = UniqueFd();
        failure_out = UniqueFd();
        int failure[2] = {0, 0};
        ssize_t got;
        while ((got = ::read(failure_in.get(), failure, sizeof failure)) < 0 && errno == EINTR) { }
        if (got == static_cast<ssize_t>(sizeof failure)) {
            reap(false);
            ended = "the script engine could not start: "
                + (failure[0] == 127 ? "cannot run " + host.engine_program : std::string("cannot set up its process"))
                + " (" + std::strerror(failure[1]) + ")";
            throw InstallerScriptError(ended);
        }
        socket = std::move(mine);
        call(
            {ScriptMessage::start,
             {script, host.target, std::to_string(host.memory_budget_bytes), std::to_string(host.time_budget.count())}},
            "<script>", true);
    }

    // Sends `request` and answers the engine's questions until its reply comes; the time it
    // takes counts against the budget. Throws InstallerScriptError for a failed script and
    // for an engine that ended, was killed at the deadline, or broke the protocol.
    ScriptMessage call(const ScriptMessage& request, const std::string& what, bool starting = false)
    {
        if (!ended.empty())
            throw InstallerScriptError(ended);
        auto started = Clock::now();
        auto deadline = started + (starting ? kStartAllowance : std::chrono::seconds(0)) + time_left + kKillGrace;
        const auto spend = [&] {
            time_left -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            if (time_left.count() < 0)
                time_left = std::chrono::milliseconds(0);
        };
        try {
            send_script_message(socket.get(), request, deadline);
            for (;;) {
                std::optional<ScriptMessage> reply = receive_script_message(socket.get(), deadline);
                if (!reply) {
                    ended = stopped(what) + reap(false);
                    throw InstallerScriptError(ended);
                }
                switch (reply->kind) {
                case ScriptMessage::ready:
                    // The engine has started: from now on its time counts.
                    ready = true;
                    started = Clock::now();
                    deadline = started + time_left + kKillGrace;
                    continue;
                case ScriptMessage::log:
                    if (host.log && reply->fields.size() == 1)
                        host.log(reply->fields[0]);
                    continue;
                case ScriptMessage::receipt_question: {
                    ScriptMessage receipt_answer{ScriptMessage::receipt_answer, {}};
                    if (reply->fields.size() == 1 && host.receipt)
                        if (const std::optional<Receipt> receipt = host.receipt(reply->fields[0]))
                            receipt_answer.fields = {receipt->identifier, receipt->version, receipt->install_prefix,
                                                     std::to_string(receipt->install_time)};
                    send_script_message(socket.get(), receipt_answer, deadline);
                    continue;
                }
                case ScriptMessage::failed:
                    spend();
                    throw InstallerScriptError(reply->fields.empty() ? stopped(what) + "the script engine failed"
                                                                     : reply->fields[0]);
                default: spend(); return std::move(*reply);
                }
            }
        } catch (const ScriptDeadlinePassed&) {
            reap(true);
            ended = stopped(what) + "the scripts ran longer than " + std::to_string(host.time_budget.count())
                + " ms in all";
            throw InstallerScriptError(ended);
        } catch (const InstallerScriptError&) {
            throw;
        } catch (const std::runtime_error& error) {
            ended = stopped(what) + error.what() + "; " + reap(true);
            throw InstallerScriptError(ended);
        }
    }
};

InstallerJavaScript::InstallerJavaScript(const std::string& script, ScriptHost host)
    : process_(std::make_unique<Process>(std::move(host)))
{
    process_->start(script);
}

InstallerJavaScript::~InstallerJavaScript() = default;

void InstallerJavaScript::set_choice(const ScriptChoice& choice)
{
    ScriptMessage request{ScriptMessage::set_choice,
                          {choice.id, choice.title, choice.description, flag(choice.selected), flag(choice.enabled),
                           flag(choice.visible), choice.upgrade_action}};
    for (const auto& [identifier, version] : choice.packages) {
        request.fields.push_back(identifier);
        request.fields.push_back(version);
    }
    process_->call(request, "choice " + choice.id);
}

bool InstallerJavaScript::evaluate_condition(const std::string& expression, const std::string& choice_id,
                                             const std::string& what)
{
    const ScriptMessage reply = process_->call({ScriptMessage::condition, {expression, choice_id, what}}, what);
    if (reply.kind != ScriptMessage::value || reply.fields.size() != 1)
        throw InstallerScriptError(stopped(what) + "the script engine gave an answer of the wrong kind");
    return reply.fields[0] == "1";
}

CheckOutcome InstallerJavaScript::run_check(const std::string& expression, const std::string& what)
{
    const ScriptMessage reply = process_->call({ScriptMessage::check, {expression, what}}, what);
    if (reply.kind != ScriptMessage::outcome || reply.fields.size() != 4)
        throw InstallerScriptError(stopped(what) + "the script engine gave an answer of the wrong kind");
    CheckOutcome outcome;
    outcome.passed = reply.fields[0] == "1";
    outcome.type = reply.fields[1];
    outcome.title = reply.fields[2];
    outcome.message = reply.fields[3];
    return outcome;
}

} // namespace mactools
