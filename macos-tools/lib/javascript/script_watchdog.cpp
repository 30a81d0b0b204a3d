#include "script_watchdog.h"

#include <cstdio>
#include <unistd.h>

namespace mactools {

std::size_t resident_bytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

ScriptWatchdog::ScriptWatchdog(std::chrono::milliseconds time_limit, std::size_t memory_limit,
                               std::function<void()> stop)
    : stop_(std::move(stop))
{
    thread_ = std::thread([this, time_limit, memory_limit] { watch(time_limit, memory_limit); });
}

ScriptWatchdog::~ScriptWatchdog()
{
    finish();
}

void ScriptWatchdog::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ScriptWatchdog::watch(std::chrono::milliseconds time_limit, std::size_t memory_limit)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + time_limit;
    const std::size_t start_memory = resident_bytes();
    constexpr std::chrono::milliseconds poll{10};
    std::unique_lock<std::mutex> lock(mutex_);
    while (!finished_) {
        const auto now = clock::now();
        const std::size_t memory = resident_bytes();
        Reason reason = Reason::none;
        if (now >= deadline)
            reason = Reason::time;
        else if (memory > start_memory && memory - start_memory > memory_limit)
            reason = Reason::memory;
        if (reason != Reason::none) {
            reason_ = reason;
            stop_();
            return;
        }
        wake_.wait_for(lock, std::min<clock::duration>(poll, deadline - now));
    }
}

} // namespace mactools
