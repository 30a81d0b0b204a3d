// The window on a laptop screen (the test runs once per screen size, set through the offscreen
// platform's screen configuration): it opens no taller than the available area, 900 pixels wide,
// with the form in a scroll area, so the bottom buttons can be scrolled to.
#include "main_window.h"
#include "window_probe.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

class TestWindowScreen : public QObject {
    Q_OBJECT

private slots:
    void opens_within_the_available_height()
    {
        const QSize expected_screen(qEnvironmentVariableIntValue("EXPECTED_SCREEN_WIDTH"),
                                    qEnvironmentVariableIntValue("EXPECTED_SCREEN_HEIGHT"));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(available.size(), expected_screen); // the configuration took effect

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect frame = window.frameGeometry();
        QCOMPARE(window.width(), 900);
        QVERIFY2(frame.top() >= available.top() && frame.bottom() <= available.bottom(),
                 qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        QCOMPARE(window.geometry().left(), 100);

        auto* scroll = qobject_cast<QScrollArea*>(window.centralWidget());
        QVERIFY(scroll != nullptr);
        QWidget* form = scroll->widget();
        QCOMPARE(form->objectName(), QStringLiteral("form_widget"));
        QCOMPARE(form->layout()->spacing(), 15);
        QCOMPARE(form->layout()->contentsMargins(), QMargins(20, 20, 20, 20));
        // The form is taller than the window: it scrolls, and the last button can be reached.
        QVERIFY2(form->sizeHint().height() > scroll->viewport()->height(), "the form fits without scrolling");
        // Scrolling squeezes nothing: the build log keeps the height it has on a tall screen.
        QCOMPARE(widget_of<QTextEdit>(&window, "log_text")->height(), 150);
        auto* last = widget_of<QPushButton>(&window, "notary_btn");
        QVERIFY(scroll->verticalScrollBar()->isVisible());
        scroll->ensureWidgetVisible(last);
        const QRect shown = QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
        QVERIFY2(scroll->viewport()->rect().contains(shown), "the last button cannot be scrolled into view");

        // With the distribution package's fields shown, the form still fits the window's width
        // and its last field can be scrolled to.
        widget_of<QGroupBox>(&window, "product_box")->setChecked(true);
        QTRY_VERIFY(widget_of<QLineEdit>(&window, "download_url_edit")->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QCOMPARE(window.width(), 900);
        auto* url = widget_of<QLineEdit>(&window, "download_url_edit");
        scroll->ensureWidgetVisible(url);
        const QRect field = QRect(url->mapTo(scroll->viewport(), QPoint(0, 0)), url->size());
        QVERIFY2(scroll->viewport()->rect().contains(field), "the download URL field cannot be scrolled into view");
    }
};

QTEST_MAIN(TestWindowScreen)
#include "tst_window_screen.moc"
