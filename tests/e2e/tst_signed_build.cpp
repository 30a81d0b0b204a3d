// Signing as a user meets it: a certification authority and a Developer-ID-Installer-like
// identity made with the openssl command, exported as a password-protected PKCS#12 file and
// imported with `security import`; then the real window (offscreen) lists the identity and
// builds a signed package. The package is checked with `pkgutil --check-signature` and,
// independently, with the openssl command on the signature bytes cut out of it; a package whose
// stored TOC had one byte flipped must fail the check.

#include "expected_texts.h"
#include "local_timestamp_authority.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "package_builder_thread.h"
#include "scoped_environment.h"
#include "signed_package_surgery.h"
#include "test_files.h"
#include "test_requirements.h"
#ifdef CRATEMOOR_HAS_CODESIGN
#include "installed_tree.h"
#include "unsigned_macho.h"
#endif
#include "window_probe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <memory>

namespace {

const QString CA_NAME = QStringLiteral("Cratemoor E2E Root CA");
const QString IDENTITY_NAME = QStringLiteral("Developer ID Installer: Cratemoor E2E (E2ETEAM001)");
const QString APPLICATION_IDENTITY = QStringLiteral("Developer ID Application: Cratemoor E2E (E2ETEAM001)");
const QByteArray P12_PASSWORD = "e2e p12 secret";
const QStringList STAND_INS = {QStringLiteral("ditto"),    QStringLiteral("pkgbuild"),     QStringLiteral("pkgutil"),
                               QStringLiteral("security"), QStringLiteral("productbuild"), QStringLiteral("installer")};

// The certificates' extensions, as a Developer ID Installer chain has them: Apple's marks on the
// leaf (the Developer ID Installer extension, critical, holding an ASN.1 NULL, and the package
// signing purpose).
const QByteArray OPENSSL_CONFIG = "[req]\n"
                                  "distinguished_name = dn\n"
                                  "prompt = no\n"
                                  "[dn]\n"
                                  "CN = Cratemoor E2E Root CA\n"
                                  "[ca_ext]\n"
                                  "basicConstraints = critical,CA:TRUE\n"
                                  "keyUsage = critical,keyCertSign,cRLSign\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "[leaf_ext]\n"
                                  "basicConstraints = critical,CA:FALSE\n"
                                  "keyUsage = critical,digitalSignature\n"
                                  "extendedKeyUsage = 1.2.840.113635.100.4.13\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "authorityKeyIdentifier = keyid:always\n"
                                  "1.2.840.113635.100.6.1.14 = critical,DER:05:00\n"
                                  "[devid_ca_ext]\n"
                                  "basicConstraints = critical,CA:TRUE\n"
                                  "keyUsage = critical,keyCertSign,cRLSign\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "authorityKeyIdentifier = keyid:always\n"
                                  "1.2.840.113635.100.6.2.6 = critical,DER:05:00\n"
                                  "[app_ext]\n"
                                  "basicConstraints = critical,CA:FALSE\n"
                                  "keyUsage = critical,digitalSignature\n"
                                  "extendedKeyUsage = critical,codeSigning\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "authorityKeyIdentifier = keyid:always\n"
                                  "1.2.840.113635.100.6.1.13 = critical,DER:05:00\n"
                                  "[tsa_ext]\n"
                                  "basicConstraints = critical,CA:FALSE\n"
                                  "keyUsage = critical,digitalSignature\n"
                                  "extendedKeyUsage = critical,timeStamping\n"
                                  "subjectKeyIdentifier = hash\n"
                                  "authorityKeyIdentifier = keyid:always\n";

struct Run {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    QString text() const { return QString::fromUtf8(out + err); }
};

Run run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.err = program.toUtf8() + " did not finish";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The start of a universal binary with an x86_64 and an arm64 slice: what the build reads for
// the product's architectures.
QByteArray universal_header()
{
    QByteArray header;
    const auto be32 = [&header](quint32 value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((value >> shift) & 0xff));
    };
    be32(0xcafebabe);
    be32(2);
    for (const quint32 cpu : {0x01000007u, 0x0100000cu}) {
        be32(cpu);
        be32(cpu == 0x01000007u ? 3 : 0);
        be32(0x4000);
        be32(0x10);
        be32(14);
    }
    return header;
}

// A property list read into nested values, with the keys of each dictionary kept in order.
struct PlistNode {
    QString type; // dict, array, string, integer
    QString text;
    QList<std::pair<QString, PlistNode>> entries; // dict
    QList<PlistNode> items; // array
    const PlistNode* at(const QString& key) const
    {
        for (const auto& [name, node] : entries)
            if (name == key)
                return &node;
        return nullptr;
    }
};

PlistNode read_node(QXmlStreamReader& xml)
{
    PlistNode node;
    node.type = xml.name().toString();
    if (node.type == QLatin1String("dict")) {
        QString key;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("key"))
                key = xml.readElementText();
            else
                node.entries.append({key, read_node(xml)});
        }
    } else if (node.type == QLatin1String("array")) {
        while (xml.readNextStartElement())
            node.items.append(read_node(xml));
    } else {
        node.text = xml.readElementText();
    }
    return node;
}

