#pragma once

// An unprivileged attacker racing a tool that runs as root: a child process that drops to
// the account `nobody` and repeats one step until it is stopped. The tests that use it run
// as root, with the tool's target or output in a folder that `nobody` owns.

#include "tool_runner.h"

#include <QString>
#include <functional>
#include <string>
#include <sys/types.h>

// The numeric ids of the account `nobody`.
struct Nobody {
    uid_t uid = 65534;
    gid_t gid = 65534;
};
Nobody nobody_account();

// Whether every folder above `path` lets others through (the attacker must reach it).
bool reachable_by_others(const QString& path);

// Hands `path` (not following a link) to nobody.
bool give_to_nobody(const QString& path);

// Makes `folder` one an attacker can race in: mode 0755, reachable by others from the root
// down, with a subfolder `home` owned by nobody. Returns what is wrong, or "" when it is ready.
QString prepare_race_folder(const QString& folder, const QString& home);

// The processor that outpaced runs share with a pinned attacker.
int race_cpu();

class AttackerProcess {
public:
    enum class Placement { anywhere, pinned };

    // Forks; the child becomes nobody and calls `step` until killed. `step` runs in a
    // forked child of the test: it should make system calls and little else. A pinned
    // attacker runs on race_cpu() only, where a tool run outpaced (see run_outpaced) gives
    // way to it the moment it wakes.
    explicit AttackerProcess(const std::function<void()>& step, Placement placement = Placement::anywhere);
    ~AttackerProcess();
    AttackerProcess(const AttackerProcess&) = delete;
    AttackerProcess& operator=(const AttackerProcess&) = delete;

    // Kills the child and waits for it.
    void stop();
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Runs the stand-in `tool` as run_tool does, but on race_cpu() only and in the idle
// scheduling class: a pinned attacker woken by what the tool just did (an inotify event)
// runs before the tool's next step, so a window of a few instructions between two system
// calls is as wide as the attacker needs. Turns a narrow race into a deterministic one.
ToolResult run_outpaced(const QString& tool, const QStringList& args,
                        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The id of a running process whose command line holds `needle` (bytes), or 0: how an
// ordinary user watches for root's run of a tool.
pid_t process_with_argument(const std::string& needle);

// Writes `text` to a new file at `path` with `mode`; false when it cannot.
bool write_text(const std::string& path, const std::string& text, mode_t mode);
