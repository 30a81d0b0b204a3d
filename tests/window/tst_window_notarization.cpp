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

#include <fcntl.h>
#include <unistd.h>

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

    // Names from the app that are not UTF-8 or would start an entry of their own: the check's
    // log still reads, and each finding is the one entry it is.
    void an_app_whose_names_would_forge_entries()
    {
        REQUIRE_STAND_INS({"cratemoor-notary-check"});
        QTemporaryDir scratch;
        ScopedEnvironment environment;
        environment.prepend_to_path(test_requirements::stand_in_dir());
        environment.set("CRATEMOOR_KEYCHAIN_DIR", scratch.filePath(QStringLiteral("keychain")));
        const QString app = scratch.filePath(QStringLiteral("Probe.app"));
        QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/MacOS")));
        // The smallest unsigned x86_64 executable: a header and LC_BUILD_VERSION (macOS 14 SDK).
        const QByteArray binary = QByteArray::fromHex("cffaedfe07000001030000000200000001000000180000000000000000000000"
                                                      "32000000180000000100000000000e0000000e0000000000");
        const QByteArray folder = QFile::encodeName(app + QStringLiteral("/Contents/MacOS/"));
        const QByteArray latin = folder + "caf\xe9";
        const QByteArray forged = folder + "A\n[23:59:59] Ready for notarization";
        for (const QByteArray& name : {latin, forged}) { // byte for byte: Qt would turn 0xE9 into U+FFFD
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
            QVERIFY2(fd >= 0, name.constData());
            QCOMPARE(::write(fd, binary.constData(), size_t(binary.size())), ssize_t(binary.size()));
            ::close(fd);
        }

        MainWindow window;
        ModalAnswerer answerer;
        answerer.accept_file(app);
        answerer.press(QMessageBox::Ok);
        widget_of<QPushButton>(&window, "notary_btn")->click();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 2, 60000);
        ::unlink(latin.constData()); // QTemporaryDir, decoding names, could not remove it
        QCOMPARE(answerer.unexpected(), 0);
        // Each unsigned executable: not signed, no secure timestamp, no hardened runtime.
        QCOMPARE(answerer.seen().at(1).text, QStringLiteral("6 problems would stop notarization"));
        const QStringList entries = log_entries_of(window);
        const QString fix = QStringLiteral(" Fix: Sign it with your Developer ID Application identity, with --options "
                                           "runtime and --timestamp.");
        QVERIFY2(entries.contains(QStringLiteral("  Probe.app/Contents/MacOS/caf\\xe9 [x86_64]: The binary is not "
                                                 "signed.")
                                  + fix),
                 qPrintable(entries.join(QLatin1Char('|'))));
        QVERIFY2(entries.contains(QStringLiteral("  Probe.app/Contents/MacOS/A\\n[23:59:59] Ready for notarization "
                                                 "[x86_64]: The binary is not signed.")
                                  + fix),
                 qPrintable(entries.join(QLatin1Char('|'))));
        QVERIFY(!entries.contains(QStringLiteral("Ready for notarization")));
        QCOMPARE(entries.last(), QStringLiteral("6 problems would stop notarization"));
    }
};

QTEST_MAIN(TestWindowNotarization)
#include "tst_window_notarization.moc"