// The keys a manifest may use, from Apple's documentation of the manifest
// (ManifestURL: items; ItemsItem: assets, metadata; AssetsItem; Metadata).
const QStringList ASSET_KEYS = {"kind", "md5-size", "md5s", "sha256-size", "sha256s", "url"};
const QStringList METADATA_KEYS
    = {"bundle-identifier", "bundle-version", "items", "kind", "sizeInBytes", "subtitle", "title"};

QStringList keys_of(const PlistNode& node)
{
    QStringList keys;
    for (const auto& entry : node.entries)
        keys.append(entry.first);
    return keys;
}

// pkgutil's fingerprint rows: 22 bytes a row, upper-case hex.
QString fingerprint_rows(const QByteArray& digest)
{
    QString rows;
    for (qsizetype row = 0; row < digest.size(); row += 22) {
        rows += QStringLiteral("          ");
        for (qsizetype i = row; i < qMin(row + 22, digest.size()); ++i)
            rows += QLatin1Char(' ') + QString::fromLatin1(digest.mid(i, 1).toHex().toUpper());
        rows += QLatin1Char('\n');
    }
    return rows;
}

} // namespace

class TestSignedBuild : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lists_the_identity();
    void builds_a_signed_package();
    void check_signature_reports_the_chain();
    void signatures_verify_with_openssl();
    void flipped_toc_byte_fails_the_check();
    void builds_and_installs_a_signed_product_archive();
#ifdef CRATEMOOR_HAS_CODESIGN
    void code_signed_build_passes_the_notarization_check();
#endif

private:
    // A certificate as the openssl command describes it, for the expected report.
    struct Certificate {
        QString name;
        QString pem_path;
        QByteArray der;
        QString expires; // "YYYY-MM-DD HH:MM:SS +0000"
    };

    void openssl(const QStringList& args);
    Certificate describe(const QString& name, const QString& pem_path);
    void set_environment(ScopedEnvironment& environment) const;

    QTemporaryDir work;
    QString keychain;
    // A Developer ID signature asks for a trusted timestamp: this authority, on the loopback.
    std::unique_ptr<LocalTimestampAuthority> authority;
    QString package; // built by builds_a_signed_package
    Certificate ca, leaf;
};

void TestSignedBuild::openssl(const QStringList& args)
{
    const Run result = run(QStringLiteral("openssl"), args);
    QVERIFY2(result.exit_code == 0,
             qPrintable(QStringLiteral("openssl ") + args.join(QLatin1Char(' ')) + QLatin1Char('\n') + result.text()));
}

TestSignedBuild::Certificate TestSignedBuild::describe(const QString& name, const QString& pem_path)
{
    Certificate cert{name, pem_path, {}, {}};
    const QString der_path = pem_path + QStringLiteral(".der");
    openssl({QStringLiteral("x509"), QStringLiteral("-in"), pem_path, QStringLiteral("-outform"), QStringLiteral("DER"),
             QStringLiteral("-out"), der_path});
    cert.der = read_file(der_path);
    // "notAfter=2027-01-14 13:21:32Z"
    const Run end = run(QStringLiteral("openssl"),
                        {QStringLiteral("x509"), QStringLiteral("-in"), pem_path, QStringLiteral("-noout"),
                         QStringLiteral("-enddate"), QStringLiteral("-dateopt"), QStringLiteral("iso_8601")});
    const QString line = QString::fromLatin1(end.out).trimmed();
    if (line.startsWith(QLatin1String("notAfter=")) && line.endsWith(QLatin1Char('Z')))
        cert.expires = line.mid(9).chopped(1) + QStringLiteral(" +0000");
    return cert;
}

void TestSignedBuild::set_environment(ScopedEnvironment& environment) const
{
    environment.prepend_to_path(test_requirements::stand_in_dir());
    environment.set("CRATEMOOR_KEYCHAIN_DIR", keychain);
    environment.unset("CRATEMOOR_TRUST_SYSTEM_CERTS");
    environment.unset("SOURCE_DATE_EPOCH");
    environment.set("CRATEMOOR_TIMESTAMP_URL",
                    authority ? authority->url().toUtf8() : QByteArray("http://127.0.0.1:1/ts01"));
}

