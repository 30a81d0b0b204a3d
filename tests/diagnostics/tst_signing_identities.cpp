#include "diagnostic_window.h"
#include "fake_tools.h"
#include "modal_answerer.h"
#include "scoped_environment.h"
#include "test_requirements.h"
#ifdef HAVE_SECURITY_STAND_IN
#include "test_certificate.h"
#endif

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(FakeTools::Response)

namespace {

const QString SECURITY = QStringLiteral("security");
const QStringList FIND_IDENTITY
    = {SECURITY, QStringLiteral("find-identity"), QStringLiteral("-v"), QStringLiteral("-p"), QStringLiteral("basic")};

} // namespace

class TestSigningIdentities : public QObject {
    Q_OBJECT

private slots:
    void shows_the_listing_in_its_own_box_data();
    void shows_the_listing_in_its_own_box();
    void warns_when_the_listing_fails_data();
    void warns_when_the_listing_fails();
    void lists_a_certificate_with_the_stand_in();

private:
    // Presses "List Identities" with an earlier log entry in place, checks the log is untouched
    // and returns the one dialog that came up.
    ModalAnswerer::Seen press_list_identities(QMessageBox::StandardButton answer);
};

// QCOMPARE cannot be used in a function that returns a value, so a problem comes back as a Seen
// with only a marker for its kind, and the caller's first comparison then fails. The result is
// returned by value because window and answerer end with this call.
ModalAnswerer::Seen TestSigningIdentities::press_list_identities(QMessageBox::StandardButton answer)
{
    MainWindow window;
    window.log(QStringLiteral("an earlier entry"));
    ModalAnswerer answerer;
    answerer.press(answer);
    press_button(window, "list_identities_btn");

    ModalAnswerer::Seen problem;
    if (log_entries_of(window) != QStringList{QStringLiteral("an earlier entry")})
        problem.kind = QStringLiteral("<the build log was changed>");
    else if (answerer.unexpected() != 0 || answerer.seen().size() != 1)
        problem.kind = QStringLiteral("<not exactly one dialog, answered as expected>");
    else
        return answerer.seen().first();
    return problem;
}

void TestSigningIdentities::shows_the_listing_in_its_own_box_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::newRow("identities") << QByteArray("  1) 0B271B15256A58547740D354D2C05448B33A91CC \"Developer ID Installer: "
                                              "Example (TEAMID)\"\n     1 valid identities found\n");
    // Success with no output still opens the box, with empty details.
    QTest::newRow("empty output") << QByteArray();
}

void TestSigningIdentities::shows_the_listing_in_its_own_box()
{
    QFETCH(QByteArray, listing);
    FakeTools tools;
    // With exit code 0 the error stream is left out: the details must equal stdout alone, its line
    // breaks included.
    tools.add(SECURITY, {0, listing, "ignored\n"});

    const ModalAnswerer::Seen box = press_list_identities(QMessageBox::Ok);

    QCOMPARE(box.kind, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Available Signing Identities"));
    QCOMPARE(box.text, QStringLiteral("Available identities:"));
    QCOMPARE(box.detailed_text, QString::fromUtf8(listing));
    QVERIFY(!box.has_parent);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok)); // the box's own default
    QCOMPARE(tools.calls(), QList<QStringList>{FIND_IDENTITY});
}

void TestSigningIdentities::warns_when_the_listing_fails_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<FakeTools::Response>("response");
    QTest::addColumn<bool>("run_fails");
    QTest::newRow("non-zero exit: its output is dropped")
        << true << FakeTools::Response{1, "  1) ABC \"Someone\"\n", "security: error\n"} << false;
    // The response is a filler: with `found` false it is never registered.
    QTest::newRow("security missing from PATH") << false << FakeTools::Response{} << true;
    // 0xC3 opens a two-byte UTF-8 sequence, and "(" cannot be its second byte. The run counts as
    // failed although the exit code is 0.
    QTest::newRow("output is not UTF-8") << true << FakeTools::Response{0, "\xc3(\n", ""} << true;
}

void TestSigningIdentities::warns_when_the_listing_fails()
{
    QFETCH(bool, found);
    QFETCH(FakeTools::Response, response);
    QFETCH(bool, run_fails);
    FakeTools tools(FakeTools::Path::Only);
    if (found)
        tools.add(SECURITY, response);
    // A reason follows the colon only when the command could not be run or its output could not be
    // decoded; a plain non-zero exit gives the bare sentence, without the error stream.
    const QString expected_text = run_fails
        ? QStringLiteral("Failed to list identities: ") + run_failure_of(FIND_IDENTITY)
        : QStringLiteral("Failed to list identities");

    const ModalAnswerer::Seen box = press_list_identities(QMessageBox::Ok);

    QCOMPARE(box.kind, QStringLiteral("QMessageBox"));
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, expected_text);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.has_parent);
    QCOMPARE(box.detailed_text, QString());
}

void TestSigningIdentities::lists_a_certificate_with_the_stand_in()
{
#ifndef HAVE_SECURITY_STAND_IN
    QSKIP("the security stand-in is not part of this build");
#else
    REQUIRE_STAND_INS({"security"});
    QTemporaryDir keychain;
    const TestCertificate cert = make_test_certificate(QStringLiteral("Developer ID Installer: Probe (TEAM1)"));
    QVERIFY(write_test_file(keychain.filePath(QStringLiteral("probe.pem")), cert.pem));
    // Declared outside the block so that it outlives the changed environment, which is put back
    // before the comparisons.
    ModalAnswerer::Seen box;
    {
        ScopedEnvironment environment;
        environment.prepend_to_path(test_requirements::stand_in_dir());
        environment.set("CRATEMOOR_KEYCHAIN_DIR", keychain.path());
        box = press_list_identities(QMessageBox::Ok);
    }

    QCOMPARE(box.title, QStringLiteral("Available Signing Identities"));
    // The fingerprint comes from the certificate just written, so the listing must show that one
    // identity and count 1.
    QCOMPARE(box.detailed_text,
             QStringLiteral("  1) ") + cert.sha1_hex()
                 + QStringLiteral(" \"Developer ID Installer: Probe (TEAM1)\"\n"
                                  "     1 valid identities found\n"));
#endif
}

QTEST_MAIN(TestSigningIdentities)
#include "tst_signing_identities.moc"
