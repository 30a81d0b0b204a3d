/*
 * Runs start-up inside the test process and checks what a user would see, and in which order.
 * StartupRecorder filters the application's events and also supplies the sleep step, so both write
 * to one list, which the tests compare with an expected sequence. It has to exist before
 * run_application is called, and by closing the window it lets that call return. One test calls
 * show_startup_messages directly and measures the drawn text; the last uses the program's own
 * steps with real waiting.
 */
#include "ink.h"
#include "main_window.h"
#include "splash_screen.h"
#include "startup.h"
#include "startup_messages.h"
#include "stdout_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPixmap>
#include <QSplashScreen>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

// The line breaks that begin each message. They put empty lines above the words, so the words land
// on the last line of a bottom-aligned block.
const QString LEAD = QStringLiteral("\n\n\n\n\n\n\n");

MainWindow* existing_main_window()
{
    // Hidden windows are listed too, so a null result means that no main window exists, not just
    // that none is showing.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    return nullptr;
}

// Closes the window once the event loop runs, which ends the loop with status 0. Closing it
// earlier (from an event processed before the loop starts) would leave the loop nothing to end on.
void close_when_loop_runs(QWidget* window)
{
    // The window is the timer's context, so the call is dropped if the window dies first. Loop
    // level 0 means that events are being processed with no loop running, so the timer is armed
    // again; at level 1 or more the close can end the loop.
    QTimer::singleShot(0, window, [window] {
        if (window->thread()->loopLevel() == 0)
            close_when_loop_runs(window);
        else
            window->close();
    });
}

// Writes down, in order, the moments of start-up that can be seen from outside: the splash
// shown and hidden, the sleeps with the message showing during each, and the main window
// shown. Closes the main window once it shows and the event loop runs. Should the window never
// show, the loop is ended with status 1 after a generous while rather than left to hang.
class StartupRecorder : public QObject {
public:
    StartupRecorder()
    {
        // Filtering on the application reaches the splash and the window, although neither exists
        // yet.
        qApp->installEventFilter(this);
        give_up.setSingleShot(true);
        connect(&give_up, &QTimer::timeout, this, [this] {
            moments << QStringLiteral("gave up waiting for the window");
            QCoreApplication::exit(1);
        });
        // Far longer than the 5.4 seconds of real sleeps in the last test.
        give_up.start(30'000);
    }
    // The filter comes off before the members are destroyed, so no late event is added to a list
    // that is gone.
    ~StartupRecorder() override { qApp->removeEventFilter(this); }

    QStringList moments;

    StartupSteps steps(std::function<std::unique_ptr<QSplashScreen>()> make_splash)
    {
        StartupSteps steps;
        steps.make_splash = std::move(make_splash);
        // Records instead of waiting, which keeps the test quick. The lambda holds this recorder,
        // so the steps must not be used after it is gone.
        steps.sleep = [this](int milliseconds) { record_sleep(milliseconds); };
        return steps;
    }

    void record_sleep(int milliseconds)
    {
        const QSplashScreen* splash = visible_splash();
        // The suffix appears only if a window exists during the sleep. The expected entries have
        // none, so building the window early fails the comparison.
        moments << QStringLiteral("sleep %1 showing %2%3")
                       .arg(QString::number(milliseconds), splash ? splash->message() : QStringLiteral("<no splash>"),
                            existing_main_window() ? QStringLiteral(" (window already built)") : QString());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (auto* splash = qobject_cast<QSplashScreen*>(watched)) {
            if (event->type() == QEvent::Show)
                moments << QStringLiteral("splash shown");
            if (event->type() == QEvent::Hide) {
                // Looked up at the moment of hiding, to tell a window that is built but not shown
                // from one that is not built.
                const MainWindow* window = existing_main_window();
                moments << QStringLiteral("splash hidden showing %1, window %2")
                               .arg(splash->message(),
                                    !window                   ? QStringLiteral("missing")
                                        : window->isVisible() ? QStringLiteral("visible")
                                                              : QStringLiteral("hidden"));
            }
        }
        if (auto* window = qobject_cast<MainWindow*>(watched); window && event->type() == QEvent::Show) {
            moments << QStringLiteral("window shown");
            close_when_loop_runs(window);
        }
        // The recorder only watches: returning true would keep the event from its receiver.
        return false;
    }

private:
    QTimer give_up;

    static QSplashScreen* visible_splash()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* splash = qobject_cast<QSplashScreen*>(widget); splash && splash->isVisible())
                return splash;
        return nullptr;
    }
};

QStringList expected_moments_with_splash()
{
    return {
        QStringLiteral("splash shown"),
        QStringLiteral("sleep 1000 showing ") + LEAD + QStringLiteral("Initializing Tallowmere..."),
        QStringLiteral("sleep 1500 showing ") + LEAD + QStringLiteral("Loading Package Tools..."),
        QStringLiteral("sleep 1400 showing ") + LEAD + QStringLiteral("Preparing Build Environment..."),
        QStringLiteral("sleep 1500 showing ") + LEAD + QStringLiteral("Almost Ready..."),
        QStringLiteral("splash hidden showing ") + LEAD + QStringLiteral("Almost Ready..., window hidden"),
        QStringLiteral("window shown"),
    };
}