// The chain is made here with the openssl command, as a user would make a test identity, and
// imported the way a Developer ID Installer identity exported from a Mac is.
void TestSignedBuild::initTestCase()
{
    REQUIRE_STAND_INS(STAND_INS);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        SKIP_OR_FAIL_IN_CI(QStringLiteral("the openssl command is needed to make the test identity"));
    QVERIFY(work.isValid());
    keychain = work.filePath(QStringLiteral("keychain"));
    const auto at = [this](const char* name) { return work.filePath(QLatin1String(name)); };
    write_file(at("openssl.cnf"), OPENSSL_CONFIG, PLAIN_FILE_MODE);

    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days",
             "30", "-config", at("openssl.cnf"), "-extensions", "ca_ext"});
    openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", at("leaf.key"), "-out", at("leaf.csr"),
             "-config", at("openssl.cnf"), "-subj",
             QStringLiteral("/CN=%1/OU=E2ETEAM001/O=Cratemoor E2E/C=US").arg(IDENTITY_NAME)});
    openssl({"x509", "-req", "-in", at("leaf.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-set_serial", "2",
             "-days", "30", "-extfile", at("openssl.cnf"), "-extensions", "leaf_ext", "-out", at("leaf.pem")});
    openssl({"pkcs12", "-export", "-inkey", at("leaf.key"), "-in", at("leaf.pem"), "-certfile", at("ca.pem"),
             "-passout", QStringLiteral("pass:") + QString::fromLatin1(P12_PASSWORD), "-out", at("identity.p12")});
    openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", at("tsa.key"), "-out", at("tsa.csr"), "-config",
             at("openssl.cnf"), "-subj", "/CN=Cratemoor E2E Timestamp Authority"});
    openssl({"x509", "-req", "-in", at("tsa.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-set_serial", "3",
             "-days", "30", "-extfile", at("openssl.cnf"), "-extensions", "tsa_ext", "-out", at("tsa.pem")});
    if (QTest::currentTestFailed())
        return;
    make_directory(at("tsa"));
    authority
        = std::make_unique<LocalTimestampAuthority>(read_file(at("tsa.pem")), read_file(at("tsa.key")), at("tsa"));
    QVERIFY2(authority->listening(), qPrintable(authority->error()));
    ca = describe(CA_NAME, at("ca.pem"));
    leaf = describe(IDENTITY_NAME, at("leaf.pem"));
    QVERIFY(!ca.der.isEmpty() && !leaf.der.isEmpty());
    QVERIFY2(!leaf.expires.isEmpty(), "openssl x509 -enddate gave no date");

    ScopedEnvironment environment;
    set_environment(environment);
    const Run imported
        = run(QStringLiteral("security"), {"import", at("identity.p12"), "-P", QString::fromLatin1(P12_PASSWORD)});
    QVERIFY2(imported.exit_code == 0, qPrintable(imported.text()));
    QCOMPARE(imported.out, QByteArray("1 identity imported.\n"));

    make_directory(keychain + QStringLiteral("/trust"));
    QVERIFY(QFile::copy(at("ca.pem"), keychain + QStringLiteral("/trust/ca.pem")));
}

// "List Identities": the box (answered from the answerer's timer) holds security's listing of
// the one valid identity, with its SHA-1 fingerprint.
void TestSignedBuild::lists_the_identity()
{
    ScopedEnvironment environment;
    set_environment(environment);
    MainWindow window;
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    widget_of<QPushButton>(&window, "list_identities_btn")->click();
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.unexpected(), 0);
    const ModalAnswerer::Seen& box = answerer.seen().at(0);
    QCOMPARE(box.title, QStringLiteral("Available Signing Identities"));
    const QString sha1
        = QString::fromLatin1(QCryptographicHash::hash(leaf.der, QCryptographicHash::Sha1).toHex().toUpper());
    QCOMPARE(box.detailed_text,
             QStringLiteral("  1) %1 \"%2\"\n     1 valid identities found\n").arg(sha1, IDENTITY_NAME));
}

// "Sign package" checked, the start of the identity's name typed: the build succeeds and its log
// says which identity signed it.
void TestSignedBuild::builds_a_signed_package()
{
    const QString location = work.filePath(QStringLiteral("Apps"));
    const QString bundle = work.filePath(QStringLiteral("src/Signed Hello.app"));
    const QString output = work.filePath(QStringLiteral("Signed Hello.pkg"));
    const QString typed_identity = QStringLiteral("Developer ID Installer: Cratemoor E2E");
    make_bundle(bundle);

    ScopedEnvironment environment;
    set_environment(environment);
    MainWindow window;
    widget_of<QComboBox>(&window, "install_combo")->setCurrentText(QStringLiteral("Custom..."));
    widget_of<QLineEdit>(&window, "custom_install_edit")->setText(location);
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(bundle);
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(output);
    widget_of<QLineEdit>(&window, "package_id_edit")->setText(QStringLiteral("com.cratemoor.signed-hello"));
    widget_of<QLineEdit>(&window, "version_edit")->setText(QStringLiteral("1.0"));
    auto* identity_edit = widget_of<QLineEdit>(&window, "sign_identity_edit");
    QVERIFY(!identity_edit->isEnabled());
    widget_of<QCheckBox>(&window, "sign_checkbox")->setChecked(true);
    QVERIFY(identity_edit->isEnabled());
    identity_edit->setText(typed_identity);

    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    build_through_window(window, answerer);
    if (QTest::currentTestFailed())
        return;
    const QStringList entries = log_entries_of(window);
    const QString log = entries.join(QLatin1Char('\n'));
    const ModalAnswerer::Seen& box = answerer.seen().at(0);
    QVERIFY2(box.title == QLatin1String("Success"), qPrintable(box.text + QStringLiteral("\n") + log));
    QCOMPARE(box.text, success_report_text(output, location + QStringLiteral("/Signed Hello.app")));
    QCOMPARE(answerer.unexpected(), 0);

    const qsizetype signing_at = entries.indexOf(QStringLiteral("Signing with identity: ") + typed_identity);
    QVERIFY2(signing_at >= 0, qPrintable(log));
    const QString command = entries.value(signing_at + 1);
    QVERIFY2(command.startsWith(QLatin1String("Running: pkgbuild "))
                 && command.endsWith(QStringLiteral(" --sign ") + typed_identity + QLatin1Char(' ') + output),
             qPrintable(command));
    QVERIFY2(log.contains(QStringLiteral("pkgbuild: Signing package with identity \"%1\" from keychain %2")
                              .arg(IDENTITY_NAME, keychain)),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("pkgbuild: Adding certificate \"%1\"").arg(CA_NAME)), qPrintable(log));
    QVERIFY(QFileInfo(output).isFile());
    package = output;
}

