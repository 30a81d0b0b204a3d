// Package signatures judged as a Mac judges them, through the library the tools share: Mac-made
// packages signed with Apple's timestamps (the shared real-world set, see its PROVENANCE.md)
// checked at fixed moments around the expiry of their timestamp authority's certificate and of
// their signer's, and the notarization ticket stapled behind a package's heap: Apple's own, and
// tickets made here under a root the trust store is told is Apple's.
#include "certificate_info.h"
#include "notarization_ticket.h"
#include "signature_check.h"
#include "test_signing_chain.h"
#include "test_ticket.h"
#include "tool_runner.h"
#include "xar_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace mactools;

namespace {

const QString kRealWorld = QStringLiteral(REAL_WORLD_DIR "/realworld3/");
const QString kStapled = QStringLiteral("insoft-PrimeSDK.pkg"); // notarized, ticket stapled
const QString kComponent = QStringLiteral("insoft-primeplus-signed.pkg"); // signed, not stapled

std::time_t at(const char* iso)
{
    QDateTime when = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    when.setTimeZone(QTimeZone::utc());
    return std::time_t(when.toSecsSinceEpoch());
}

// `package` without the ticket stapled behind its heap and the trailer after it (stapler's
// trailer of no length where the heap ends stays).
QByteArray unstapled(const QByteArray& package)
{
    if (package.size() < 16 || package.mid(package.size() - 16, 4) != "t8lr")
        return package;
    qint64 length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | std::uint8_t(package[package.size() - 8 + i]);
    return package.left(package.size() - 16 - length);
}

// `ticket` stapled behind `package`'s heap, with its trailer.
QByteArray stapled(const QByteArray& package, const QByteArray& ticket, qint64 stated_length = -1)
{
    const qint64 length = stated_length >= 0 ? stated_length : ticket.size();
    QByteArray trailer("t8lr\x01\x00\x02\x00", 8);
    for (int i = 0; i < 8; ++i)
        trailer.append(char((length >> (8 * i)) & 0xff));
    return package + ticket + trailer;
}

signing::Sha256Fingerprint fingerprint_of(X509* cert)
{
    const std::vector<std::uint8_t> digest = crypto::sha256_fingerprint(cert);
    signing::Sha256Fingerprint fingerprint{};
    std::copy(digest.begin(), digest.end(), fingerprint.begin());
    return fingerprint;
}

} // namespace

