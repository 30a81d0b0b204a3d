// Trusted timestamps asked of an RFC 3161 authority while signing: a local one
// (`openssl ts -reply` behind a responder on 127.0.0.1), reached through
// CRATEMOOR_TIMESTAMP_URL, so that nothing leaves the machine; the same packages with their
// token altered. Also --cert.
#include "hostile_authority.h"
#include "http_post.h"
#include "local_timestamp_authority.h"
#include "signed_package_surgery.h"
#include "test_signing_chain.h"
#include "timestamp_request.h"
#include "timestamp_token.h"
#include "tool_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// The key as PEM (TestCert::key_pem() is its public half).
QByteArray private_key_pem(EVP_PKEY* key)
{
    mactools::crypto::BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, int(length));
}

// The CMS signature `ours` (zero-padded DER) with its signer's timestamp token replaced by the
// one `theirs` carries; empty when either cannot be read.
QByteArray with_token_of(const QByteArray& ours, const QByteArray& theirs)
{
    const auto read = [](const QByteArray& der) {
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
        return mactools::crypto::CmsPtr(d2i_CMS_ContentInfo(nullptr, &cursor, long(der.size())));
    };
    const mactools::crypto::CmsPtr target = read(ours);
    const mactools::crypto::CmsPtr source = read(theirs);
    if (!target || !source)
        return {};
    CMS_SignerInfo* to = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(target.get()), 0);
    CMS_SignerInfo* from = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(source.get()), 0);
    const int ours_at = CMS_unsigned_get_attr_by_NID(to, NID_id_smime_aa_timeStampToken, -1);
    const int theirs_at = CMS_unsigned_get_attr_by_NID(from, NID_id_smime_aa_timeStampToken, -1);
    if (ours_at < 0 || theirs_at < 0)
        return {};
    X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(to, ours_at));
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(from, theirs_at), 0);
    const ASN1_STRING* token = value->value.sequence;
    mactools::signing::add_timestamp_token(
        to,
        std::vector<std::uint8_t>(ASN1_STRING_get0_data(token),
                                  ASN1_STRING_get0_data(token) + ASN1_STRING_length(token)));
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(target.get(), &der);
    QByteArray out(reinterpret_cast<const char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

} // namespace

class TestSigningTimestamps : public QObject {
    Q_OBJECT

private:
    QTemporaryDir work_;
    QString keychain_, root_folder_, unsigned_;
    TestCert root_, developer_, plain_, authority_, extra_;
    std::unique_ptr<LocalTimestampAuthority> tsa_;

