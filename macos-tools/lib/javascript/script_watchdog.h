#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace mactools {

// Watches one run of untrusted script from a thread of its own: when the run lasts
// past `time_limit`, or the process grows by more than `memory_limit` bytes while it
// runs, `stop` is called once (QJSEngine::setInterrupted is safe from another thread)
// and fired() says why. Destroying the watchdog ends the watch.
class ScriptWatchdog {
public:
    enum class Reason { none, time, memory };

    ScriptWatchdog(std::chrono::milliseconds time_limit, std::size_t memory_limit, std::function<void()> stop);
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // Ends the watch; after it, fired() no longer changes.
    void finish();
    Reason fired() const { return reason_; }

private:
    void watch(std::chrono::milliseconds time_limit, std::size_t memory_limit);

    std::function<void()> stop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    Reason reason_ = Reason::none;
    std::thread thread_;
};

// The process's resident memory in bytes (from /proc/self/statm), 0 when unknown.
std::size_t resident_bytes();

} // namespace mactools