class TestSignatureTrust : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString apple_keychain_; // trust/ holds Apple Root CA, taken from the package's own chain
    QString empty_keychain_; // an empty trust/
    TestCert ticket_root_, ticket_ca_, ticket_signer_, unmarked_signer_;

    signing::TrustStore trust(const QString& keychain, std::time_t now) const
    {
        signing::TrustStore store = keychain.isEmpty()
            ? signing::TrustStore(std::string(), false)
            : signing::TrustStore::for_keychain(keychain.toStdString(), false);
        store.set_clock(now);
        return store;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        if (!QFileInfo::exists(kRealWorld + kStapled))
            SKIP_OR_FAIL_IN_CI("the shared real-world packages are not beside the clone (../shared/real-world)");
        // Apple Root CA as the package carries it: its fingerprint is one of Apple's roots.
        const xar::Archive archive((kRealWorld + kStapled).toStdString());
        for (const xar::SignatureRef& signature : archive.toc().signatures)
            for (const std::vector<std::uint8_t>& der : signature.certificates) {
                const crypto::X509Ptr cert = crypto::from_der(der.data(), der.size());
                if (cert && crypto::display_name(cert.get()) == std::string("Apple Root CA"))
                    make_file(work_.filePath(QStringLiteral("apple/trust/apple-root.der")),
                              QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size())));
            }
        apple_keychain_ = work_.filePath(QStringLiteral("apple"));
        QVERIFY(QFileInfo::exists(apple_keychain_ + "/trust/apple-root.der"));
        empty_keychain_ = work_.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty_keychain_ + "/trust"));

        ticket_root_ = make_root(QStringLiteral("Ticket Test Root"));
        ticket_ca_
            = make_authority(QStringLiteral("Ticket Test Integration CA"), QStringLiteral("Test"), &ticket_root_);
        ticket_signer_ = make_ticket_signer(ticket_ca_);
        unmarked_signer_ = make_ticket_signer(ticket_ca_, false);
    }

    // Apple's timestamp authority certificates live about six weeks; the token's time is what
    // the signer's chain is judged at once it has expired, as long as the authority's chain was
    // valid at that time. The installer installs what these call trusted.
    void judges_real_timestamps_at_their_time_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("keychain");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("timestamp");
        const int developer_id = int(signing::SignatureStatus::developer_id);
        const QString stamped = QStringLiteral("2025-12-19 15:31:33 +0000");
        QTest::newRow("while the authority's certificate is valid")
            << kStapled << QStringLiteral("apple") << qint64(at("2026-01-10T12:00:00")) << developer_id << stamped;
        QTest::newRow("after the authority's certificate expired")
            << kStapled << QStringLiteral("apple") << qint64(at("2026-06-01T12:00:00")) << developer_id << stamped;
        QTest::newRow("after the signer's certificate expired too")
            << kStapled << QStringLiteral("apple") << qint64(at("2027-06-01T12:00:00")) << developer_id << stamped;
        QTest::newRow("a component, after both expired")
            << kComponent << QStringLiteral("apple") << qint64(at("2027-06-01T12:00:00")) << developer_id
            << QStringLiteral("2025-02-17 21:43:29 +0000");
        // Without Apple's root the same token is intact but vouches for nothing.
        QTest::newRow("no Apple root among the anchors")
            << kStapled << QStringLiteral("empty") << qint64(at("2026-06-01T12:00:00"))
            << int(signing::SignatureStatus::untrusted) << QString();
        QTest::newRow("no Apple root, after the signer's certificate expired")
            << kStapled << QStringLiteral("empty") << qint64(at("2027-06-01T12:00:00"))
            << int(signing::SignatureStatus::untrusted) << QString();
    }

    void judges_real_timestamps_at_their_time()
    {
        QFETCH(QString, package);
        QFETCH(QString, keychain);
        QFETCH(qint64, now);
        QFETCH(int, status);
        QFETCH(QString, timestamp);
        const signing::SignatureReport report = signing::check_package_signature(
            (kRealWorld + package).toStdString(), trust(work_.filePath(keychain), std::time_t(now)));
        QCOMPARE(int(report.status), status);
        QCOMPARE(QString::fromStdString(report.timestamp), timestamp);
        QCOMPARE(signing::is_trusted(report.status), status == int(signing::SignatureStatus::developer_id));
        const QString text = QString::fromStdString(signing::format_signature_report(package.toStdString(), report));
        QCOMPARE(text.contains(QStringLiteral("   Signed with a trusted timestamp on: ") + timestamp + "\n"),
                 !timestamp.isEmpty());
    }

    // pkgutil itself, at today's date, long after the notarized package's timestamp authority
    // certificate expired: the lines a Mac prints for it, in a Mac's order.
    void pkgutil_shows_the_notarized_package_as_a_mac_does()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CRATEMOOR_TRUST_SYSTEM_CERTS"));
        env.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), apple_keychain_);
        const ToolResult checked
            = run_tool(QStringLiteral("pkgutil"), {"--check-signature", kRealWorld + kStapled}, env);
        QCOMPARE(checked.exit_code, 0);
        QVERIFY2(checked.out.startsWith(
                     "Package \"insoft-PrimeSDK.pkg\":\n"
                     "   Status: signed by a developer certificate issued by Apple for distribution\n"
                     "   Notarization: a ticket is stapled, but its chain could not be checked: \"Apple Root CA - G3\" "
                     "is not among the trust anchors\n"
                     "   Signed with a trusted timestamp on: 2025-12-19 15:31:33 +0000\n"
                     "   Certificate Chain:\n"
                     "    1. Developer ID Installer: Richard Hughes (8XN79M4JCJ)\n"),
                 checked.out.constData());
        QVERIFY2(checked.out.contains("    3. Apple Root CA\n"), checked.out.constData());
    }

    // Each row staples a ticket behind the real notarized package (its own ticket, or one made
    // here) and names what the Notarization line says. Made tickets are signed under a root the
    // trust store is told is one of Apple's, beside Apple Root CA for the package's signature.
    void judges_the_stapled_ticket_data()
    {
        QTest::addColumn<QString>("ticket"); // "real", "made", or what is changed in a made one
        QTest::addColumn<QString>("keychain"); // "apple", "empty", or "" for no trust folder
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line"); // the Notarization line's words; "" for no line
        const int unchecked = int(signing::NotarizationState::unchecked);
        QTest::newRow("Apple's ticket, Apple Root CA - G3 not among the anchors")
            << "real"
            << "apple" << unchecked
            << "a ticket is stapled, but its chain could not be checked: \"Apple Root CA - G3\" is not among the "
               "trust anchors";
        QTest::newRow("Apple's ticket, no anchors at all")
            << "real"
            << "" << unchecked
            << "a ticket is stapled, but its chain could not be checked: no trust anchors "
               "are set up";
        QTest::newRow("made, naming this package")
            << "made"
            << "apple" << int(signing::NotarizationState::trusted) << "trusted by the Apple notary service";
        QTest::newRow("made, naming another package")
            << "other package"
            << "apple" << int(signing::NotarizationState::other_code) << "the stapled ticket names other code";
        QTest::newRow("made, a byte of its body changed")
            << "changed"
            << "apple" << int(signing::NotarizationState::invalid)
            << "the stapled ticket is not valid (its signature does not verify)";
        QTest::newRow("made, its root trusted but not Apple's")
            << "not Apple's root"
            << "apple" << unchecked << "a ticket is stapled, but its chain does not end in one of Apple's roots";
        QTest::newRow("made, its signer without Apple's ticket mark")
            << "unmarked"
            << "apple" << unchecked << "a ticket is stapled, but its chain does not end in one of Apple's roots";
        QTest::newRow("made, its trailer naming more than the file holds")
            << "long trailer"
            << "apple" << int(signing::NotarizationState::invalid)
            << "the stapled ticket is not valid (the stapled ticket's trailer names 99999999 bytes, which do not fit "
               "behind the heap)";
        QTest::newRow("nothing stapled") << "none"
                                         << "apple" << int(signing::NotarizationState::absent) << "";
    }

    void judges_the_stapled_ticket()
    {
        QFETCH(QString, ticket);
        QFETCH(QString, keychain);
        QFETCH(int, state);
        QFETCH(QString, line);
        const QByteArray real = read_whole(kRealWorld + kStapled);
        QByteArray package = real;
        if (ticket != "real") {
            package = unstapled(real);
            const xar::Archive archive((kRealWorld + kStapled).toStdString());
            std::vector<std::uint8_t> hash = archive.toc_checksum();
            if (ticket == "other package")
                hash[3] ^= 0x01;
            // The ticket is judged at the time it was issued: now, for the test's certificates.
            QByteArray made = make_ticket({{signing::kTicketHashSha1, hash}}, std::time(nullptr),
                                          ticket == "unmarked" ? unmarked_signer_ : ticket_signer_, {ticket_ca_});
            if (ticket == "changed")
                made[made.indexOf("g8tk") + 30] = char(made[made.indexOf("g8tk") + 30] ^ 0x01);
            if (ticket != "none")
                package = stapled(package, made, ticket == "long trailer" ? 99999999 : -1);
        }
        const QString path = work_.filePath(QStringLiteral("stapled.pkg"));
        make_file(path, package);
        signing::TrustStore store
            = trust(keychain.isEmpty() ? QString() : work_.filePath(keychain), std::time(nullptr));
        if (ticket != "real") {
            // The made ticket's root is in the trust folder and, except in one row, taken as Apple's.
            make_file(work_.filePath(QStringLiteral("apple/trust/ticket-root.pem")), ticket_root_.pem());
            store = trust(work_.filePath(keychain), std::time(nullptr));
            std::vector<signing::Sha256Fingerprint> roots = signing::apple_root_fingerprints();
            if (ticket != "not Apple's root")
                roots.push_back(fingerprint_of(ticket_root_.cert.get()));
            store.set_apple_roots(roots);
            QFile::remove(work_.filePath(QStringLiteral("apple/trust/ticket-root.pem")));
        }
        const signing::SignatureReport report = signing::check_package_signature(path.toStdString(), store);
        QVERIFY2(int(report.notarization.state) == state, report.notarization.problem.c_str());
        QCOMPARE(QString::fromStdString(signing::notarization_text(report.notarization)), line);
        const QString text = QString::fromStdString(signing::format_signature_report("stapled.pkg", report));
        QCOMPARE(text.contains(QStringLiteral("\n   Notarization: ") + line + "\n"), !line.isEmpty());
        QVERIFY2(line.isEmpty()
                     || text.indexOf(QStringLiteral("Notarization:"))
                         < text.indexOf(QStringLiteral("Certificate Chain:")),
                 qPrintable(text));
        // The package's own signature is judged the same whatever is stapled behind it.
        if (keychain == "apple")
            QCOMPARE(int(report.status), int(signing::SignatureStatus::developer_id));
    }
};

QTEST_GUILESS_MAIN(TestSignatureTrust)
#include "tst_signature_trust.moc"