    QProcessEnvironment environment(const QString& url = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("CRATEMOOR_TRUST_SYSTEM_CERTS"));
        env.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
        env.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), keychain_);
        env.insert(QStringLiteral("CRATEMOOR_TIMESTAMP_URL"), url.isEmpty() ? tsa_->url() : url);
        env.insert(QStringLiteral("CRATEMOOR_RECEIPTS_DIR"), work_.filePath(QStringLiteral("receipts")));
        env.insert(QStringLiteral("CRATEMOOR_INSTALL_LOG"), work_.filePath(QStringLiteral("install.log")));
        return env;
    }

    // The arguments that make `tool` sign with `identity` into `output`.
    QStringList signing_args(const QString& tool, const QString& identity, const QStringList& extra,
                             const QString& output) const
    {
        if (tool == "pkgbuild")
            return QStringList{"--root", root_folder_, "--identifier", "com.example.stamped", "--sign", identity}
            + extra + QStringList{output};
        if (tool == "productbuild")
            return QStringList{"--package", unsigned_, "--sign", identity} + extra + QStringList{output};
        return QStringList{"--sign", identity} + extra + QStringList{unsigned_, output};
    }

    // The time of the "Signed with a trusted timestamp on:" line, or an invalid time.
    static QDateTime shown_timestamp(const QByteArray& report)
    {
        const QRegularExpressionMatch found
            = QRegularExpression(QStringLiteral("Signed with a trusted timestamp on: (\\S+ \\S+) \\+0000\n"))
                  .match(QString::fromUtf8(report));
        if (!found.hasMatch())
            return {};
        QDateTime when = QDateTime::fromString(found.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        when.setTimeZone(QTimeZone::utc());
        return when;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            SKIP_OR_FAIL_IN_CI("the openssl command is not installed: the local timestamp authority needs it");
        root_ = make_root(QStringLiteral("Timestamp Test Root CA"));
        developer_ = make_leaf({QStringLiteral("Developer ID Installer: Stamped Org (TEAM9)"), -1, 30, true}, root_);
        plain_ = make_leaf({QStringLiteral("Plain Signer"), -1, 30, false}, root_);
        authority_ = make_timestamp_authority(QStringLiteral("Local Test Timestamp Authority"), root_);
        extra_ = make_root(QStringLiteral("Extra Intermediate For Cert"));
        keychain_ = work_.filePath(QStringLiteral("keychain"));
        QDir().mkpath(work_.filePath(QStringLiteral("tsa")));
        tsa_ = std::make_unique<LocalTimestampAuthority>(authority_.pem(), private_key_pem(authority_.key.get()),
                                                         work_.filePath(QStringLiteral("tsa")));
        QVERIFY2(tsa_->listening(), qPrintable(tsa_->error()));
        for (const TestCert& leaf : {developer_, plain_}) {
            const QString p12 = work_.filePath(QStringLiteral("identity.p12"));
            make_file(p12, make_p12(leaf, {root_}, "pw"));
            const ToolResult imported
                = run_tool(QStringLiteral("security"), {"import", p12, "-P", "pw"}, environment());
            QVERIFY2(imported.exit_code == 0, imported.err.constData());
        }
        make_file(keychain_ + "/trust/root.pem", root_.pem());
        make_file(keychain_ + "/extra.pem", extra_.pem());
        root_folder_ = work_.filePath(QStringLiteral("root"));
        make_file(root_folder_ + "/Applications/Stamped/hello.txt", "hello\n");
        unsigned_ = work_.filePath(QStringLiteral("unsigned.pkg"));
        QCOMPARE(run_tool(QStringLiteral("pkgbuild"),
                          {"--root", root_folder_, "--identifier", "com.example.stamped", "--quiet", unsigned_},
                          environment())
                     .exit_code,
                 0);
    }

    void asks_the_authority_as_a_mac_does_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("stamped");
        const QString developer = QStringLiteral("Developer ID Installer: Stamped Org (TEAM9)");
        QTest::newRow("pkgbuild, Developer ID: by default") << "pkgbuild" << developer << QStringList{} << true;
        QTest::newRow("pkgbuild, Developer ID, --timestamp=none")
            << "pkgbuild" << developer << QStringList{"--timestamp=none"} << false;
        QTest::newRow("pkgbuild, other identity: not by default") << "pkgbuild"
                                                                  << "Plain Signer" << QStringList{} << false;
        QTest::newRow("pkgbuild, other identity, --timestamp") << "pkgbuild"
                                                               << "Plain Signer" << QStringList{"--timestamp"} << true;
        QTest::newRow("productbuild, Developer ID: by default") << "productbuild" << developer << QStringList{} << true;
        QTest::newRow("productsign, Developer ID: by default") << "productsign" << developer << QStringList{} << true;
        QTest::newRow("productsign, other identity, --timestamp")
            << "productsign"
            << "Plain Signer" << QStringList{"--timestamp"} << true;
        QTest::newRow("productsign, the last flag wins")
            << "productsign"
            << "Plain Signer" << QStringList{"--timestamp", "--timestamp=none"} << false;
    }

    void asks_the_authority_as_a_mac_does()
    {
        QFETCH(QString, tool);
        QFETCH(QString, identity);
        QFETCH(QStringList, flags);
        QFETCH(bool, stamped);
        const QString output = work_.filePath(QStringLiteral("stamped.pkg"));
        QFile::remove(output);
        const int asked_before = tsa_->requests();
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
        const ToolResult signed_ = run_tool(tool, signing_args(tool, identity, flags, output), environment());
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(2);
        QVERIFY2(signed_.exit_code == 0, (signed_.err + tsa_->log()).constData());
        const QByteArray using_authority = tool == "productsign"
            ? "productsign: using timestamp authority for signature\n"
            : tool.toUtf8() + ": Using timestamp authority for signature\n";
        QCOMPARE(signed_.out.contains(using_authority), stamped);
        QCOMPARE(tsa_->requests() > asked_before, stamped);
        QVERIFY2(!signed_.err.contains("timestamp"), signed_.err.constData());

        const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
        QCOMPARE(checked.exit_code, 0);
        const QDateTime shown = shown_timestamp(checked.out);
        QCOMPARE(shown.isValid(), stamped);
        if (stamped)
            QVERIFY2(shown >= before && shown <= after, checked.out.constData());
    }

    // The package signed through the local authority, its token then altered: a byte of the
    // authority's certificate inside it changed, or the token of another signature put in its
    // place (a genuine token of the same authority, over other bytes). Either is a changed
    // signature, never a trusted timestamp.
    void an_altered_token_is_reported_invalid_data()
    {
        QTest::addColumn<QString>("alteration");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("a byte of the token changed")
            << "byte"
            << QByteArray("   Status: signature is invalid (the timestamp token's own signature does not verify)\n");
        QTest::newRow("the token of another signature")
            << "transplant"
            << QByteArray("   Status: signature is invalid (the timestamp token is not over this signature)\n");
    }

    void an_altered_token_is_reported_invalid()
    {
        QFETCH(QString, alteration);
        QFETCH(QByteArray, status);
        const QString developer = QStringLiteral("Developer ID Installer: Stamped Org (TEAM9)");
        const QString output = work_.filePath(QStringLiteral("altered.pkg"));
        QFile::remove(output);
        QCOMPARE(
            run_tool(QStringLiteral("productsign"), signing_args("productsign", developer, {}, output), environment())
                .exit_code,
            0);
        const ToolResult intact = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
        QVERIFY2(shown_timestamp(intact.out).isValid(), intact.out.constData());

        QByteArray bytes = read_whole(output);
        const PackageParts parts = split_package(bytes);
        const auto [offset, size] = parts.slot("x-signature");
        QVERIFY(offset >= 0);
        const qsizetype slot_start = bytes.size() - parts.heap.size() + offset;
        if (alteration == "byte") {
            // The token carries the authority's certificate: a byte changed inside it breaks the
            // token's signature, and the token alone (the CMS signature still verifies).
            const qsizetype found = bytes.indexOf(authority_.der(), slot_start);
            QVERIFY(found > 0 && found < slot_start + size);
            bytes[found + authority_.der().size() / 2] = char(bytes[found + authority_.der().size() / 2] ^ 0x01);
        } else {
            const QString other = work_.filePath(QStringLiteral("other.pkg"));
            QFile::remove(other);
            // A product archive around the package: another TOC, so another signature value.
            QCOMPARE(run_tool(QStringLiteral("productbuild"), signing_args("productbuild", developer, {}, other),
                              environment())
                         .exit_code,
                     0);
            const QByteArray theirs = split_package(read_whole(other)).slot_bytes("x-signature");
            const QByteArray transplanted = with_token_of(bytes.mid(slot_start, size), theirs);
            QVERIFY(!transplanted.isEmpty() && transplanted.size() <= size);
            bytes.replace(slot_start, size, transplanted + QByteArray(size - transplanted.size(), '\0'));
        }
        make_file(output, bytes);
        const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
        QCOMPARE(checked.exit_code, 1);
        QVERIFY2(checked.out.contains(status), checked.out.constData());
        QVERIFY2(!checked.out.contains("Signed with a trusted timestamp"), checked.out.constData());
    }

    void an_unreachable_authority_writes_nothing_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("message");
        // Port 1 on the loopback: nothing listens there.
        QTest::newRow("pkgbuild, refused connection")
            << "pkgbuild"
            << "http://127.0.0.1:1/ts01" << QByteArray("cannot reach the timestamp authority");
        QTest::newRow("productsign, refused connection")
            << "productsign"
            << "http://127.0.0.1:1/ts01" << QByteArray("cannot reach the timestamp authority");
        QTest::newRow("productbuild, https")
            << "productbuild"
            << "https://127.0.0.1:1/ts01" << QByteArray("is reached over https, which this tool does not speak");
    }

    void an_unreachable_authority_writes_nothing()
    {
        QFETCH(QString, tool);
        QFETCH(QString, url);
        QFETCH(QByteArray, message);
        const QString output = work_.filePath(QStringLiteral("unreachable.pkg"));
        QFile::remove(output);
        const ToolResult signed_ = run_tool(
            tool, signing_args(tool, "Developer ID Installer: Stamped Org (TEAM9)", {}, output), environment(url));
        QCOMPARE(signed_.exit_code, 1);
        QVERIFY2(signed_.err.contains(message), signed_.err.constData());
        // What to do instead: sign without a timestamp, or name another authority.
        QVERIFY2(signed_.err.contains("--timestamp=none") && signed_.err.contains("CRATEMOOR_TIMESTAMP_URL"),
                 signed_.err.constData());
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(QDir(work_.path()).entryList({"*-sign*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // One deadline for the whole exchange: an authority that sends its answer a byte at a time,
    // each byte well within the time allowed, is cut off when the whole time is spent, not kept
    // waiting for as long as it trickles.
    void a_trickling_authority_is_cut_off_at_the_deadline()
    {
        std::atomic<bool> done{false};
        HostileAuthority trickle([&done](int client, const QByteArray&) {
            const QByteArray answer("HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n");
            for (qsizetype i = 0; i < answer.size() && !done; ++i) {
                if (!send_to(client, answer.mid(i, 1)))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        });
        QVERIFY(trickle.listening());
        const mactools::signing::TimestampAuthority ask = mactools::signing::rfc3161_authority(
            trickle.url().toStdString(), std::make_shared<const mactools::signing::TrustStore>(std::string(), false),
            std::chrono::seconds(2));
        QString message;
        try {
            ask(std::vector<std::uint8_t>(32, 0x5a));
        } catch (const std::runtime_error& error) {
            message = QString::fromUtf8(error.what());
        }
        done = true;
        QVERIFY2(message.contains(QStringLiteral("did not answer in time")), qPrintable(message));
    }

    // What an authority sends reaches standard error escaped: a status line holding a line
    // break, a terminal escape and a bell cannot forge a line of productsign's own.
    void an_authoritys_status_line_is_escaped()
    {
        HostileAuthority forger([](int client, const QByteArray&) {
            send_to(client,
                    "HTTP/1.1 500 Busy\x1b[2K\x07\nproductsign: Wrote signed product archive to x.pkg\r\n"
                    "Content-Length: 0\r\n\r\n");
        });
        QVERIFY(forger.listening());
        const QString output = work_.filePath(QStringLiteral("forged.pkg"));
        QFile::remove(output);
        const ToolResult signed_
            = run_tool(QStringLiteral("productsign"),
                       signing_args("productsign", "Developer ID Installer: Stamped Org (TEAM9)", {}, output),
                       environment(forger.url()));
        QCOMPARE(signed_.exit_code, 1);
        QVERIFY2(signed_.err.contains("refused the request (HTTP/1.1 500 Busy\\x1b[2K\\x07\\x0aproductsign: Wrote"),
                 signed_.err.constData());
        QCOMPARE(signed_.err.count('\n'), 1); // one line: the error's own
        QVERIFY(!signed_.err.contains('\x1b') && !signed_.err.contains('\x07'));
        QVERIFY(!QFileInfo::exists(output));
    }

    // The authority's answer is judged whole before a signature carries it: a token whose own
    // signature does not verify (a byte of it changed on the way) is refused at signing, with
    // nothing written, rather than written into a package every later check refuses.
    void a_token_that_does_not_verify_is_refused_at_signing()
    {
        const QString genuine = tsa_->url();
        const QByteArray authority_der = authority_.der();
        HostileAuthority changer([&](int client, const QByteArray& request) {
            std::vector<std::uint8_t> reply;
            try {
                reply = mactools::signing::http_post(genuine.toStdString(), "application/timestamp-query",
                                                     std::vector<std::uint8_t>(request.begin(), request.end()),
                                                     std::chrono::seconds(20), 1 << 20);
            } catch (const std::exception&) {
                return;
            }
            QByteArray body(reinterpret_cast<const char*>(reply.data()), qsizetype(reply.size()));
            const qsizetype found = body.indexOf(authority_der);
            if (found >= 0)
                body[found + authority_der.size() / 2] = char(body[found + authority_der.size() / 2] ^ 0x01);
            send_to(client,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        });
        QVERIFY(changer.listening());
        for (const QString& tool : {QStringLiteral("productsign"), QStringLiteral("pkgbuild")}) {
            const QString output = work_.filePath(QStringLiteral("changed-token.pkg"));
            QFile::remove(output);
            const ToolResult signed_
                = run_tool(tool, signing_args(tool, "Developer ID Installer: Stamped Org (TEAM9)", {}, output),
                           environment(changer.url()));
            QCOMPARE(signed_.exit_code, 1);
            QVERIFY2(signed_.err.contains("sent a token that does not verify: the timestamp token's own signature "
                                          "does not verify"),
                     signed_.err.constData());
            QVERIFY(!QFileInfo::exists(output));
        }
    }

    // The signing tools share one set of signing options: --cert in each of them.
    void cert_embeds_a_named_certificate_data()
    {
        QTest::addColumn<QString>("tool");
        for (const char* tool : {"pkgbuild", "productbuild", "productsign"})
            QTest::newRow(tool) << QString::fromLatin1(tool);
    }

    void cert_embeds_a_named_certificate()
    {
        QFETCH(QString, tool);
        const QString output = work_.filePath(QStringLiteral("with-cert.pkg"));
        QFile::remove(output);
        QCOMPARE(run_tool(tool, signing_args(tool, "Plain Signer", {"--cert", "Extra Intermediate For Cert"}, output),
                          environment())
                     .exit_code,
                 0);
        const PackageParts parts = split_package(read_whole(output));
        QByteArray toc = parts.toc_xml;
        toc.replace('\n', "").replace('\r', "").replace(' ', "");
        QVERIFY(toc.contains(extra_.der().toBase64()));
        const ToolResult missing = run_tool(
            tool, signing_args(tool, "Plain Signer", {"--cert", "No Such Certificate"}, work_.filePath("none.pkg")),
            environment());
        QCOMPARE(missing.exit_code, 1);
        QVERIFY(missing.err.contains("Could not find certificate"));
        QVERIFY(!QFileInfo::exists(work_.filePath("none.pkg")));
    }
};

QTEST_GUILESS_MAIN(TestSigningTimestamps)
#include "tst_signing_timestamps.moc"
