#pragma once

#include <QElapsedTimer>
#include <QTimer>

// Measures how long the GUI thread's event loop goes without a turn: a precise 10 ms timer
// notes the time between its consecutive firings. A loop that runs freely shows gaps of about
// 10 ms; anything the GUI thread does in between (handling a report, laying out the log,
// waiting on a lock) lengthens the gap it falls into. Nested loops (a modal box) count too.
class EventLoopGaps {
public:
    static constexpr int INTERVAL_MS = 10;

    EventLoopGaps();

    void start();
    void stop();

    // Every firing calls `on_tick` after the gap before it has been noted.
    template <typename Callback> void on_tick(Callback callback)
    {
        QObject::connect(&timer, &QTimer::timeout, std::move(callback));
    }

    double longest_gap_ms() const { return longest_ns / 1e6; }
    // When the longest gap ended, in milliseconds since start().
    double longest_gap_end_ms() const { return longest_end_ns / 1e6; }
    // CPU time the GUI thread itself used within the longest gap, and since start(): a gap
    // that it spent running is the program's own work; one that it did not is time the thread
    // waited for a core.
    double longest_gap_cpu_ms() const { return longest_cpu_ns / 1e6; }
    double thread_cpu_ms() const { return (last_cpu_ns - start_cpu_ns) / 1e6; }
    // How many gaps were longer than 20 ms, and than 50 ms.
    long long gaps_over_20_ms() const { return over_20_ms; }
    long long gaps_over_50_ms() const { return over_50_ms; }
    long long ticks() const { return tick_count; }

private:
    void note_tick();

    QTimer timer;
    QElapsedTimer clock;
    qint64 last_tick_ns = 0;
    qint64 longest_ns = 0;
    qint64 longest_end_ns = 0;
    qint64 longest_cpu_ns = 0;
    qint64 start_cpu_ns = 0;
    qint64 last_cpu_ns = 0;
    long long over_20_ms = 0;
    long long over_50_ms = 0;
    long long tick_count = 0;
    bool running = false;
};