// Our pkgutil: the chain ends in the trust anchor and the leaf carries the Developer ID marks.
void TestSignedBuild::check_signature_reports_the_chain()
{
    QVERIFY2(!package.isEmpty(), "the signed build failed");
    ScopedEnvironment environment;
    set_environment(environment);
    const Run checked = run(QStringLiteral("pkgutil"), {QStringLiteral("--check-signature"), package});
    // The Developer ID signature carries the local authority's token, from the build just made.
    const QRegularExpressionMatch stamped
        = QRegularExpression(QStringLiteral("   Signed with a trusted timestamp on: (\\S+ \\S+) \\+0000\n"))
              .match(QString::fromUtf8(checked.out));
    QVERIFY2(stamped.hasMatch(), checked.out.constData());
    QDateTime when = QDateTime::fromString(stamped.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    when.setTimeZone(QTimeZone::utc());
    QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTimeUtc())) < 600);
    QString expected = QStringLiteral("Package \"Signed Hello.pkg\":\n"
                                      // Apple's marks under the test's own root: trusted, not Apple's.
                                      "   Status: signed by a certificate trusted by this system\n")
        + stamped.captured(0) + QStringLiteral("   Certificate Chain:\n");
    const QList<const Certificate*> chain = {&leaf, &ca};
    for (int i = 0; i < chain.size(); ++i) {
        expected += QStringLiteral("    %1. %2\n       Expires: %3\n       SHA256 Fingerprint:\n")
                        .arg(i + 1)
                        .arg(chain[i]->name, chain[i]->expires);
        expected += fingerprint_rows(QCryptographicHash::hash(chain[i]->der, QCryptographicHash::Sha256));
        if (i + 1 < chain.size())
            expected += QStringLiteral("       ") + QString(72, QLatin1Char('-')) + QLatin1Char('\n');
    }
    QCOMPARE(QString::fromUtf8(checked.out), expected);
    QCOMPARE(checked.exit_code, 0);
}

// The signature bytes, cut out of the package with the tests' own xar reader, verify with the
// openssl command: the RSA signature over the stored TOC's SHA-1 (the TOC checksum), the CMS
// signature over the checksum, by the leaf, with a chain ending in the test CA.
void TestSignedBuild::signatures_verify_with_openssl()
{
    QVERIFY2(!package.isEmpty(), "the signed build failed");
    const PackageParts parts = split_package(read_file(package));
    QVERIFY(!parts.toc_xml.isEmpty());
    QCOMPARE(parts.checksum(), QCryptographicHash::hash(parts.toc_compressed, QCryptographicHash::Sha1));
    const QByteArray rsa = parts.slot_bytes("signature");
    const QByteArray cms_slot = parts.slot_bytes("x-signature");
    QCOMPARE(rsa.size(), 256); // a 2048-bit key
    const qsizetype cms_length = der_length(cms_slot);
    QVERIFY(cms_length > 0 && cms_length <= cms_slot.size());
    QCOMPARE(cms_slot.mid(cms_length), QByteArray(cms_slot.size() - cms_length, '\0'));

    QTemporaryDir cut;
    const auto at = [&cut](const char* name) { return cut.filePath(QLatin1String(name)); };
    write_file(at("toc.z"), parts.toc_compressed, PLAIN_FILE_MODE);
    write_file(at("checksum.bin"), parts.checksum(), PLAIN_FILE_MODE);
    write_file(at("rsa.bin"), rsa, PLAIN_FILE_MODE);
    write_file(at("cms.der"), cms_slot.left(cms_length), PLAIN_FILE_MODE);
    openssl({"x509", "-in", leaf.pem_path, "-pubkey", "-noout", "-out", at("leaf-public.pem")});

    const Run rsa_check
        = run(QStringLiteral("openssl"),
              {"dgst", "-sha1", "-verify", at("leaf-public.pem"), "-signature", at("rsa.bin"), at("toc.z")});
    QVERIFY2(rsa_check.exit_code == 0 && rsa_check.out.contains("Verified OK"), qPrintable(rsa_check.text()));

    // openssl does not know Apple's critical Developer ID extension: -ignore_critical lets it
    // judge the chain all the same.
    const Run cms_check = run(QStringLiteral("openssl"),
                              {"cms", "-verify", "-binary", "-inform", "DER", "-in", at("cms.der"), "-content",
                               at("checksum.bin"), "-CAfile", ca.pem_path, "-purpose", "any", "-ignore_critical",
                               "-signer", at("signer.pem"), "-out", at("content.out")});
    QVERIFY2(cms_check.exit_code == 0, qPrintable(cms_check.text()));
    QCOMPARE(read_file(at("content.out")), parts.checksum());
    openssl({"x509", "-in", at("signer.pem"), "-outform", "DER", "-out", at("signer.der")});
    QCOMPARE(read_file(at("signer.der")), leaf.der);
    const Run printed
        = run(QStringLiteral("openssl"), {"cms", "-cmsout", "-print", "-inform", "DER", "-in", at("cms.der")});
    QVERIFY2(printed.out.contains("sha256") && printed.out.contains("signingTime"), printed.out.constData());
}

