// The signing library on Mach-O files the test lays out itself: what a signed slice holds
// (checked with independent readings: page hashes recomputed here, the CMS checked by
// `openssl cms -verify`), the layout of universal files, refusals, and the verifier's
// findings for one changed byte.
#include "code_signature.h"
#include "code_verifier.h"
#include "der_entitlements.h"
#include "format_error.h"
#include "macho_file.h"
#include "macho_signer.h"
#include "plist.h"
#include "requirements.h"
#include "test_signing_chain.h"
#include "tool_runner.h"
#include "unsigned_macho.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace cs = mactools::codesigning;
namespace macho = mactools::macho;

namespace {

std::vector<std::uint8_t> bytes_of(const QByteArray& data)
{
    return std::vector<std::uint8_t>(data.begin(), data.end());
}
QByteArray qbytes(const std::vector<std::uint8_t>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

macho::MachOFile layout_of(const std::vector<std::uint8_t>& file)
{
    return macho::read_macho(mactools::ByteView(file.data(), file.size(), "file"));
}

macho::CodeSignature signature_of(const std::vector<std::uint8_t>& file, const macho::Slice& slice)
{
    return macho::read_code_signature(mactools::ByteView(
        file.data() + slice.range.offset + slice.code_signature->offset, slice.code_signature->size, "signature"));
}

std::uint32_t be32_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return qFromBigEndian<std::uint32_t>(bytes.data() + at);
}

const char* kEntitlements
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>com.apple.security.cs.allow-jit</key>\n"
      "\t<true/>\n"
      "\t<key>com.apple.application-identifier</key>\n"
      "\t<string>TEAM123456.com.example.tool</string>\n"
      "\t<key>keychain-access-groups</key>\n"
      "\t<array>\n"
      "\t\t<string>TEAM123456.shared</string>\n"
      "\t</array>\n"
      "</dict>\n"
      "</plist>\n";

} // namespace

class TestCodeSigning : public QObject {
    Q_OBJECT

