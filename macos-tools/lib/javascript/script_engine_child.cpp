#include "script_engine_child.h"

#include "script_engine_protocol.h"
#include "script_engine_session.h"

#include <cstdio>
#include <memory>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace mactools {

namespace {

// Room beyond the budget for what the engine maps besides a script's own data: the stacks of
// the threads that watch a run, allocator arenas.
constexpr std::size_t kAddressSpaceSlack = 96u << 20;

// A log line longer than this is cut: it is a record, not a channel for data.
constexpr std::size_t kMaxLogLine = 64u << 10;

std::size_t address_space_bytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long size = 0;
    const int read = std::fscanf(statm, "%lu", &size);
    std::fclose(statm);
    return read == 1 ? size * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// From here on, any mapping beyond what the process holds plus `budget` fails: a string
// or an array of gigabytes ends the process (or raises an error in the script) instead of
// growing it.
void limit_address_space(std::size_t budget)
{
    const std::size_t held = address_space_bytes();
    if (held == 0)
        throw InstallerScriptError("the script engine cannot read its own size, so it cannot limit it");
    const rlimit limit{held + budget + kAddressSpaceSlack, held + budget + kAddressSpaceSlack};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        throw InstallerScriptError("the script engine cannot limit its memory");
}

std::string out_of_memory(const std::string& what, std::size_t budget)
{
    return "the Distribution's JavaScript (" + what + ") was stopped: it asked for more than "
        + std::to_string(budget >> 20) + " MiB of memory";
}

// The `what` a request names in messages.
std::string what_of(const ScriptMessage& request)
{
    if (request.kind == ScriptMessage::condition && request.fields.size() == 3)
        return request.fields[2];
    if (request.kind == ScriptMessage::check && request.fields.size() == 2)
        return request.fields[1];
    return "choices";
}

bool flag(const std::string& field)
{
    return field == "1";
}

ScriptMessage answer(ScriptEngineSession& session, const ScriptMessage& request)
{
    const std::vector<std::string>& f = request.fields;
    switch (request.kind) {
    case ScriptMessage::set_choice: {
        if (f.size() < 7 || (f.size() - 7) % 2 != 0)
            break;
        ScriptChoice choice;
        choice.id = f[0];
        choice.title = f[1];
        choice.description = f[2];
        choice.selected = flag(f[3]);
        choice.enabled = flag(f[4]);
        choice.visible = flag(f[5]);
        choice.upgrade_action = f[6];
        for (std::size_t i = 7; i + 1 < f.size(); i += 2)
            choice.packages.emplace_back(f[i], f[i + 1]);
        session.set_choice(choice);
        return {ScriptMessage::done, {}};
    }
    case ScriptMessage::condition:
        if (f.size() != 3)
            break;
        return {ScriptMessage::value, {session.evaluate_condition(f[0], f[1], f[2]) ? "1" : "0"}};
    case ScriptMessage::check: {
        if (f.size() != 2)
            break;
        const CheckOutcome outcome = session.run_check(f[0], f[1]);
        return {ScriptMessage::outcome, {outcome.passed ? "1" : "0", outcome.type, outcome.title, outcome.message}};
    }
    default: break;
    }
    return {ScriptMessage::failed, {"the script engine received a request it does not know"}};
}

} // namespace

int serve_distribution_scripts(int fd)
{
    std::unique_ptr<ScriptEngineSession> session;
    try {
        const std::optional<ScriptMessage> start = receive_script_message(fd);
        if (!start || start->kind != ScriptMessage::start || start->fields.size() != 4)
            return 2;
        ScriptHost host;
        host.target = start->fields[1];
        const std::size_t memory_budget = std::stoull(start->fields[2]);
        host.memory_budget_bytes = memory_budget;
        host.time_budget = std::chrono::milliseconds(std::stoll(start->fields[3]));
        host.log = [fd](const std::string& line) {
            send_script_message(fd, {ScriptMessage::log, {line.substr(0, kMaxLogLine)}});
        };
        host.receipt = [fd](const std::string& identifier) -> std::optional<Receipt> {
            send_script_message(fd, {ScriptMessage::receipt_question, {identifier}});
            const std::optional<ScriptMessage> reply = receive_script_message(fd);
            if (!reply || reply->kind != ScriptMessage::receipt_answer)
                throw InstallerScriptError("the installer did not answer a question for a receipt");
            if (reply->fields.size() != 4)
                return std::nullopt;
            Receipt receipt;
            receipt.identifier = reply->fields[0];
            receipt.version = reply->fields[1];
            receipt.install_prefix = reply->fields[2];
            receipt.install_time = std::stoll(reply->fields[3]);
            return receipt;
        };
        try {
            session = std::make_unique<ScriptEngineSession>(start->fields[0], host, [&] {
                limit_address_space(memory_budget);
                send_script_message(fd, {ScriptMessage::ready, {}});
            });
            send_script_message(fd, {ScriptMessage::done, {}});
        } catch (const InstallerScriptError& error) {
            send_script_message(fd, {ScriptMessage::failed, {error.what()}});
            return 0;
        } catch (const std::bad_alloc&) {
            session.reset();
            send_script_message(fd, {ScriptMessage::failed, {out_of_memory("<script>", memory_budget)}});
            return 0;
        }
        while (const std::optional<ScriptMessage> request = receive_script_message(fd)) {
            ScriptMessage reply;
            try {
                reply = answer(*session, *request);
            } catch (const InstallerScriptError& error) {
                reply = {ScriptMessage::failed, {error.what()}};
            } catch (const std::bad_alloc&) {
                // The engine may be left in any state: this is its last answer.
                send_script_message(fd, {ScriptMessage::failed, {out_of_memory(what_of(*request), memory_budget)}});
                return 0;
            }
            send_script_message(fd, reply);
        }
        return 0;
    } catch (const std::exception&) {
        // The installer has gone, or a message was broken: nobody is left to tell.
        return 3;
    }
}

} // namespace mactools