// One byte of the stored (compressed) TOC flipped: the checksum no longer matches, and the check
// says so and fails.
void TestSignedBuild::flipped_toc_byte_fails_the_check()
{
    QVERIFY2(!package.isEmpty(), "the signed build failed");
    QByteArray bytes = read_file(package);
    const PackageParts parts = split_package(bytes);
    QVERIFY(!parts.toc_compressed.isEmpty());
    const qsizetype at = parts.header.size() + parts.toc_compressed.size() / 2;
    bytes[at] = char(bytes[at] ^ 0x01);
    const QString flipped = work.filePath(QStringLiteral("flipped.pkg"));
    write_file(flipped, bytes, PLAIN_FILE_MODE);

    ScopedEnvironment environment;
    set_environment(environment);
    const Run checked = run(QStringLiteral("pkgutil"), {QStringLiteral("--check-signature"), flipped});
    QCOMPARE(QString::fromUtf8(checked.out),
             QStringLiteral("Package \"flipped.pkg\":\n   Status: package is invalid (checksum did not verify)\n"));
    QCOMPARE(checked.exit_code, 1);
}

// The window's distribution package: pages, backgrounds, requirements, a signature, the user's
// scripts and the MDM manifest; then our installer installs it onto a scratch volume.
void TestSignedBuild::builds_and_installs_a_signed_product_archive()
{
    const QString bundle = work.filePath(QStringLiteral("product/src/Product Hello.app"));
    const QString output = work.filePath(QStringLiteral("product/Product Hello.pkg"));
    const QString volume = work.filePath(QStringLiteral("product/volume"));
    const QString pages = work.filePath(QStringLiteral("product/pages"));
    const QString scripts = work.filePath(QStringLiteral("product/scripts"));
    const QString install_log = work.filePath(QStringLiteral("product/install.log"));
    make_bundle(bundle);
    write_file(bundle + QStringLiteral("/Contents/MacOS/helper"), universal_header(), EXECUTABLE_MODE);
    make_directory(pages);
    write_file(pages + QStringLiteral("/Welcome.RTF"), "{\\rtf1 Welcome}\n", PLAIN_FILE_MODE);
    write_file(pages + QStringLiteral("/read me.html"), "<p>Read me</p>\n", PLAIN_FILE_MODE);
    write_file(pages + QStringLiteral("/license.txt"), "You agree.\n", PLAIN_FILE_MODE);
    write_file(pages + QStringLiteral("/done.txt"), "Done.\n", PLAIN_FILE_MODE);
    write_file(pages + QStringLiteral("/light.png"), "light image", PLAIN_FILE_MODE);
    write_file(pages + QStringLiteral("/dark.png"), "dark image", PLAIN_FILE_MODE);
    make_directory(scripts);
    write_file(scripts + QStringLiteral("/preinstall"), "#!/bin/sh\necho \"user preinstall: $# $3\"\n",
               EXECUTABLE_MODE);
    write_file(scripts + QStringLiteral("/postinstall"), "#!/bin/sh\necho \"user postinstall: $# $3\"\n",
               EXECUTABLE_MODE);
    make_directory(volume);
    make_directory(work.filePath(QStringLiteral("product/receipts")));

    ScopedEnvironment environment;
    set_environment(environment);
    environment.set("CRATEMOOR_RECEIPTS_DIR", work.filePath(QStringLiteral("product/receipts")));
    environment.set("CRATEMOOR_INSTALL_LOG", install_log);
    MainWindow window;
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(bundle);
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(output);
    widget_of<QLineEdit>(&window, "package_id_edit")->setText(QStringLiteral("com.cratemoor.product-hello"));
    widget_of<QLineEdit>(&window, "version_edit")->setText(QStringLiteral("2.1"));
    widget_of<QLineEdit>(&window, "scripts_folder_edit")->setText(scripts);
    widget_of<QCheckBox>(&window, "sign_checkbox")->setChecked(true);
    widget_of<QLineEdit>(&window, "sign_identity_edit")->setText(IDENTITY_NAME);
    widget_of<QGroupBox>(&window, "product_box")->setChecked(true);
    const QList<std::pair<const char*, QString>> fields = {
        {"product_title_edit", QStringLiteral("Hello & Product")},
        {"welcome_edit", pages + QStringLiteral("/Welcome.RTF")},
        {"readme_edit", pages + QStringLiteral("/read me.html")},
        {"license_edit", pages + QStringLiteral("/license.txt")},
        {"conclusion_edit", pages + QStringLiteral("/done.txt")},
        {"background_light_edit", pages + QStringLiteral("/light.png")},
        {"background_dark_edit", pages + QStringLiteral("/dark.png")},
        {"minimum_macos_edit", QStringLiteral("11.0")},
        {"download_url_edit", QStringLiteral("https://downloads.example.com/Product%20Hello.pkg")},
    };
    for (const auto& [name, text] : fields)
        widget_of<QLineEdit>(&window, name)->setText(text);

    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    build_through_window(window, answerer);
    if (QTest::currentTestFailed())
        return;
    const QString log = log_entries_of(window).join(QLatin1Char('\n'));
    const ModalAnswerer::Seen& box = answerer.seen().at(0);
    QVERIFY2(box.title == QLatin1String("Success"), qPrintable(box.text + QStringLiteral("\n") + log));
    QVERIFY2(box.text.contains(QStringLiteral("Distribution package (product archive): ")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("MDM manifest: ") + output + QStringLiteral(".plist")),
             qPrintable(box.text));
    QVERIFY2(log.contains(QStringLiteral("Architectures of the app's Mach-O slices: arm64, x86_64")), qPrintable(log));
    // The product, not the component, is signed.
    QVERIFY2(log.contains(QStringLiteral("Signing the product archive with identity: ") + IDENTITY_NAME),
             qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("Running: pkgbuild ") + QStringLiteral("--sign")), qPrintable(log));

    const Run signature = run(QStringLiteral("pkgutil"), {QStringLiteral("--check-signature"), output});
    QVERIFY2(signature.exit_code == 0, qPrintable(signature.text()));
    QVERIFY2(signature.text().contains(IDENTITY_NAME), qPrintable(signature.text()));

    // The Distribution: title, pages, backgrounds, requirements, the one choice.
    const QString expanded = work.filePath(QStringLiteral("product/expanded"));
    const Run expand = run(QStringLiteral("pkgutil"), {QStringLiteral("--expand"), output, expanded});
    QVERIFY2(expand.exit_code == 0, qPrintable(expand.text()));
    const QString distribution = QString::fromUtf8(read_file(expanded + QStringLiteral("/Distribution")));
    for (const QString& part :
         {QStringLiteral("<title>Hello &amp; Product</title>"),
          QStringLiteral("<welcome file=\"welcome.rtf\" mime-type=\"text/rtf\"/>"),
          QStringLiteral("<readme file=\"readme.html\" mime-type=\"text/html\"/>"),
          QStringLiteral("<license file=\"license.txt\" mime-type=\"text/plain\"/>"),
          QStringLiteral("<conclusion file=\"conclusion.txt\""), QStringLiteral("<background file=\"background.png\""),
          QStringLiteral("<background-darkAqua file=\"background-darkAqua.png\""),
          QStringLiteral("hostArchitectures=\"arm64,x86_64\""), QStringLiteral("<os-version min=\"11.0\"/>"),
          QStringLiteral("<choice id=\"com.cratemoor.product-hello\"")})
        QVERIFY2(distribution.contains(part), qPrintable(part + QStringLiteral(" is not in\n") + distribution));
    QCOMPARE(read_file(expanded + QStringLiteral("/Resources/welcome.rtf")), QByteArray("{\\rtf1 Welcome}\n"));
    QCOMPARE(read_file(expanded + QStringLiteral("/Resources/background-darkAqua.png")), QByteArray("dark image"));

    const Run choices
        = run(QStringLiteral("installer"),
              {QStringLiteral("-showChoicesXML"), QStringLiteral("-pkg"), output, QStringLiteral("-target"), volume});
    QVERIFY2(choices.exit_code == 0 && choices.text().contains(QStringLiteral("com.cratemoor.product-hello")),
             qPrintable(choices.text()));

    // The install: the title, the app in place, the scripts in order with the same arguments.
    const Run install
        = run(QStringLiteral("installer"), {QStringLiteral("-pkg"), output, QStringLiteral("-target"), volume});
    QVERIFY2(install.exit_code == 0, qPrintable(install.text()));
    QVERIFY2(install.text().contains(QStringLiteral("installer: Package name is Hello & Product")),
             qPrintable(install.text()));
    QVERIFY(QFileInfo(volume + QStringLiteral("/Applications/Product Hello.app/Contents/MacOS/helper")).isFile());
    QStringList script_lines;
    for (const QString& line : QString::fromUtf8(read_file(install_log)).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("user preinstall: ")) || line.contains(QLatin1String("user postinstall: "))
            || line.contains(QLatin1String("Package installed successfully")))
            script_lines.append(
                line.mid(line.indexOf(QLatin1String("install"), line.indexOf(QLatin1String(": ./"))) - 5));
    QCOMPARE(script_lines.size(), 3);
    QVERIFY2(script_lines.at(0).contains(QLatin1String("user preinstall: ")), qPrintable(script_lines.join('\n')));
    QVERIFY2(script_lines.at(1).contains(QLatin1String("Package installed successfully")),
             qPrintable(script_lines.join('\n')));
    QVERIFY2(script_lines.at(2).contains(QLatin1String("user postinstall: ")), qPrintable(script_lines.join('\n')));
    const QString pre_args = script_lines.at(0).section(QStringLiteral("user preinstall: "), 1);
    QCOMPARE(script_lines.at(2).section(QStringLiteral("user postinstall: "), 1), pre_args);

    // The manifest: Apple's documented keys only, and checksums that match the package.
    QFile manifest_file(output + QStringLiteral(".plist"));
    QVERIFY(manifest_file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&manifest_file);
    QVERIFY(xml.readNextStartElement() && xml.name() == QLatin1String("plist"));
    QVERIFY(xml.readNextStartElement());
    const PlistNode root = read_node(xml);
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(keys_of(root), QStringList{QStringLiteral("items")});
    QCOMPARE(root.at(QStringLiteral("items"))->items.size(), 1);
    const PlistNode& item = root.at(QStringLiteral("items"))->items.at(0);
    QCOMPARE(keys_of(item), (QStringList{QStringLiteral("assets"), QStringLiteral("metadata")}));
    const PlistNode& asset = item.at(QStringLiteral("assets"))->items.at(0);
    for (const QString& key : keys_of(asset))
        QVERIFY2(ASSET_KEYS.contains(key), qPrintable(key));
    const PlistNode& metadata = *item.at(QStringLiteral("metadata"));
    for (const QString& key : keys_of(metadata))
        QVERIFY2(METADATA_KEYS.contains(key), qPrintable(key));
    QCOMPARE(asset.at(QStringLiteral("kind"))->text, QStringLiteral("software-package"));
    QCOMPARE(asset.at(QStringLiteral("url"))->text,
             QStringLiteral("https://downloads.example.com/Product%20Hello.pkg"));
    const QByteArray package_bytes = read_file(output);
    const qint64 chunk = asset.at(QStringLiteral("sha256-size"))->text.toLongLong();
    QVERIFY(chunk > 0);
    QStringList recomputed;
    for (qint64 at = 0; at < package_bytes.size(); at += chunk)
        recomputed.append(QString::fromLatin1(
            QCryptographicHash::hash(package_bytes.mid(at, chunk), QCryptographicHash::Sha256).toHex()));
    QStringList listed;
    for (const PlistNode& hash : asset.at(QStringLiteral("sha256s"))->items)
        listed.append(hash.text);
    QCOMPARE(listed, recomputed);
    QCOMPARE(metadata.at(QStringLiteral("bundle-identifier"))->text, QStringLiteral("com.cratemoor.product-hello"));
    QCOMPARE(metadata.at(QStringLiteral("bundle-version"))->text, QStringLiteral("2.1"));
    QCOMPARE(metadata.at(QStringLiteral("kind"))->text, QStringLiteral("software"));
    QCOMPARE(metadata.at(QStringLiteral("title"))->text, QStringLiteral("Hello & Product"));
    QCOMPARE(metadata.at(QStringLiteral("sizeInBytes"))->text.toLongLong(), package_bytes.size());
}

