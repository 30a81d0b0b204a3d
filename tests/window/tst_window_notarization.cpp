// "Check Notarization Readiness" end to end: a package built by the pkgbuild stand-in around an
// app, checked by the real cratemoor-notary-check on the window's worker thread.
#include "log_text.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "run_command.h"
#include "scoped_environment.h"
#include "test_requirements.h"
#include "window_probe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestWindowNotarization : public QObject {
    Q_OBJECT

private slots:
    // Unsigned, so the package itself has two problems: no Developer ID Installer signature and
    // no secure timestamp. Its app's executable is a script, which the service does not sign-check.
    void a_package_with_two_problems()
    {
        REQUIRE_STAND_INS({"pkgbuild", "cratemoor-notary-check"});
        QTemporaryDir scratch;
        ScopedEnvironment environment;
        environment.prepend_to_path(test_requirements::stand_in_dir());
        environment.set("CRATEMOOR_KEYCHAIN_DIR", scratch.filePath(QStringLiteral("keychain")));
        const QString contents = scratch.filePath(QStringLiteral("root/Probe.app/Contents"));
        QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
        QFile executable(contents + QStringLiteral("/MacOS/Probe"));
        QVERIFY(executable.open(QIODevice::WriteOnly));
        executable.write("#!/bin/sh\necho probe\n");
        executable.close();
        const QString package = scratch.filePath(QStringLiteral("Probe.pkg"));
        const CommandResult built = run_command(
            {QStringLiteral("pkgbuild"), QStringLiteral("--root"), scratch.filePath(QStringLiteral("root")),
             QStringLiteral("--identifier"), QStringLiteral("com.example.probe"), QStringLiteral("--version"),
             QStringLiteral("1.0"), QStringLiteral("--install-location"), QStringLiteral("/Applications"), package});
        QVERIFY2(built.exit_code == 0, qPrintable(built.stderr));

        MainWindow window;
        ModalAnswerer answerer;
        answerer.choose_file(package);
        answerer.press(QMessageBox::Ok);
        widget_of<QPushButton>(&window, "notary_btn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 2, 60000);
        QCOMPARE(answerer.unexpected(), 0);

        const ModalAnswerer::Seen& box = answerer.seen().at(1);
        QCOMPARE(box.title, QStringLiteral("Notarization Readiness"));
        QCOMPARE(box.text, QStringLiteral("2 problems would stop notarization"));
        const QStringList entries = log_entries_of(window);
        const QStringList expected_problems = {
            QStringLiteral("  Probe.pkg: The package is not signed with a valid Developer ID Installer certificate. "
                           "(the package is not signed) Fix: Sign the package with your Developer ID Installer "
                           "identity (fill in \"Sign package\")."),
            QStringLiteral("  Probe.pkg: The package signature does not include a secure timestamp. (the package is "
                           "not signed) Fix: Sign the package with a secure timestamp (productsign --timestamp)."),
        };
        QVERIFY2(entries.size() >= 7, qPrintable(entries.join(QLatin1Char('|'))));
        QCOMPARE(entries.mid(0, 2),
                 (QStringList{QStringLiteral("Checking notarization readiness: ") + package,
                              QStringLiteral("Running: cratemoor-notary-check --json --list-at-most 200 ") + package}));
        QCOMPARE(entries.mid(2, 4),
                 (QStringList{QStringLiteral("\n=== Notarization Readiness ==="), QStringLiteral("Binaries checked: 0")}
                  + expected_problems));
        QVERIFY(
            entries.contains(QStringLiteral("  Not checked offline: Apple's malware scan, whether a certificate has "
                                            "been revoked, and whether a timestamp comes from Apple's own "
                                            "authority.")));
        QCOMPARE(entries.last(), QStringLiteral("2 problems would stop notarization"));
    }
};

QTEST_MAIN(TestWindowNotarization)
#include "tst_window_notarization.moc"
