// Runs one real build in the real MainWindow, as a user would start it, and reports what the
// user would feel: how long the build took, the longest stretch the window could not respond,
// and the program's peak memory. Usage:
//   cratemoor_build_bench APP_PATH INSTALL_LOCATION OUTPUT_PKG
// The tools (ditto, pkgbuild, pkgutil) are taken from PATH. Prints "name value" lines on
// standard output; exits 1 when the build did not end with its "Success" box.

#include "event_loop_gaps.h"
#include "main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>

namespace {

template <typename Widget> Widget* field(QWidget& window, const char* name)
{
    auto* widget = window.findChild<Widget*>(QLatin1String(name));
    if (widget == nullptr)
        throw std::runtime_error(std::string("the window has no widget named ") + name);
    return widget;
}

// Peak resident set size of this process in KiB. (The tools' figure is no use: a child's peak
// starts from its parent's size at the fork.)
long peak_rss_kib()
{
    struct rusage usage { };
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User and system CPU time of this process, or of the tools it has waited for.
double cpu_seconds(int who)
{
    struct rusage usage { };
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct LogMilestone {
    qint64 at_ms;
    QString entry;
};

// Notes when each log entry shows up (listing lines aside), to split the build into its stages.
class LogMilestones {
public:
    LogMilestones(QTextEdit* log_text, const QElapsedTimer& clock) : build_clock(clock)
    {
        QTextDocument* document = log_text->document();
        QObject::connect(document, &QTextDocument::contentsChanged, [this, document] {
            // An entry is one insertion, so a block holds its whole text once it is not empty; an
            // empty last block is one that the next insertion is about to fill.
            const int count = document->blockCount();
            for (; next_block < count; ++next_block) {
                const QString text = document->findBlockByNumber(next_block).text();
                if (text.isEmpty() && next_block == count - 1)
                    break;
                // "[HH:MM:SS] message": keep the stages, skip the payload listing's "  line" entries.
                if (text.startsWith(QLatin1Char('[')) && text.mid(10, 3) != QLatin1String("   "))
                    milestones.push_back({build_clock.elapsed(), text.mid(11)});
            }
        });
    }

    const std::vector<LogMilestone>& all() const { return milestones; }

private:
    const QElapsedTimer& build_clock;
    std::vector<LogMilestone> milestones;
    int next_block = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: cratemoor_build_bench APP_PATH INSTALL_LOCATION OUTPUT_PKG\n");
        return 2;
    }

    MainWindow window;
    window.show();
    field<QLineEdit>(window, "app_path_edit")->setText(args.at(1));
    field<QComboBox>(window, "install_combo")->setCurrentText(QStringLiteral("Custom..."));
    field<QLineEdit>(window, "custom_install_edit")->setText(args.at(2));
    field<QLineEdit>(window, "package_id_edit")->setText(QStringLiteral("com.example.bench"));
    field<QLineEdit>(window, "version_edit")->setText(QStringLiteral("1.0"));
    field<QLineEdit>(window, "output_path_edit")->setText(args.at(3));
    QPushButton* build_btn = field<QPushButton>(window, "build_btn");

    QElapsedTimer build_clock;
    LogMilestones milestones(field<QTextEdit>(window, "log_text"), build_clock);
    EventLoopGaps gaps;
    qint64 build_ms = -1;
    QString end_title;
    QString end_text;

    // First turn: press "Build Package". From then on, every turn looks for the end report's box;
    // once it is up the build is over: note the figures, close the box and leave.
    bool pressed = false;
    gaps.on_tick([&] {
        if (!pressed) {
            pressed = true;
            build_clock.start();
            build_btn->click();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || build_ms >= 0)
            return;
        build_ms = build_clock.elapsed();
        gaps.stop();
        end_title = box->windowTitle();
        end_text = box->text();
        box->done(QMessageBox::Ok);
        QTimer::singleShot(0, &app, &QApplication::quit);
    });
    gaps.start();
    app.exec();

    std::printf("build_ms %lld\n", static_cast<long long>(build_ms));
    std::printf("longest_gap_ms %.1f\n", gaps.longest_gap_ms());
    std::printf("longest_gap_end_ms %.0f\n", gaps.longest_gap_end_ms());
    std::printf("longest_gap_gui_cpu_ms %.1f\n", gaps.longest_gap_cpu_ms());
    std::printf("gui_thread_cpu_ms %.0f\n", gaps.thread_cpu_ms());
    std::printf("gaps_over_20_ms %lld\n", gaps.gaps_over_20_ms());
    std::printf("gaps_over_50_ms %lld\n", gaps.gaps_over_50_ms());
    std::printf("event_loop_turns %lld\n", gaps.ticks());
    std::printf("peak_rss_kib %ld\n", peak_rss_kib());
    std::printf("cpu_seconds %.2f\n", cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN));
    for (const LogMilestone& milestone : milestones.all())
        std::printf("stage %lld %s\n", static_cast<long long>(milestone.at_ms),
                    milestone.entry.section(QLatin1Char('\n'), 0, 0).toUtf8().constData());
    std::printf("result %s\n", end_title.toUtf8().constData());
    if (end_title != QLatin1String("Success")) {
        std::fprintf(stderr, "the build did not succeed: %s\n", end_text.toUtf8().constData());
        return 1;
    }
    return 0;
}
