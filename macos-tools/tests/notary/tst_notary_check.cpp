// cratemoor-notary-check run as a process on apps, archives and packages made here: one table
// of binaries, each naming the finding the notary service would make of it (or none), the walk
// into nested frameworks, jars and package payloads, the JSON log against a real log's shape,
// and the exit statuses.
#include "app_signature_check.h"
#include "certificate_info.h"
#include "code_hashes.h"
#include "macho_writer.h"
#include "notary_check.h"
#include "notary_messages.h"
#include "package_signer.h"
#include "test_signing_chain.h"
#include "test_ticket.h"
#include "tool_runner.h"
#include "xar_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <archive.h>
#include <archive_entry.h>

#include <functional>

using namespace test_macho;
namespace messages = mactools::notary::messages;

namespace {

// A zip archive of `files` (name, bytes), written with libarchive as a jar or zip tool would.
QByteArray zip_of(const QList<QPair<QString, QByteArray>>& files)
{
    struct archive* archive = archive_write_new();
    archive_write_set_format_zip(archive);
    QByteArray out(4 << 20, '\0');
    size_t used = 0;
    archive_write_open_memory(archive, out.data(), size_t(out.size()), &used);
    for (const auto& [name, bytes] : files) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, bytes.size());
        archive_write_header(archive, entry);
        archive_write_data(archive, bytes.constData(), size_t(bytes.size()));
        archive_entry_free(entry);
    }
    archive_write_close(archive);
    archive_write_free(archive);
    out.truncate(qsizetype(used));
    return out;
}

QByteArray info_plist(const QString& identifier)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        + identifier.toUtf8()
        + "</string><key>CFBundleExecutable</key><string>App</string>"
          "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>\n";
}

struct Issue {
    QString path;
    QString architecture;
    QString message;
    bool operator==(const Issue& other) const
    {
        return path == other.path && architecture == other.architecture && message == other.message;
    }
};

QList<Issue> issues_of(const QJsonObject& log)
{
    QList<Issue> issues;
    for (const QJsonValue& value : log.value(QStringLiteral("issues")).toArray()) {
        const QJsonObject issue = value.toObject();
        issues.append({issue.value(QStringLiteral("path")).toString(),
                       issue.value(QStringLiteral("architecture")).toString(),
                       issue.value(QStringLiteral("message")).toString()});
    }
    return issues;
}

QString describe(const QList<Issue>& issues)
{
    QStringList lines;
    for (const Issue& issue : issues)
        lines << issue.path + " [" + issue.architecture + "] " + issue.message;
    return lines.join('\n');
}

} // namespace

using Variation = std::function<void(QList<SliceLayout>&)>;
Q_DECLARE_METATYPE(Variation)