#ifdef CRATEMOOR_HAS_CODESIGN
// From an unsigned app to a package the pre-check passes: the window signs a copy of the app's
// code (nested code first, hardened runtime, a timestamp from the local authority) with the
// Developer ID Application identity, then the package with the Installer identity. The user's
// bundle stays unsigned.
void TestSignedBuild::code_signed_build_passes_the_notarization_check()
{
    const QString bundle = work.filePath(QStringLiteral("coded/src/Coded.app"));
    const QString output = work.filePath(QStringLiteral("coded/Coded.pkg"));
    make_directory(bundle + QStringLiteral("/Contents/MacOS"));
    make_directory(bundle + QStringLiteral("/Contents/Frameworks"));
    write_file(bundle + QStringLiteral("/Contents/Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleExecutable</key>\n\t<string>Coded</string>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>com.cratemoor.coded</string>\n"
               "\t<key>CFBundleVersion</key>\n\t<string>1</string>\n</dict>\n</plist>\n",
               PLAIN_FILE_MODE);
    test_macho::UnsignedSlice arm;
    test_macho::UnsignedSlice intel;
    intel.cpu_type = test_macho::kCpuX86_64Type;
    write_file(bundle + QStringLiteral("/Contents/MacOS/Coded"), test_macho::unsigned_universal({intel, arm}),
               EXECUTABLE_MODE);
    test_macho::UnsignedSlice library;
    library.file_type = test_macho::kFileDylib;
    write_file(bundle + QStringLiteral("/Contents/Frameworks/libcoded.dylib"), test_macho::unsigned_slice(library),
               PLAIN_FILE_MODE);
    const QStringList source_before = describe_tree(bundle);

    ScopedEnvironment environment;
    set_environment(environment);
    // The notarization check judges the marks alone: no anchors (Apple's roots are not ours).
    environment.set("CRATEMOOR_KEYCHAIN_DIR", work.filePath(QStringLiteral("coded/no-anchors")));
    make_directory(work.filePath(QStringLiteral("coded/no-anchors")));
    const Run before = run(QStringLiteral("cratemoor-notary-check"), {bundle});
    QVERIFY2(before.exit_code == 1, qPrintable(before.text()));

    // Both identities, issued by a Developer ID authority below a root the signatures do not
    // carry (as Apple's is not carried), in the build's own keychain.
    const auto at = [this](const QString& name) { return work.filePath(QStringLiteral("coded/") + name); };
    const QString build_keychain = at(QStringLiteral("keychain"));
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("root.key"), "-out", at("root.pem"),
             "-days", "30", "-config", work.filePath(QStringLiteral("openssl.cnf")), "-extensions", "ca_ext", "-subj",
             "/CN=Cratemoor E2E Code Root"});
    openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", at("devid.key"), "-out", at("devid.csr"),
             "-config", work.filePath(QStringLiteral("openssl.cnf")), "-subj",
             "/CN=Developer ID Certification Authority/OU=E2E Certification Authority/O=Cratemoor E2E/C=US"});
    openssl({"x509", "-req", "-in", at("devid.csr"), "-CA", at("root.pem"), "-CAkey", at("root.key"), "-set_serial",
             "10", "-days", "30", "-extfile", work.filePath(QStringLiteral("openssl.cnf")), "-extensions",
             "devid_ca_ext", "-out", at("devid.pem")});
    const QList<std::pair<QString, QString>> identities
        = {{APPLICATION_IDENTITY, QStringLiteral("app_ext")}, {IDENTITY_NAME, QStringLiteral("leaf_ext")}};
    int serial = 11;
    for (const auto& [name, extensions] : identities) {
        const QString stem = at(QString::number(serial));
        openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", stem + ".key", "-out", stem + ".csr",
                 "-config", work.filePath(QStringLiteral("openssl.cnf")), "-subj",
                 QStringLiteral("/CN=%1/OU=E2ETEAM001/O=Cratemoor E2E/C=US").arg(name)});
        openssl({"x509", "-req", "-in", stem + ".csr", "-CA", at("devid.pem"), "-CAkey", at("devid.key"), "-set_serial",
                 QString::number(serial), "-days", "30", "-extfile", work.filePath(QStringLiteral("openssl.cnf")),
                 "-extensions", extensions, "-out", stem + ".pem"});
        openssl({"pkcs12", "-export", "-inkey", stem + ".key", "-in", stem + ".pem", "-certfile", at("devid.pem"),
                 "-passout", QStringLiteral("pass:") + QString::fromLatin1(P12_PASSWORD), "-out", stem + ".p12"});
        if (QTest::currentTestFailed())
            return;
        environment.set("CRATEMOOR_KEYCHAIN_DIR", build_keychain);
        const Run imported
            = run(QStringLiteral("security"), {"import", stem + ".p12", "-P", QString::fromLatin1(P12_PASSWORD)});
        QVERIFY2(imported.exit_code == 0, qPrintable(imported.text()));
        ++serial;
    }
    environment.set("CRATEMOOR_KEYCHAIN_DIR", build_keychain);
    MainWindow window;
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(bundle);
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(output);
    widget_of<QCheckBox>(&window, "sign_checkbox")->setChecked(true);
    widget_of<QLineEdit>(&window, "sign_identity_edit")->setText(IDENTITY_NAME);
    auto* code_signing = widget_of<QCheckBox>(&window, "code_sign_checkbox");
    QVERIFY2(code_signing->isEnabled(), qPrintable(code_signing->text()));
    code_signing->setChecked(true);
    widget_of<QLineEdit>(&window, "code_sign_identity_edit")->setText(APPLICATION_IDENTITY);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    build_through_window(window, answerer);
    if (QTest::currentTestFailed())
        return;
    const QString log = log_entries_of(window).join(QLatin1Char('\n'));
    QVERIFY2(answerer.seen().at(0).title == QLatin1String("Success"),
             qPrintable(answerer.seen().at(0).text + QStringLiteral("\n") + log));
    QVERIFY2(log.contains(QStringLiteral("Signing the app's code with identity: %1 (3 items, nested code first)")
                              .arg(APPLICATION_IDENTITY)),
             qPrintable(log));
    QCOMPARE(describe_tree(bundle), source_before);

    environment.set("CRATEMOOR_KEYCHAIN_DIR", work.filePath(QStringLiteral("coded/no-anchors")));
    const Run after = run(QStringLiteral("cratemoor-notary-check"), {output});
    QVERIFY2(after.exit_code == 0, qPrintable(after.text()));
}
#endif

QTEST_MAIN(TestSignedBuild)
#include "tst_signed_build.moc"