std::unique_ptr<QSplashScreen> navy_splash()
{
    // Rows run from 0 to 599 and columns from 0 to 799, the bounds behind the position checks
    // below. The dark fill sets off the white text.
    QPixmap canvas(800, 600);
    canvas.fill(QColor(0, 0, 96));
    return std::make_unique<QSplashScreen>(canvas);
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void messages_show_at_bottom_centre_in_white();
    void splash_comes_and_goes_before_the_window_shows();
    void splash_error_skips_the_splash_steps();
    void real_start_up_sleeps_through_the_messages();
};

void StartupTest::messages_show_at_bottom_centre_in_white()
{
    const auto splash = navy_splash();
    splash->show();
    QStringList shown;
    QList<InkExtent> inks;
    // The callback takes the place of the sleep, so each message is read and grabbed while it is
    // on the splash.
    show_startup_messages(*splash, [&](int milliseconds) {
        shown << QStringLiteral("%1 ms: %2").arg(QString::number(milliseconds), splash->message());
        const QImage image = splash->grab().toImage().convertToFormat(QImage::Format_RGB32);
        inks << ink_in(image, image.rect());
    });

    QCOMPARE(shown,
             QStringList({
                 QStringLiteral("1000 ms: ") + LEAD + QStringLiteral("Initializing Tallowmere..."),
                 QStringLiteral("1500 ms: ") + LEAD + QStringLiteral("Loading Package Tools..."),
                 QStringLiteral("1400 ms: ") + LEAD + QStringLiteral("Preparing Build Environment..."),
                 QStringLiteral("1500 ms: ") + LEAD + QStringLiteral("Almost Ready..."),
             }));
    // Each message is one white line on the splash's bottom edge, centred.
    for (const InkExtent& ink : inks) {
        QVERIFY(!ink.box.isNull());
        QVERIFY(ink.pure_white > 0);
        // These are the last 40 of the 600 rows.
        QVERIFY2(ink.box.top() >= 560 && ink.box.bottom() <= 599,
                 qPrintable(QStringLiteral("message in rows %1 to %2").arg(ink.box.top()).arg(ink.box.bottom())));
        // The middle of columns 0 to 799 is 399.5. Ink from 300 to 504 would centre on 402, which
        // is 2.5 off and passes.
        QVERIFY2(qAbs((ink.box.left() + ink.box.right()) / 2.0 - 399.5) <= 6,
                 qPrintable(QStringLiteral("message in columns %1 to %2").arg(ink.box.left()).arg(ink.box.right())));
    }
}

void StartupTest::splash_comes_and_goes_before_the_window_shows()
{
    StartupRecorder recorder;
    const int exit_status = run_application(recorder.steps(navy_splash));

    QCOMPARE(recorder.moments, expected_moments_with_splash());
    QCOMPARE(exit_status, 0);
    QVERIFY(!existing_main_window());
}

void StartupTest::splash_error_skips_the_splash_steps()
{
    StartupRecorder recorder;
    StdoutCapture capture;
    // With no directory to look in, create_splash yields the error checked below, and start-up
    // goes on to the window.
    const int exit_status = run_application(recorder.steps([] { return create_splash([] { return QString(); }); }));
    const QByteArray printed = capture.take();

    QCOMPARE(printed, QByteArray("Splash error: the program's directory is unknown\n"));
    QCOMPARE(recorder.moments, QStringList({QStringLiteral("window shown")}));
    QCOMPARE(exit_status, 0);
}

void StartupTest::real_start_up_sleeps_through_the_messages()
{
    // The program's own steps: the splash drawn beside this test (there is no splash.png here)
    // and real sleeps.
    StartupRecorder recorder;
    StdoutCapture capture;
    QElapsedTimer clock;
    clock.start();
    const int exit_status = run_application(program_startup_steps());
    const qint64 elapsed = clock.elapsed();
    const QByteArray printed = capture.take();

    QCOMPARE(printed, QByteArray());
    // There are no sleep entries here, because these steps do not call the recorder.
    QCOMPARE(recorder.moments,
             QStringList({
                 QStringLiteral("splash shown"),
                 QStringLiteral("splash hidden showing ") + LEAD + QStringLiteral("Almost Ready..., window hidden"),
                 QStringLiteral("window shown"),
             }));
    // The four message sleeps add up to this: 1000 + 1500 + 1400 + 1500 ms.
    QVERIFY2(elapsed >= 5400, qPrintable(QStringLiteral("start-up took %1 ms").arg(elapsed)));
    QCOMPARE(exit_status, 0);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