class TestNotaryCheck : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    // The command's environment: a keychain without trust anchors, so that chains are judged by
    // their marks alone (the command knows only Apple's real roots by fingerprint).
    QProcessEnvironment environment;
    // A keychain whose trust/ holds the test's root and another one.
    QString anchored_keychain;
    TestCert root; // stands in for Apple's root where the trust store is told so
    TestCert developer_ca; // a Developer ID certification authority under it, with Apple's mark
    TestCert developer; // Developer ID Application, issued by developer_ca
    TestCert plain; // a code-signing leaf without Apple's mark, issued by developer_ca
    TestCert unmarked_ca; // a certification authority under root without the Developer ID mark
    TestCert unmarked_developer; // Developer ID Application, issued by unmarked_ca
    TestCert server_only; // Developer ID Application mark, but for TLS servers only
    TestCert other_ca, other_developer; // the same marks under another trusted root, not Apple's
    TestCert stranger_ca, stranger; // the same marks under a root nobody trusts
    TestCert authority;
    int next_case = 0;

    // A slice that passes every check: signed by the developer, timestamped, hardened.
    SliceLayout good_slice() const
    {
        SliceLayout layout;
        layout.signature.signer = &developer;
        layout.signature.chain = {developer_ca};
        layout.signature.timestamp_authority = &authority;
        return layout;
    }

    // The anchors of anchored_keychain, with the test's root taken as Apple's.
    mactools::signing::TrustStore apple_like_trust() const
    {
        mactools::signing::TrustStore trust
            = mactools::signing::TrustStore::for_keychain(anchored_keychain.toStdString(), false);
        const std::vector<std::uint8_t> digest = mactools::crypto::sha256_fingerprint(root.cert.get());
        mactools::signing::Sha256Fingerprint fingerprint{};
        std::copy(digest.begin(), digest.end(), fingerprint.begin());
        trust.set_apple_roots({fingerprint});
        return trust;
    }

    // An app bundle App.app in a fresh folder, its main executable made of `slices`.
    QString make_app(const QList<SliceLayout>& slices)
    {
        const QString folder = scratch.filePath(QString::number(next_case++));
        const QString app = folder + "/App.app";
        make_file(app + "/Contents/Info.plist", info_plist(QStringLiteral("com.example.app")));
        make_file(app + "/Contents/MacOS/App", slices.size() == 1 ? thin(slices.front()) : universal(slices), 0755);
        make_file(app + "/Contents/Resources/readme.txt", "not code");
        return app;
    }

    // The hashes a ticket names the main executable of `app` by.
    static std::vector<mactools::signing::TicketHash> main_executable_hashes(const QString& app)
    {
        const QByteArray bytes = read_whole(app + "/Contents/MacOS/App");
        return mactools::notary::code_hashes_of(mactools::ByteView(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()), "App"));
    }

    ToolResult check(const QString& input, const QStringList& options = {})
    {
        return run_tool(QStringLiteral("cratemoor-notary-check"), options + QStringList{input}, environment);
    }

    QJsonObject check_json(const QString& input, int expected_exit)
    {
        const ToolResult result = check(input, {QStringLiteral("--json")});
        if (result.exit_code != expected_exit)
            qWarning("exit %d, stderr: %s\n%s", result.exit_code, result.err.constData(), result.out.constData());
        [&] { QCOMPARE(result.exit_code, expected_exit); }();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(result.out, &error);
        [&] { QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString())); }();
        return document.object();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        root = make_root(QStringLiteral("Cratemoor Test Root"));
        developer_ca = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), root);
        unmarked_ca = make_developer_id_authority(QStringLiteral("Unmarked Certification Authority"), root, false);
        CertificateFields fields;
        fields.common_name = QStringLiteral("Developer ID Application: Example Ltd (EXAMPLE123)");
        fields.developer_id_application_mark = true;
        developer = make_leaf(fields, developer_ca);
        unmarked_developer = make_leaf(fields, unmarked_ca);
        server_only = make_leaf_with_usage(fields, QStringLiteral("critical,digitalSignature"),
                                           QStringLiteral("serverAuth"), developer_ca);
        const TestCert other_root = make_root(QStringLiteral("Other Trusted Root"));
        other_ca = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), other_root);
        other_developer = make_leaf(fields, other_ca);
        stranger_ca = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"),
                                                  make_root(QStringLiteral("Someone Else's Root")));
        stranger = make_leaf(fields, stranger_ca);
        CertificateFields plain_fields;
        plain_fields.common_name = QStringLiteral("Apple Development: Example Ltd (EXAMPLE123)");
        plain = make_leaf(plain_fields, developer_ca);
        authority = make_timestamp_authority(QStringLiteral("Cratemoor Test Timestamps"), root);
        anchored_keychain = scratch.filePath(QStringLiteral("anchored-keychain"));
        make_file(anchored_keychain + "/trust/root.pem", root.pem());
        make_file(anchored_keychain + "/trust/other-root.pem", other_root.pem());
        const QString keychain = scratch.filePath(QStringLiteral("keychain"));
        QVERIFY(QDir().mkpath(keychain));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), keychain);
        environment.remove(QStringLiteral("CRATEMOOR_TRUST_SYSTEM_CERTS"));
    }

    // Each row changes the good binary in one way and names what the service would say of
    // it (with the slice's architecture), or nothing, and what the first finding says it saw.
    // Checked by the library with the test's root taken as Apple's.
    void finds_what_the_service_rejects_data()
    {
        QTest::addColumn<Variation>("variation");
        QTest::addColumn<QStringList>("messages"); // none when nothing would be rejected
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<QString>("detail"); // part of the first finding's detail; "" when not checked
        const QString x86 = QStringLiteral("x86_64");
        auto row = [](const char* name, Variation variation, const char* message, const QString& architecture,
                      const char* also = nullptr, const char* detail = "") {
            QStringList expected;
            if (*message != '\0')
                expected << QString::fromUtf8(message);
            if (also != nullptr)
                expected << QString::fromUtf8(also);
            QTest::newRow(name) << variation << expected << architecture << QString::fromUtf8(detail);
        };
        row(
            "clean", [](QList<SliceLayout>&) {}, "", x86);
        // What the service's logs list for unsigned code: each thing it lacks, as for signed code.
        QTest::newRow("unsigned") << Variation([](QList<SliceLayout>& s) {
            s[0].signature.present = false;
        }) << QStringList{messages::kNotSigned, messages::kNoSecureTimestamp, messages::kNoHardenedRuntime}
                                  << x86 << QString();
        row(
            "unsigned library",
            [](QList<SliceLayout>& s) {
                s[0].signature.present = false;
                s[0].file_type = kDylib;
            },
            messages::kNotSigned, x86, messages::kNoSecureTimestamp);
        row(
            "ad hoc",
            [](QList<SliceLayout>& s) {
                s[0].signature.signer = nullptr;
                s[0].signature.timestamp_authority = nullptr;
            },
            messages::kNotDeveloperId, x86, messages::kNoSecureTimestamp);
        row(
            "not a Developer ID certificate", [this](QList<SliceLayout>& s) { s[0].signature.signer = &plain; },
            messages::kNotDeveloperId, x86, nullptr, "is not a Developer ID Application certificate");
        row(
            "Developer ID from an untrusted root",
            [this](QList<SliceLayout>& s) {
                s[0].signature.signer = &stranger;
                s[0].signature.chain = {stranger_ca};
            },
            messages::kNotDeveloperId, x86, nullptr, "ends in no trusted anchor");
        row(
            "Developer ID marks under a trusted root that is not Apple's",
            [this](QList<SliceLayout>& s) {
                s[0].signature.signer = &other_developer;
                s[0].signature.chain = {other_ca};
            },
            messages::kNotDeveloperId, x86, nullptr,
            "ends in \"Other Trusted Root\", which is not one of Apple's roots");
        row(
            "issued by an authority without the Developer ID mark",
            [this](QList<SliceLayout>& s) {
                s[0].signature.signer = &unmarked_developer;
                s[0].signature.chain = {unmarked_ca};
            },
            messages::kNotDeveloperId, x86, nullptr, "was not issued by Apple's Developer ID certification authority");
        row(
            "a leaf for TLS servers only", [this](QList<SliceLayout>& s) { s[0].signature.signer = &server_only; },
            messages::kNotDeveloperId, x86, nullptr, "may not sign code");
        row(
            "the chain not carried and not in the trust folder",
            [](QList<SliceLayout>& s) { s[0].signature.chain.clear(); }, messages::kNotDeveloperId, x86, nullptr,
            "ends in no trusted anchor");
        row(
            "no timestamp", [](QList<SliceLayout>& s) { s[0].signature.timestamp_authority = nullptr; },
            messages::kNoSecureTimestamp, x86);
        row(
            "timestamp from an untrusted authority",
            [this](QList<SliceLayout>& s) {
                static const TestCert rogue
                    = make_timestamp_authority(QStringLiteral("Rogue Timestamps"), make_root(QStringLiteral("Rogue")));
                s[0].signature.timestamp_authority = &rogue;
                (void)this;
            },
            messages::kNoSecureTimestamp, x86, nullptr, "does not verify against the trust anchors");
        row(
            "timestamp token over other bytes",
            [](QList<SliceLayout>& s) { s[0].signature.timestamp_damage = TimestampDamage::over_other_bytes; },
            messages::kInvalidSignature, x86, nullptr, "the timestamp token is not over this signature");
        row(
            "a byte of the timestamp token changed",
            [](QList<SliceLayout>& s) { s[0].signature.timestamp_damage = TimestampDamage::byte_changed; },
            messages::kInvalidSignature, x86, nullptr, "the timestamp token's own signature does not verify");
        row(
            "no hardened runtime", [](QList<SliceLayout>& s) { s[0].signature.hardened_runtime = false; },
            messages::kNoHardenedRuntime, x86);
        row(
            "a library needs no hardened runtime",
            [](QList<SliceLayout>& s) {
                s[0].file_type = kDylib;
                s[0].signature.hardened_runtime = false;
            },
            "", x86);
        row(
            "get-task-allow", [](QList<SliceLayout>& s) { s[0].signature.entitlements = entitlements(true); },
            messages::kGetTaskAllow, x86);
        row(
            "entitlements without get-task-allow",
            [](QList<SliceLayout>& s) { s[0].signature.entitlements = entitlements(false); }, "", x86);
        row(
            "SHA-1 only", [](QList<SliceLayout>& s) { s[0].signature.hash_types = {kSha1}; }, messages::kWeakAlgorithm,
            x86);
        row(
            "SHA-256 only", [](QList<SliceLayout>& s) { s[0].signature.hash_types = {kSha256}; }, "", x86);
        row(
            "SDK 10.8", [](QList<SliceLayout>& s) { s[0].sdk = 0x000A0800; }, messages::kOldSdk, x86);
        row(
            "SDK 10.9 through LC_VERSION_MIN_MACOSX",
            [](QList<SliceLayout>& s) {
                s[0].sdk = 0x000A0900;
                s[0].old_style_version = true;
            },
            "", x86);
        row(
            "no SDK named", [](QList<SliceLayout>& s) { s[0].sdk.reset(); }, messages::kOldSdk, x86);
        row(
            "changed after signing", [](QList<SliceLayout>& s) { s[0].signature.change_code_after_signing = true; },
            messages::kInvalidSignature, x86);
        row(
            "universal, the arm64 slice without runtime",
            [this](QList<SliceLayout>& s) {
                SliceLayout arm = good_slice();
                arm.cpu_type = kCpuArm64;
                arm.cpu_subtype = 0;
                arm.signature.hardened_runtime = false;
                s.append(arm);
            },
            messages::kNoHardenedRuntime, QStringLiteral("arm64"));
    }

    void finds_what_the_service_rejects()
    {
        QFETCH(Variation, variation);
        QFETCH(QStringList, messages);
        QFETCH(QString, architecture);
        QFETCH(QString, detail);
        QList<SliceLayout> slices{good_slice()};
        variation(slices);
        const QString app = make_app(slices);
        const mactools::notary::Report report
            = mactools::notary::check_for_notarization(app.toStdString(), apple_like_trust());
        QList<Issue> issues;
        for (const mactools::notary::Finding& finding : report.findings)
            issues.append({QString::fromStdString(finding.path), QString::fromStdString(finding.architecture),
                           QString::fromStdString(finding.message)});
        QList<Issue> expected;
        for (const QString& message : messages)
            expected.append({QStringLiteral("App.app/Contents/MacOS/App"), architecture, message});
        QVERIFY2(issues == expected, qPrintable(describe(issues)));
        if (!detail.isEmpty())
            QVERIFY2(QString::fromStdString(report.findings.front().detail).contains(detail),
                     report.findings.front().detail.c_str());
        if (messages.isEmpty())
            QCOMPARE(report.signed_binaries.size(), std::size_t(1));
    }

    // The command itself knows only Apple's real roots: with anchors, the test's chain is judged
    // and found not to be Apple's; without, only the marks are (and a root the signature carries),
    // and the report says what was not judged. A damaged timestamp token is found either way.
    void judges_developer_id_chains_on_the_command_line()
    {
        const QString app = make_app({good_slice()});
        QProcessEnvironment anchored = environment;
        anchored.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), anchored_keychain);
        const ToolResult judged = run_tool(QStringLiteral("cratemoor-notary-check"), {app}, anchored);
        QCOMPARE(judged.exit_code, 1);
        QVERIFY2(judged.out.contains("  [x86_64] The binary is not signed with a valid Developer ID certificate.\n"
                                     "    seen: the chain of \"Developer ID Application: Example Ltd (EXAMPLE123)\" "
                                     "ends in \"Cratemoor Test Root\", which is not one of Apple's roots\n"),
                 judged.out.constData());

        const QJsonObject clean = check_json(app, 0);
        QVERIFY(clean.value(QStringLiteral("issues")).isNull());
        QCOMPARE(clean.value(QStringLiteral("status")).toString(), QStringLiteral("Not submitted"));
        const ToolResult unjudged = check(app);
        QCOMPARE(unjudged.exit_code, 0);
        QVERIFY2(unjudged.out.contains("whether each certificate chain ends in one of Apple's roots and whether each "
                                       "timestamp comes from a trusted authority were not judged"),
                 unjudged.out.constData());

        QList<SliceLayout> altered{good_slice()};
        altered[0].signature.timestamp_damage = TimestampDamage::byte_changed;
        QList<SliceLayout> unmarked{good_slice()};
        unmarked[0].signature.signer = &unmarked_developer;
        unmarked[0].signature.chain = {unmarked_ca};
        // The signature carries its root, which is not Apple's: known without anchors.
        QList<SliceLayout> own_root{good_slice()};
        own_root[0].signature.chain = {developer_ca, root};
        const QList<QPair<QList<SliceLayout>, QString>> cases{{altered, messages::kInvalidSignature},
                                                              {unmarked, messages::kNotDeveloperId},
                                                              {own_root, messages::kNotDeveloperId}};
        for (const auto& [slices, message] : cases) {
            const QList<Issue> issues = issues_of(check_json(make_app(slices), 1));
            const QList<Issue> expected{
                {QStringLiteral("App.app/Contents/MacOS/App"), QStringLiteral("x86_64"), message}};
            QVERIFY2(issues == expected, qPrintable(describe(issues)));
        }
    }

    // The service looks inside frameworks and jars: an unsigned library in each, under a good
    // main executable, and the text report that groups them per file.
    void looks_into_frameworks_and_jars()
    {
        const QString app = make_app({good_slice()});
        SliceLayout library;
        library.file_type = kDylib;
        library.signature.present = false;
        make_file(app + "/Contents/Frameworks/Lib.framework/Versions/A/Lib", thin(library), 0755);
        make_file(app + "/Contents/Resources/native.jar",
                  zip_of({{QStringLiteral("META-INF/MANIFEST.MF"), "Manifest-Version: 1.0\n"},
                          {QStringLiteral("org/example/Native.class"), QByteArray::fromHex("cafebabe00000034") + "x"},
                          {QStringLiteral("natives/libnative.dylib"), thin(library)}}));
        const QList<Issue> issues = issues_of(check_json(app, 1));
        const QString framework_path = QStringLiteral("App.app/Contents/Frameworks/Lib.framework/Versions/A/Lib");
        const QString jar_path = QStringLiteral("App.app/Contents/Resources/native.jar/natives/libnative.dylib");
        const QString x86 = QStringLiteral("x86_64");
        const QList<Issue> expected{{framework_path, x86, messages::kNotSigned},
                                    {framework_path, x86, messages::kNoSecureTimestamp},
                                    {jar_path, x86, messages::kNotSigned},
                                    {jar_path, x86, messages::kNoSecureTimestamp}};
        QVERIFY2(issues == expected, qPrintable(describe(issues)));

        const ToolResult text = check(app);
        QCOMPARE(text.exit_code, 1);
        const QStringList lines = QString::fromUtf8(text.out).trimmed().split('\n');
        QCOMPARE(lines.last(), QStringLiteral("4 problems in 2 files would stop notarization."));
        const int framework = lines.indexOf(QStringLiteral("App.app/Contents/Frameworks/Lib.framework/Versions/A/Lib"));
        QVERIFY2(framework >= 0, text.out.constData());
        QCOMPARE(lines.value(framework + 1), QStringLiteral("  [x86_64] The binary is not signed."));
        QVERIFY(lines.value(framework + 2).startsWith(QStringLiteral("    fix: Sign it with your Developer ID")));
        QVERIFY(text.out.contains("Not checked offline: Apple's malware scan, whether a certificate has been revoked"));
    }

    // A real universal library (tests/data/real-macho): unsigned for x86_64, linker-signed ad hoc
    // for arm64; a bundle, so no hardened runtime is asked of it.
    void checks_a_real_library()
    {
        const QString app = make_app({good_slice()});
        QVERIFY(QFile::copy(QStringLiteral(REAL_MACHO_DIR "/fsevents.node"),
                            app + QStringLiteral("/Contents/Resources/fsevents.node")));
        const QString path = QStringLiteral("App.app/Contents/Resources/fsevents.node");
        const QList<Issue> expected{{path, QStringLiteral("x86_64"), messages::kNotSigned},
                                    {path, QStringLiteral("x86_64"), messages::kNoSecureTimestamp},
                                    {path, QStringLiteral("arm64"), messages::kNotDeveloperId},
                                    {path, QStringLiteral("arm64"), messages::kNoSecureTimestamp}};
        const QList<Issue> issues = issues_of(check_json(app, 1));
        QVERIFY2(issues == expected, qPrintable(describe(issues)));
    }

    // Packages made on Macs (tests/data/real/PROVENANCE.md): a component whose app holds an
    // executable and a library the linker signed ad hoc for arm64, and an older product archive
    // whose binaries are unsigned, one of them universal (i386 and x86_64).
    void checks_mac_made_packages()
    {
        const QString app = QStringLiteral("arcade-WithApp.pkg/arcade-WithApp.pkg Contents/Payload/test.app/Contents/");
        const QString arm64 = QStringLiteral("arm64");
        const QList<Issue> expected{{QStringLiteral("arcade-WithApp.pkg"), QString(), messages::kPackageNotDeveloperId},
                                    {QStringLiteral("arcade-WithApp.pkg"), QString(), messages::kPackageNoTimestamp},
                                    {app + "MacOS/main", arm64, messages::kNotDeveloperId},
                                    {app + "MacOS/main", arm64, messages::kNoSecureTimestamp},
                                    {app + "MacOS/main", arm64, messages::kNoHardenedRuntime},
                                    {app + "Resources/libexample.dylib", arm64, messages::kNotDeveloperId},
                                    {app + "Resources/libexample.dylib", arm64, messages::kNoSecureTimestamp}};
        QList<Issue> issues = issues_of(check_json(QStringLiteral(REAL_DIR "/arcade-WithApp.pkg"), 1));
        QVERIFY2(issues == expected, qPrintable(describe(issues)));

        issues = issues_of(check_json(QStringLiteral(REAL_DIR "/munki-munkitools-2.8.1.2847.pkg"), 1));
        // Inside a product archive, a component's files are "<archive>/<component> Contents/Payload/…".
        const QString status
            = QStringLiteral("munki-munkitools-2.8.1.2847.pkg/munkitools_app-4.2.2759.pkg Contents/Payload/"
                             "Applications/Managed Software Center.app/Contents/Resources/"
                             "MunkiStatus.app/Contents/MacOS/MunkiStatus");
        QVERIFY2(issues.contains({status, QStringLiteral("x86_64"), messages::kNotSigned}),
                 qPrintable(describe(issues)));
        QVERIFY2(issues.contains({status, QStringLiteral("i386"), messages::kNotSigned}), qPrintable(describe(issues)));
        QVERIFY2(issues.contains({status, QStringLiteral("x86_64"), messages::kNoHardenedRuntime}),
                 qPrintable(describe(issues)));
        // What unsigned code lacks, and nothing else: no damaged or misread binary.
        const QStringList unsigned_findings{messages::kNotSigned, messages::kNoSecureTimestamp,
                                            messages::kNoHardenedRuntime};
        for (const Issue& issue : issues)
            QVERIFY2(unsigned_findings.contains(issue.message)
                         || issue.path == QLatin1String("munki-munkitools-2.8.1.2847.pkg"),
                     qPrintable(describe({issue})));
    }

    // A package built by our pkgbuild around that app: its own signature and every file of
    // its payload, named as the service names them.
    void looks_into_a_package_payload()
    {
        const QString app = make_app({good_slice()});
        SliceLayout library;
        library.file_type = kDylib;
        library.signature.present = false;
        make_file(app + "/Contents/Resources/native.jar", zip_of({{QStringLiteral("libnative.dylib"), thin(library)}}));
        SliceLayout debug = good_slice();
        debug.signature.entitlements = entitlements(true);
        make_file(app + "/Contents/Helpers/helper", thin(debug), 0755);
        const QString root = QFileInfo(app).path();
        const QString package = scratch.filePath(QStringLiteral("App.pkg"));
        const ToolResult built = run_tool(QStringLiteral("pkgbuild"),
                                          {"--root", root, "--identifier", "com.example.app", "--version", "1.0",
                                           "--install-location", "/Applications", "--quiet", package});
        QVERIFY2(built.exit_code == 0, built.err.constData());

        const QJsonObject log = check_json(package, 1);
        const QString payload = QStringLiteral("App.pkg/App.pkg Contents/Payload/");
        const QList<Issue> expected{
            {QStringLiteral("App.pkg"), QString(), messages::kPackageNotDeveloperId},
            {QStringLiteral("App.pkg"), QString(), messages::kPackageNoTimestamp},
            {payload + "App.app/Contents/Helpers/helper", QStringLiteral("x86_64"), messages::kGetTaskAllow},
            {payload + "App.app/Contents/Resources/native.jar/libnative.dylib", QStringLiteral("x86_64"),
             messages::kNotSigned},
            {payload + "App.app/Contents/Resources/native.jar/libnative.dylib", QStringLiteral("x86_64"),
             messages::kNoSecureTimestamp}};
        const QList<Issue> issues = issues_of(log);
        QVERIFY2(issues == expected, qPrintable(describe(issues)));
        QCOMPARE(log.value(QStringLiteral("archiveFilename")).toString(), QStringLiteral("App.pkg"));
        QCOMPARE(log.value(QStringLiteral("sha256")).toString().size(), 64);
    }

    // The same keys as a real log of a rejected upload, and the same kinds of value in each
    // issue; nothing claims a ticket.
    void writes_the_notary_logs_shape()
    {
        QFile sample(QStringLiteral(NOTARY_LOG_SAMPLE));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QJsonObject real = QJsonDocument::fromJson(sample.readAll()).object();
        QVERIFY(!real.isEmpty());
        QList<SliceLayout> slices{good_slice()};
        slices[0].signature.hardened_runtime = false;
        const QJsonObject ours = check_json(make_app(slices), 1);

        for (const QString& key : real.keys())
            QVERIFY2(ours.contains(key), qPrintable(key));
        QCOMPARE(ours.value(QStringLiteral("logFormatVersion")), real.value(QStringLiteral("logFormatVersion")));
        QCOMPARE(ours.value(QStringLiteral("status")), real.value(QStringLiteral("status")));
        QCOMPARE(ours.value(QStringLiteral("statusCode")), real.value(QStringLiteral("statusCode")));
        QVERIFY(ours.value(QStringLiteral("ticketContents")).isNull());
        const QJsonObject real_issue = real.value(QStringLiteral("issues")).toArray().first().toObject();
        const QJsonArray our_issues = ours.value(QStringLiteral("issues")).toArray();
        QCOMPARE(our_issues.size(), 1);
        const QJsonObject our_issue = our_issues.first().toObject();
        QCOMPARE(our_issue.keys(), real_issue.keys());
        for (const QString& key : real_issue.keys())
            QVERIFY2(our_issue.value(key).type() == real_issue.value(key).type(), qPrintable(key));
        QCOMPARE(our_issue.value(QStringLiteral("message")),
                 real.value(QStringLiteral("issues")).toArray()[2].toObject().value(QStringLiteral("message")));
    }

    // A package signed for installers under a root of the user's own, put in the keychain's
    // trust/ folder with Apple's marks on every certificate: "trusted by this system" is no
    // Developer ID, so the check does not call it ready; under a root taken as Apple's it is.
    void refuses_a_package_signed_under_a_root_of_ones_own()
    {
        CertificateFields fields;
        fields.common_name = QStringLiteral("Developer ID Installer: Example Ltd (EXAMPLE123)");
        fields.developer_id_mark = true;
        const TestCert installer = make_leaf(fields, developer_ca);
        const QString content = scratch.filePath(QStringLiteral("own-root/content"));
        make_file(content + "/Applications/readme.txt", "no code\n");
        const QString unsigned_package = scratch.filePath(QStringLiteral("own-root/unsigned.pkg"));
        const ToolResult built = run_tool(
            QStringLiteral("pkgbuild"),
            {"--root", content, "--identifier", "com.example.own", "--quiet", "--timestamp=none", unsigned_package});
        QVERIFY2(built.exit_code == 0, built.err.constData());
        mactools::signing::SigningOptions options;
        options.timestamp = [this](const std::vector<std::uint8_t>& value) {
            return make_timestamp_token(authority, value, QDateTime::currentSecsSinceEpoch());
        };
        const QString package = scratch.filePath(QStringLiteral("own-root/Own.pkg"));
        mactools::signing::sign_package(unsigned_package.toStdString(), package.toStdString(),
                                        identity_of(installer, {developer_ca}), options);

        const mactools::notary::Report own = mactools::notary::check_for_notarization(
            package.toStdString(), mactools::signing::TrustStore::for_keychain(anchored_keychain.toStdString(), false));
        QCOMPARE(own.findings.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(own.findings.front().message), QString(messages::kPackageNotDeveloperId));
        QVERIFY2(own.findings.front().detail.find("not in Apple's Developer ID authority under one of Apple's roots")
                     != std::string::npos,
                 own.findings.front().detail.c_str());
        QVERIFY(mactools::notary::check_for_notarization(package.toStdString(), apple_like_trust()).findings.empty());

        QProcessEnvironment anchored = environment;
        anchored.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), anchored_keychain);
        const ToolResult checked = run_tool(QStringLiteral("cratemoor-notary-check"), {package}, anchored);
        QCOMPARE(checked.exit_code, 1);
        QVERIFY2(!checked.out.contains("Ready for notarization"), checked.out.constData());
    }

    // Mac-made packages (the shared real-world set, see its PROVENANCE.md) checked at a fixed
    // moment after their timestamp authorities' certificates and their signers' have expired:
    // Apple's timestamps still stand for the package and its binaries, and the notarized one's
    // stapled ticket is seen and judged (Apple Root CA - G3 is not among the anchors here).
    void judges_real_packages_at_their_timestamps()
    {
        const QString folder = QStringLiteral(REAL_WORLD_DIR "/realworld3/");
        if (!QFileInfo::exists(folder + "insoft-PrimeSDK.pkg"))
            SKIP_OR_FAIL_IN_CI("the shared real-world packages are not beside the clone (../shared/real-world)");
        // Apple Root CA, as the package's own signature carries it.
        const QString keychain = scratch.filePath(QStringLiteral("apple-keychain"));
        {
            const mactools::xar::Archive archive((folder + "insoft-PrimeSDK.pkg").toStdString());
            for (const std::vector<std::uint8_t>& der : archive.toc().signatures.front().certificates) {
                const mactools::crypto::X509Ptr cert = mactools::crypto::from_der(der.data(), der.size());
                if (cert && mactools::crypto::display_name(cert.get()) == std::string("Apple Root CA"))
                    make_file(keychain + "/trust/apple-root.der",
                              QByteArray(reinterpret_cast<const char*>(der.data()), qsizetype(der.size())));
            }
        }
        QVERIFY(QFileInfo::exists(keychain + "/trust/apple-root.der"));
        mactools::signing::TrustStore trust
            = mactools::signing::TrustStore::for_keychain(keychain.toStdString(), false);
        QDateTime later = QDateTime::fromString(QStringLiteral("2027-06-01T12:00:00"), Qt::ISODate);
        later.setTimeZone(QTimeZone::utc());
        trust.set_clock(std::time_t(later.toSecsSinceEpoch()));

        const mactools::notary::Report notarized
            = mactools::notary::check_for_notarization((folder + "insoft-PrimeSDK.pkg").toStdString(), trust);
        QList<Issue> issues;
        for (const mactools::notary::Finding& finding : notarized.findings)
            issues.append({QString::fromStdString(finding.path), QString::fromStdString(finding.architecture),
                           QString::fromStdString(finding.message)});
        QVERIFY2(issues.isEmpty(), qPrintable(describe(issues)));
        QCOMPARE(notarized.signed_binaries.size(), std::size_t(4));
        QCOMPARE(notarized.stapled_tickets.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(notarized.stapled_tickets.front().path), QStringLiteral("insoft-PrimeSDK.pkg"));
        QVERIFY2(
            notarized.stapled_tickets.front().judgement.find("\"Apple Root CA - G3\" is not among the trust anchors")
                != std::string::npos,
            notarized.stapled_tickets.front().judgement.c_str());

        // Signed and timestamped, but its tool lacks the hardened runtime: that, and nothing else.
        const mactools::notary::Report component
            = mactools::notary::check_for_notarization((folder + "insoft-primeplus-signed.pkg").toStdString(), trust);
        const QString tool
            = QStringLiteral("insoft-primeplus-signed.pkg/insoft-primeplus-signed.pkg Contents/Payload/Applications/"
                             "HP/PrimeSDK/bin/p+");
        issues.clear();
        for (const mactools::notary::Finding& finding : component.findings)
            issues.append({QString::fromStdString(finding.path), QString::fromStdString(finding.architecture),
                           QString::fromStdString(finding.message)});
        const QList<Issue> expected{{tool, QStringLiteral("x86_64"), messages::kNoHardenedRuntime},
                                    {tool, QStringLiteral("arm64"), messages::kNoHardenedRuntime}};
        QVERIFY2(issues == expected, qPrintable(describe(issues)));
        QVERIFY(component.stapled_tickets.empty());

        // The command, at today's date: the notarized package is ready, its ticket seen.
        QProcessEnvironment apple = environment;
        apple.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), keychain);
        const ToolResult checked
            = run_tool(QStringLiteral("cratemoor-notary-check"), {folder + "insoft-PrimeSDK.pkg"}, apple);
        QCOMPARE(checked.exit_code, 0);
        QVERIFY2(checked.out.contains("Stapled ticket found: insoft-PrimeSDK.pkg: a ticket is stapled, but its chain "
                                      "could not be checked"),
                 checked.out.constData());
        QVERIFY2(checked.out.contains("\nReady for notarization"), checked.out.constData());
    }

    // A stapled ticket is reported when there is one, and only then.
    void reports_a_stapled_ticket_only_when_found()
    {
        const QString app = make_app({good_slice()});
        ToolResult result = check(app);
        QCOMPARE(result.exit_code, 0);
        QVERIFY(!result.out.contains("Stapled ticket"));
        QVERIFY(result.out.trimmed().endsWith("This is not notarization: only Apple's service can notarize it."));
        make_file(app + "/Contents/CodeResources", QByteArray(64, 't'));
        result = check(app);
        QVERIFY(result.out.contains("Stapled ticket found: App.app/Contents/CodeResources"));
    }

    // An app's stapled ticket (Contents/CodeResources) is judged against its main executable's
    // cdhashes: one signed under the root taken as Apple's and naming it is Apple's word; one
    // naming other code, or no ticket at all, says so.
    void judges_an_apps_stapled_ticket_data()
    {
        QTest::addColumn<QString>("ticket"); // "names it", "names other code", "not a ticket"
        QTest::addColumn<QString>("judgement");
        QTest::newRow("naming the main executable") << "names it"
                                                    << "trusted by the Apple notary service";
        QTest::newRow("naming other code") << "names other code"
                                           << "the stapled ticket names other code";
        QTest::newRow("not a ticket") << "not a ticket"
                                      << "the stapled ticket is not valid (the ticket does not start with its magic)";
    }

    void judges_an_apps_stapled_ticket()
    {
        QFETCH(QString, ticket);
        QFETCH(QString, judgement);
        const QString app = make_app({good_slice()});
        const mactools::signing::TrustStore trust = apple_like_trust();
        const std::vector<mactools::signing::TicketHash> hashes = main_executable_hashes(app);
        QVERIFY(!hashes.empty());
        std::vector<std::uint8_t> cdhash = hashes.back().prefix;
        if (ticket == "names other code")
            cdhash[0] ^= 0x01;
        const TestCert integration
            = make_authority(QStringLiteral("Test System Integration CA"), QStringLiteral("Test"), &root);
        const QByteArray bytes = ticket == "not a ticket"
            ? QByteArray(64, 't')
            : make_ticket({{hashes.back().type, cdhash}}, std::time(nullptr), make_ticket_signer(integration),
                          {integration});
        make_file(app + "/Contents/CodeResources", bytes);

        const mactools::notary::Report stapled = mactools::notary::check_for_notarization(app.toStdString(), trust);
        QCOMPARE(stapled.stapled_tickets.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(stapled.stapled_tickets.front().path),
                 QStringLiteral("App.app/Contents/CodeResources"));
        QCOMPARE(QString::fromStdString(stapled.stapled_tickets.front().judgement), judgement);
        QVERIFY(stapled.findings.empty()); // the service does not look at a ticket
    }

    // pkgutil --check-signature of an app: its main executable's signer, classified as a
    // Developer ID Application one, and its stapled ticket's Notarization line. Judged by the
    // library with the test's root taken as Apple's, then by pkgutil itself, which knows only
    // Apple's real roots.
    void checks_an_apps_signature_as_pkgutil_does()
    {
        const QString app = make_app({good_slice()});
        const mactools::signing::TrustStore trust = apple_like_trust();
        mactools::signing::SignatureReport report = mactools::notary::check_app_signature(app.toStdString(), trust);
        QCOMPARE(int(report.status), int(mactools::signing::SignatureStatus::developer_id));
        QCOMPARE(QString::fromStdString(report.chain.front().name),
                 QStringLiteral("Developer ID Application: Example Ltd (EXAMPLE123)"));
        QVERIFY(!report.timestamp.empty());
        QCOMPARE(int(report.notarization.state), int(mactools::signing::NotarizationState::absent));

        const std::vector<mactools::signing::TicketHash> hashes = main_executable_hashes(app);
        QVERIFY(!hashes.empty());
        const TestCert integration
            = make_authority(QStringLiteral("Test System Integration CA"), QStringLiteral("Test"), &root);
        make_file(app + "/Contents/CodeResources",
                  make_ticket({{hashes.back().type, hashes.back().prefix}}, std::time(nullptr),
                              make_ticket_signer(integration), {integration}));
        report = mactools::notary::check_app_signature(app.toStdString(), trust);
        const QString text = QString::fromStdString(mactools::signing::format_signature_report("App.app", report));
        QVERIFY2(text.startsWith("Package \"App.app\":\n"
                                 "   Status: signed by a developer certificate issued by Apple for distribution\n"
                                 "   Notarization: trusted by the Apple notary service\n"
                                 "   Signed with a trusted timestamp on: "),
                 qPrintable(text));

        QProcessEnvironment anchored = environment;
        anchored.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), anchored_keychain);
        const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", app}, anchored);
        QCOMPARE(checked.exit_code, 0);
        QVERIFY2(checked.out.startsWith("Package \"App.app\":\n"
                                        "   Status: signed by a certificate trusted by this system\n"
                                        "   Notarization: a ticket is stapled, but its chain does not end in one of "
                                        "Apple's roots\n"),
                 checked.out.constData());

        QList<SliceLayout> unsigned_slices{good_slice()};
        unsigned_slices[0].signature.present = false;
        const ToolResult unsigned_app
            = run_tool(QStringLiteral("pkgutil"), {"--check-signature", make_app(unsigned_slices)}, anchored);
        QCOMPARE(unsigned_app.exit_code, 1);
        QCOMPARE(unsigned_app.out, QByteArray("Package \"App.app\":\n   Status: no signature\n"));
    }

    // A damaged binary is a finding with its reason; an input that is none of the kinds the
    // service takes, or missing, is exit status 2.
    void damaged_and_unreadable_inputs()
    {
        QByteArray damaged = thin(good_slice());
        damaged[23] = char(0x7F); // sizeofcmds past the end
        const QString app = make_app({good_slice()});
        make_file(app + "/Contents/MacOS/Broken", damaged, 0755);
        const ToolResult text = check(app);
        QCOMPARE(text.exit_code, 1);
        QVERIFY2(text.out.contains("App.app/Contents/MacOS/Broken\n  The signature of the binary is invalid.\n"
                                   "    seen: the Mach-O file cannot be read: the load commands"),
                 text.out.constData());

        const QString not_code = scratch.filePath(QStringLiteral("notes.txt"));
        make_file(not_code, "just text");
        ToolResult result = check(not_code);
        QCOMPARE(result.exit_code, 2);
        QVERIFY(result.err.contains("is not an app, a flat package, a zip archive or a Mach-O file"));
        result = check(scratch.filePath(QStringLiteral("missing.pkg")));
        QCOMPARE(result.exit_code, 2);
        QVERIFY(result.err.contains("cannot open"));
        const QString broken_package = scratch.filePath(QStringLiteral("Broken.pkg"));
        make_file(broken_package, "xar!" + QByteArray(100, '\xff'));
        result = check(broken_package);
        QCOMPARE(result.exit_code, 2);
        QVERIFY(result.err.startsWith("cratemoor-notary-check: Broken.pkg: "));
    }
};

QTEST_GUILESS_MAIN(TestNotaryCheck)
#include "tst_notary_check.moc"
