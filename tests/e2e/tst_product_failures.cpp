// A distribution package that cannot be finished leaves nothing behind: no product archive, no
// manifest, no staging tree; the stand-ins do the work, the window reports the failure.

#include "main_window.h"
#include "modal_answerer.h"
#include "scoped_environment.h"
#include "test_files.h"
#include "test_requirements.h"
#include "window_probe.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

class TestProductFailures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void failure_leaves_nothing_behind_data();
    void failure_leaves_nothing_behind();
};

void TestProductFailures::initTestCase()
{
    REQUIRE_STAND_INS({QStringLiteral("ditto"), QStringLiteral("pkgbuild"), QStringLiteral("pkgutil"),
                       QStringLiteral("productbuild")});
}

void TestProductFailures::failure_leaves_nothing_behind_data()
{
    QTest::addColumn<QString>("identity"); // "" signs nothing
    QTest::addColumn<bool>("manifest_blocked"); // a folder sits where the manifest goes
    QTest::addColumn<QString>("message_start");
    QTest::newRow("productbuild refuses the identity")
        << "Developer ID Installer: Nobody (NOBODY0000)" << false << "productbuild failed: ";
    QTest::newRow("the manifest cannot be written") << "" << true << "Cannot write the MDM manifest ";
}

void TestProductFailures::failure_leaves_nothing_behind()
{
    QFETCH(QString, identity);
    QFETCH(bool, manifest_blocked);
    QFETCH(QString, message_start);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString output = scratch.filePath(QStringLiteral("Hello.pkg"));
    const QString manifest = output + QStringLiteral(".plist");
    const QString staging_parent = scratch.filePath(QStringLiteral("tmp"));
    make_bundle(scratch.filePath(QStringLiteral("src/Hello.app")));
    make_directory(scratch.filePath(QStringLiteral("keychain")));
    make_directory(staging_parent);
    if (manifest_blocked)
        make_directory(manifest);

    ScopedEnvironment environment;
    environment.prepend_to_path(test_requirements::stand_in_dir());
    environment.set("CRATEMOOR_KEYCHAIN_DIR", scratch.filePath(QStringLiteral("keychain")));
    MainWindow window;
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(scratch.filePath(QStringLiteral("src/Hello.app")));
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(output);
    widget_of<QGroupBox>(&window, "product_box")->setChecked(true);
    widget_of<QLineEdit>(&window, "download_url_edit")->setText(QStringLiteral("https://example.com/Hello.pkg"));
    if (!identity.isEmpty()) {
        widget_of<QCheckBox>(&window, "sign_checkbox")->setChecked(true);
        widget_of<QLineEdit>(&window, "sign_identity_edit")->setText(identity);
    }
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    build_through_window(window, answerer);
    if (QTest::currentTestFailed())
        return;
    const ModalAnswerer::Seen& box = answerer.seen().at(0);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QVERIFY2(box.text.startsWith(message_start), qPrintable(box.text));
    QVERIFY2(!QFileInfo::exists(output), "a product archive was left behind");
    QCOMPARE(QFileInfo(manifest).isDir(), manifest_blocked); // nothing written in its place
    QVERIFY(!QFileInfo(manifest).isFile());
    const QStringList log = log_entries_of(window);
    const QString staging = log.value(1).section(QStringLiteral("Created temporary directory: "), 1);
    QVERIFY2(!staging.isEmpty() && !QFileInfo::exists(staging), qPrintable(log.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestProductFailures)
#include "tst_product_failures.moc"