    TestCert root_, authority_, leaf_;
    mactools::signing::Identity identity_;

private slots:
    void initTestCase()
    {
        root_ = make_root(QStringLiteral("Code Test Root"));
        authority_ = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), root_);
        leaf_ = make_developer_id_application(QStringLiteral("Developer ID Application: Example (TEAM123456)"),
                                              QStringLiteral("TEAM123456"), authority_);
        identity_ = identity_of(leaf_, {authority_, root_});
    }

    // Each slice signed: the directories a Mac writes for its deployment target, their fields,
    // page hashes that this test recomputes, a verifier that accepts them, and the signature
    // removed again giving back the file's original bytes.
    void signs_every_slice_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("with_identity");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QList<int>>("hash_types"); // per slice: the directories' hash types, slot 0 first

        test_macho::UnsignedSlice arm;
        test_macho::UnsignedSlice intel;
        intel.cpu_type = test_macho::kCpuX86_64Type;
        intel.minimum_os = 0x000A0900; // 10.9: SHA-1 in slot 0, SHA-256 beside it
        intel.old_style_version = true;
        intel.text_pages = 9;
        test_macho::UnsignedSlice dylib = arm;
        dylib.file_type = test_macho::kFileDylib;
        QTest::newRow("thin, ad hoc") << test_macho::unsigned_slice(arm) << false << QString() << QList<int>{2};
        QTest::newRow("thin, old target, ad hoc")
            << test_macho::unsigned_slice(intel) << false << QString() << QList<int>{1, 2};
        QTest::newRow("thin dylib, identity")
            << test_macho::unsigned_slice(dylib) << true << QString() << QList<int>{2};
        QTest::newRow("universal, identity, runtime")
            << test_macho::unsigned_universal({intel, arm}) << true << QStringLiteral("runtime") << QList<int>{1, 2, 2};
    }
    void signs_every_slice()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, with_identity);
        QFETCH(QString, options);
        QFETCH(QList<int>, hash_types);
        const std::vector<std::uint8_t> original = bytes_of(file);
        cs::CodeSigningRequest request;
        request.identifier = "com.example.tool";
        request.flags = cs::parse_option_flags(options.toStdString());
        request.identity = with_identity ? &identity_ : nullptr;
        request.entitlements_xml = bytes_of(QByteArray(kEntitlements));
        const std::vector<std::uint8_t> signed_file = cs::sign_macho(original, request);

        const macho::MachOFile layout = layout_of(signed_file);
        const macho::MachOFile before = layout_of(original);
        QCOMPARE(layout.slices.size(), before.slices.size());
        int type_at = 0;
        for (std::size_t s = 0; s < layout.slices.size(); ++s) {
            const macho::Slice& slice = layout.slices[s];
            QVERIFY(slice.code_signature.has_value());
            // Universal slices stay at their 2^14 alignment.
            QCOMPARE(slice.range.offset % (layout.universal ? 0x4000 : 1), 0u);
            QCOMPARE(slice.code_signature->offset % 16, 0u);
            const macho::CodeSignature signature = signature_of(signed_file, slice);
            const bool old_target = slice.architecture == "x86_64";
            QCOMPARE(signature.directories.size(), old_target ? 2u : 1u);
            for (const macho::CodeDirectory& directory : signature.directories) {
                QCOMPARE(int(directory.hash_type), hash_types.value(type_at++));
                QCOMPARE(directory.identifier, std::string("com.example.tool"));
                QCOMPARE(directory.team_id, std::string(with_identity ? "TEAM123456" : ""));
                QCOMPARE(directory.ad_hoc(), !with_identity);
                QCOMPARE(directory.hardened_runtime(), options == "runtime");
                QCOMPARE(directory.version, options == "runtime" ? 0x20500u : 0x20400u);
                QCOMPARE(directory.special_slots, 7u); // up to the DER entitlements
                QCOMPARE(directory.page_size_log2, 12);
                QCOMPARE(directory.code_limit, slice.code_signature->offset);
                // execSeg: __TEXT, and the main-binary flag for executables only.
                const std::uint64_t limit = qFromBigEndian<std::uint64_t>(directory.bytes.data() + 72);
                const std::uint64_t seg_flags = qFromBigEndian<std::uint64_t>(directory.bytes.data() + 80);
                const macho::Slice& unsigned_slice = before.slices[s];
                QCOMPARE(limit, std::uint64_t(0x1000) * (old_target ? 9 : 4));
                QCOMPARE(seg_flags, unsigned_slice.file_type == test_macho::kFileExecute ? 1u : 0u);
                // Every page's hash, computed here with Qt's own digests.
                const QCryptographicHash::Algorithm algorithm
                    = directory.hash_type == 1 ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
                const QByteArray code = qbytes(signed_file)
                                            .mid(static_cast<qsizetype>(slice.range.offset),
                                                 static_cast<qsizetype>(directory.code_limit));
                QCOMPARE(std::uint64_t(directory.code_slots), (directory.code_limit + 4095) / 4096);
                for (std::uint32_t page = 0; page < directory.code_slots; ++page) {
                    const QByteArray stored
                        = qbytes(directory.bytes)
                              .mid(directory.hash_offset + page * directory.hash_size, directory.hash_size);
                    QCOMPARE(stored, QCryptographicHash::hash(code.mid(page * 4096, 4096), algorithm));
                }
            }
            QVERIFY(signature.entitlements.has_value());
            QCOMPARE(signature.cms.empty(), !with_identity);
        }
        const std::vector<cs::SliceVerification> verified = cs::verify_macho(
            mactools::ByteView(signed_file.data(), signed_file.size(), "file"), cs::VerificationInputs{});
        for (const cs::SliceVerification& slice : verified) {
            QCOMPARE(int(slice.verdict), int(cs::SliceVerdict::valid));
            QVERIFY2(slice.satisfies_designated, slice.designated_text.c_str());
        }
        QCOMPARE(qbytes(cs::remove_macho_signature(signed_file)), file);
        // Signing again over the signature gives the same directories.
        const std::vector<std::uint8_t> again = cs::sign_macho(signed_file, request);
        if (!with_identity)
            QCOMPARE(qbytes(again), qbytes(signed_file));
    }

    void refuses_load_commands_without_room()
    {
        test_macho::UnsignedSlice crowded;
        crowded.first_section_offset = 32 + 152 + 72 + 24 + 8; // 8 bytes free: LC_CODE_SIGNATURE needs 16
        cs::CodeSigningRequest request;
        request.identifier = "tool";
        try {
            cs::sign_macho(bytes_of(test_macho::unsigned_slice(crowded)), request);
            QFAIL("signed a file whose load commands have no room");
        } catch (const mactools::FormatError& e) {
            QVERIFY2(QString(e.what()).contains("no room for LC_CODE_SIGNATURE (8 bytes free"), e.what());
        }
    }

    // The CMS signature over the first code directory, checked by openssl's own CMS code against
    // the test root, and the attributes a Mac adds: the cdhashes property list naming each
    // directory and the hash-agility attribute.
    void cms_verifies_with_openssl()
    {
        test_macho::UnsignedSlice intel;
        intel.cpu_type = test_macho::kCpuX86_64Type;
        intel.minimum_os = 0x000A0800;
        cs::CodeSigningRequest request;
        request.identifier = "com.example.tool";
        request.identity = &identity_;
        const std::vector<std::uint8_t> signed_file
            = cs::sign_macho(bytes_of(test_macho::unsigned_slice(intel)), request);
        const macho::CodeSignature signature = signature_of(signed_file, layout_of(signed_file).slices.front());
        QCOMPARE(signature.directories.size(), 2u);
        QTemporaryDir dir;
        make_file(dir.filePath("cd"), qbytes(signature.directories.front().bytes));
        make_file(dir.filePath("cms.der"), qbytes(signature.cms));
        make_file(dir.filePath("root.pem"), root_.pem());
        const ToolResult verify
            = run_tool(QStringLiteral("openssl"),
                       {"cms", "-verify", "-inform", "DER", "-in", dir.filePath("cms.der"), "-content",
                        dir.filePath("cd"), "-binary", "-CAfile", dir.filePath("root.pem"), "-purpose", "any",
                        "-ignore_critical", "-out", "/dev/null"});
        if (verify.exit_code == -1)
            SKIP_OR_FAIL_IN_CI("openssl is not installed");
        QVERIFY2(verify.exit_code == 0, verify.err.constData());
        const ToolResult printed = run_tool(
            QStringLiteral("openssl"), {"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir.filePath("cms.der")});
        QCOMPARE(printed.exit_code, 0);
        QVERIFY(printed.out.contains("1.2.840.113635.100.9.1"));
        QVERIFY(printed.out.contains("1.2.840.113635.100.9.2"));
        QVERIFY(printed.out.contains("signingTime"));
        // The property list names both directories' cdhashes, base64, in slot order.
        QString plist;
        for (const macho::CodeDirectory& directory : signature.directories)
            plist += QStringLiteral("\t\t<data>\n\t\t%1\n\t\t</data>\n")
                         .arg(QString::fromLatin1(qbytes(directory.cdhash).toBase64()));
        QVERIFY(QString::fromLatin1(qbytes(signature.cms)).contains(plist));
    }

    // One changed byte, and what the verifier says of it.
    void finds_one_changed_byte_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("problem");
        QTest::newRow("code page 2") << "page" << int(cs::SliceVerdict::modified) << "page 2 does not match its hash";
        QTest::newRow("entitlements") << "entitlements" << int(cs::SliceVerdict::modified)
                                      << "the entitlements do not match their hash";
        QTest::newRow("requirements") << "requirements" << int(cs::SliceVerdict::modified)
                                      << "the requirements do not match their hash";
        QTest::newRow("CMS signature") << "cms" << int(cs::SliceVerdict::modified) << "CMS";
        QTest::newRow("code directory") << "directory" << int(cs::SliceVerdict::modified) << "CMS";
    }
    void finds_one_changed_byte()
    {
        QFETCH(QString, where);
        QFETCH(int, verdict);
        QFETCH(QString, problem);
        cs::CodeSigningRequest request;
        request.identifier = "com.example.tool";
        request.identity = &identity_;
        request.entitlements_xml = bytes_of(QByteArray(kEntitlements));
        std::vector<std::uint8_t> file = cs::sign_macho(bytes_of(test_macho::unsigned_slice({})), request);
        const macho::Slice slice = layout_of(file).slices.front();
        const macho::CodeSignature signature = signature_of(file, slice);
        const auto blob_offset = [&](std::uint32_t slot) -> std::size_t {
            const std::size_t base = slice.code_signature->offset;
            for (std::uint32_t i = 0; i < be32_at(file, base + 8); ++i)
                if (be32_at(file, base + 12 + 8 * i) == slot)
                    return base + be32_at(file, base + 16 + 8 * i);
            return 0;
        };
        std::size_t at = 0;
        if (where == "page")
            at = 2 * 4096 + 100;
        else if (where == "entitlements")
            at = blob_offset(5) + 60;
        else if (where == "requirements")
            at = blob_offset(2) + 30;
        else if (where == "cms")
            at = blob_offset(0x10000) + 8 + signature.cms.size() - 40; // inside the signature value
        else
            at = blob_offset(0) + 14; // the flags: the hardened runtime claimed after signing
        QVERIFY(at != 0);
        file[at] ^= 0x01;
        const std::vector<cs::SliceVerification> found
            = cs::verify_macho(mactools::ByteView(file.data(), file.size(), "file"), cs::VerificationInputs{});
        QCOMPARE(int(found.front().verdict), verdict);
        QVERIFY2(QString::fromStdString(found.front().problem).contains(problem), found.front().problem.c_str());
    }

    // The DER form of entitlements, read back by openssl's own ASN.1 parser, and the empty
    // dictionary as a Mac writes it.
    void der_entitlements()
    {
        const mactools::plist::Value empty
            = mactools::plist::parse(reinterpret_cast<const std::uint8_t*>("<plist><dict/></plist>"), 22);
        QCOMPARE(qbytes(cs::der_entitlements(empty)).toHex(), QByteArray("7005020101b000"));
        const mactools::plist::Value value
            = mactools::plist::parse(reinterpret_cast<const std::uint8_t*>(kEntitlements), std::strlen(kEntitlements));
        QTemporaryDir dir;
        make_file(dir.filePath("der"), qbytes(cs::der_entitlements(value)));
        const ToolResult parsed
            = run_tool(QStringLiteral("openssl"), {"asn1parse", "-inform", "DER", "-in", dir.filePath("der")});
        if (parsed.exit_code == -1)
            SKIP_OR_FAIL_IN_CI("openssl is not installed");
        QVERIFY2(parsed.exit_code == 0, parsed.err.constData());
        // Keys in order, each with its value: application-identifier before allow-jit.
        const QByteArray out = parsed.out;
        QVERIFY(out.indexOf("com.apple.application-identifier") < out.indexOf("com.apple.security.cs.allow-jit"));
        QVERIFY(out.contains("BOOLEAN           :255"));
        QVERIFY(out.contains(":TEAM123456.shared"));
    }

    // The designated requirement: a Developer ID form when anchored in Apple's root, a
    // certificate-hash form otherwise, each judged against chains that do and do not fit.
    void designated_requirement_data()
    {
        QTest::addColumn<bool>("apple_anchored");
        QTest::addColumn<QString>("text");
        QTest::newRow("Developer ID")
            << true
            << "identifier com.example.tool and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] "
               "/* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate "
               "leaf[subject.OU] = TEAM123456";
        QTest::newRow("another root") << false << "identifier com.example.tool and certificate leaf = H\"%1\"";
    }
    void designated_requirement()
    {
        QFETCH(bool, apple_anchored);
        QFETCH(QString, text);
        cs::SignerChain chain;
        chain.apple_anchored = apple_anchored;
        chain.certificates = {leaf_.cert.get(), authority_.cert.get(), root_.cert.get()};
        const std::vector<std::uint8_t> requirement = cs::designated_requirement("com.example.tool", chain);
        QCOMPARE(QString::fromStdString(cs::requirement_text(requirement)),
                 QString(text).replace("%1", leaf_.sha1_hex().toLower()));
        cs::RequirementContext context{"com.example.tool", {}, chain.certificates, apple_anchored};
        QVERIFY(cs::requirement_satisfied(requirement, context));
        context.identifier = "com.example.other";
        QVERIFY(!cs::requirement_satisfied(requirement, context));
        context.identifier = "com.example.tool";
        const TestCert stranger = make_leaf({QStringLiteral("Someone Else")}, root_);
        context.certificates = {stranger.cert.get(), root_.cert.get()};
        QVERIFY(!cs::requirement_satisfied(requirement, context));
    }
};

QTEST_GUILESS_MAIN(TestCodeSigning)
#include "tst_code_signing.moc"
