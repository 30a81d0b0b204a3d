#include "event_loop_gaps.h"

EventLoopGaps::EventLoopGaps()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(INTERVAL_MS);
    QObject::connect(&timer, &QTimer::timeout, [this] { note_tick(); });
}

void EventLoopGaps::start()
{
    longest_ns = 0;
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
    longest_ns = std::max(longest_ns, now - last_tick_ns);
    last_tick_ns = now;
    ++tick_count;
}
