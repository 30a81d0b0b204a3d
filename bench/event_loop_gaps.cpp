#include "event_loop_gaps.h"

#include <time.h>

namespace {

qint64 thread_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

EventLoopGaps::EventLoopGaps()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(INTERVAL_MS);
    QObject::connect(&timer, &QTimer::timeout, [this] { note_tick(); });
}

void EventLoopGaps::start()
{
    longest_ns = 0;
    longest_end_ns = 0;
    longest_cpu_ns = 0;
    start_cpu_ns = last_cpu_ns = thread_cpu_ns();
    over_20_ms = 0;
    over_50_ms = 0;
    tick_count = 0;
    running = true;
    clock.start();
    last_tick_ns = clock.nsecsElapsed();
    timer.start();
}

void EventLoopGaps::stop()
{
    if (running)
        note_tick(); // the time since the last firing is a gap too
    running = false;
    timer.stop();
}

void EventLoopGaps::note_tick()
{
    if (!running)
        return;
    const qint64 now = clock.nsecsElapsed();
    const qint64 cpu = thread_cpu_ns();
    const qint64 gap = now - last_tick_ns;
    if (gap > longest_ns) {
        longest_ns = gap;
        longest_end_ns = now;
        longest_cpu_ns = cpu - last_cpu_ns;
    }
    last_cpu_ns = cpu;
    over_20_ms += gap > 20'000'000;
    over_50_ms += gap > 50'000'000;
    last_tick_ns = now;
    ++tick_count;
}
