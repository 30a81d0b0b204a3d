// The Mach-O code-signature reader on binaries laid out by the tests: the fields it reads
// (slices, SDK, code directories, entitlements, CMS signer, timestamp) and a clear error for
// each malformed part.
#include "code_signature.h"
#include "code_signer_check.h"
#include "format_error.h"
#include "macho_file.h"
#include "macho_writer.h"
#include "test_signing_chain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace test_macho;
namespace macho = mactools::macho;

namespace {

mactools::ByteView view_of(const QByteArray& bytes)
{
    return mactools::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()),
                              "test file");
}

std::uint32_t le32(const QByteArray& bytes, int at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

void set_le32(QByteArray& bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

void set_be32(QByteArray& bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * (3 - i))) & 0xFF);
}

std::uint32_t be32(const QByteArray& bytes, int at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

// Where the writer puts things in a thin slice with LC_BUILD_VERSION (24 bytes) first.
constexpr int kCommandCount = 16, kCommandBytes = 20, kFirstCommand = 32;
constexpr int kSignatureCommand = kFirstCommand + 24;
int signature_offset(const QByteArray& file)
{
    return int(le32(file, kSignatureCommand + 8));
}
// The offset of the SuperBlob's index entry `i` and of blob `i`.
int blob_offset(const QByteArray& file, int i)
{
    return signature_offset(file) + int(be32(file, signature_offset(file) + 12 + 8 * i + 4));
}

mactools::signing::Sha256Fingerprint fingerprint_of(const TestCert& cert)
{
    const std::vector<std::uint8_t> digest = mactools::crypto::sha256_fingerprint(cert.cert.get());
    mactools::signing::Sha256Fingerprint fingerprint{};
    std::copy(digest.begin(), digest.end(), fingerprint.begin());
    return fingerprint;
}

} // namespace

using Damage = std::function<void(QByteArray&)>;
Q_DECLARE_METATYPE(Damage)

class TestMachOSignature : public QObject {
    Q_OBJECT

    TestCert root;
    TestCert developer_ca;
    TestCert developer;
    TestCert authority;
    QTemporaryDir trust_folder;

private slots:
    void initTestCase()
    {
        root = make_root(QStringLiteral("Cratemoor Test Root"));
        CertificateFields fields;
        fields.common_name = QStringLiteral("Developer ID Application: Example Ltd (EXAMPLE123)");
        fields.developer_id_application_mark = true;
        developer_ca = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), root);
        developer = make_leaf(fields, developer_ca);
        authority = make_timestamp_authority(QStringLiteral("Cratemoor Test Timestamps"), root);
        QFile anchor(trust_folder.filePath(QStringLiteral("root.pem")));
        QVERIFY(anchor.open(QIODevice::WriteOnly));
        anchor.write(root.pem());
    }

    void reads_the_fields_of_a_signed_slice()
    {
        SliceLayout layout;
        layout.signature.signer = &developer;
        layout.signature.chain = {developer_ca};
        layout.signature.timestamp_authority = &authority;
        layout.signature.entitlements = entitlements(true);
        const QByteArray file = thin(layout);

        const macho::MachOFile parsed = macho::read_macho(view_of(file));
        QVERIFY(!parsed.universal);
        QCOMPARE(parsed.slices.size(), std::size_t(1));
        const macho::Slice& slice = parsed.slices.front();
        QCOMPARE(slice.architecture, std::string("x86_64"));
        QCOMPARE(slice.file_type, kExecute);
        QVERIFY(slice.sdk && slice.platform);
        QCOMPARE(slice.sdk->text(), std::string("14.0"));
        QVERIFY(slice.code_signature);

        const mactools::ByteView bytes = view_of(file);
        const macho::CodeSignature signature = macho::read_code_signature(
            bytes.slice(slice.code_signature->offset, slice.code_signature->size, "signature"));
        QCOMPARE(signature.directories.size(), std::size_t(2));
        const macho::CodeDirectory& primary = signature.directories[0];
        QCOMPARE(primary.hash_name(), std::string("SHA-1"));
        QCOMPARE(signature.directories[1].hash_name(), std::string("SHA-256"));
        QCOMPARE(primary.identifier, std::string("com.example.tool"));
        QCOMPARE(primary.team_id, std::string("EXAMPLE123"));
        QVERIFY(primary.hardened_runtime());
        QVERIFY(!primary.ad_hoc());
        // The cdhash is the digest of the directory's own bytes, worked out here with Qt.
        const QByteArray sha256_directory(reinterpret_cast<const char*>(signature.directories[1].bytes.data()),
                                          qsizetype(signature.directories[1].bytes.size()));
        QCOMPARE(QString::fromStdString(signature.directories[1].cdhash_hex()),
                 QString::fromLatin1(
                     QCryptographicHash::hash(sha256_directory, QCryptographicHash::Sha256).left(20).toHex()));
        QVERIFY(signature.entitlements);
        QVERIFY(signature.entitlements->find("com.apple.security.get-task-allow") != std::string::npos);
        QVERIFY(!signature.cms.empty());
        QCOMPARE(macho::code_page_mismatch(primary, bytes), std::string());

        // The test's root stands in for Apple's, as the trust store is told.
        mactools::signing::TrustStore trust(trust_folder.path().toStdString(), false);
        trust.set_apple_roots({fingerprint_of(root)});
        const mactools::signing::CodeSignerCheck signer
            = mactools::signing::check_code_signer(signature.cms, primary.bytes, trust);
        QCOMPARE(signer.problem, std::string());
        QCOMPARE(QString::fromStdString(signer.signer_name),
                 developer.cert ? QStringLiteral("Developer ID Application: Example Ltd (EXAMPLE123)") : QString());
        QVERIFY(signer.chain_judged);
        QVERIFY2(signer.developer_id, signer.developer_id_problem.c_str());
        QCOMPARE(signer.timestamp.state, mactools::signing::TimestampState::verified);
        QVERIFY(signer.timestamp.time);
        // With Apple's own roots the same chain is no Developer ID one.
        const mactools::signing::TrustStore apples(trust_folder.path().toStdString(), false);
        const mactools::signing::CodeSignerCheck stranger
            = mactools::signing::check_code_signer(signature.cms, primary.bytes, apples);
        QVERIFY(!stranger.developer_id);
        QCOMPARE(stranger.developer_id_problem,
                 std::string("the chain of \"Developer ID Application: Example Ltd (EXAMPLE123)\" ends in "
                             "\"Cratemoor Test Root\", which is not one of Apple's roots"));

        // The CMS signs the primary directory: over the other one it does not verify.
        const mactools::signing::CodeSignerCheck wrong
            = mactools::signing::check_code_signer(signature.cms, signature.directories[1].bytes, trust);
        QCOMPARE(wrong.problem, std::string("the CMS signature does not verify over the code directory"));
        // A changed page no longer matches its hash.
        QByteArray changed = file;
        changed[5000] = char(changed[5000] ^ 1);
        QCOMPARE(macho::code_page_mismatch(primary, view_of(changed)), std::string("page 1 does not match its hash"));
    }

    void reads_each_slice_of_a_universal_file()
    {
        SliceLayout intel;
        SliceLayout arm;
        arm.cpu_type = kCpuArm64;
        arm.cpu_subtype = 0;
        arm.old_style_version = true;
        arm.sdk = 0x000A0800; // 10.8
        arm.signature.present = false;
        const QByteArray file = universal({intel, arm});
        const macho::MachOFile parsed = macho::read_macho(view_of(file));
        QVERIFY(parsed.universal);
        QCOMPARE(parsed.slices.size(), std::size_t(2));
        QCOMPARE(parsed.slices[0].architecture, std::string("x86_64"));
        QCOMPARE(parsed.slices[0].range.offset, std::uint64_t(4096));
        QVERIFY(parsed.slices[0].code_signature);
        QCOMPARE(parsed.slices[1].architecture, std::string("arm64"));
        QVERIFY(!parsed.slices[1].code_signature);
        QCOMPARE(parsed.slices[1].sdk->text(), std::string("10.8"));
        // A Java class file shares the universal magic; its "count" is its format version, so
        // its first bytes leave the question open, and the whole file answers it.
        const QByteArray java = QByteArray::fromHex("cafebabe00000034000a0a000200030700040c00050006");
        QCOMPARE(macho::sniff(reinterpret_cast<const std::uint8_t*>(java.constData()), 8),
                 macho::FileKind::fat_or_class);
        QCOMPARE(macho::identify(view_of(java)), macho::FileKind::other);
    }

    // A universal library built by Apple's tools (see tests/data/real-macho/README.md): an
    // unsigned x86_64 slice and an arm64 slice with the linker's ad-hoc signature.
    void reads_a_real_universal_library()
    {
        QFile real(QStringLiteral(REAL_MACHO_DIR "/fsevents.node"));
        QVERIFY(real.open(QIODevice::ReadOnly));
        const QByteArray file = real.readAll();
        const macho::MachOFile parsed = macho::read_macho(view_of(file));
        QVERIFY(parsed.universal);
        QCOMPARE(parsed.slices.size(), std::size_t(2));
        QCOMPARE(parsed.slices[0].architecture, std::string("x86_64"));
        QVERIFY(!parsed.slices[0].code_signature);
        const macho::Slice& arm = parsed.slices[1];
        QCOMPARE(arm.architecture, std::string("arm64"));
        QCOMPARE(arm.file_type, std::uint32_t(8)); // MH_BUNDLE
        QVERIFY(arm.sdk && arm.sdk->packed >= 0x000A0900);
        QVERIFY(arm.code_signature);
        const mactools::ByteView bytes = view_of(file).slice(arm.range.offset, arm.range.size, "arm64 slice");
        const macho::CodeSignature signature = macho::read_code_signature(
            bytes.slice(arm.code_signature->offset, arm.code_signature->size, "signature"));
        QCOMPARE(signature.directories.size(), std::size_t(1));
        const macho::CodeDirectory& directory = signature.directories.front();
        QCOMPARE(directory.identifier, std::string("fsevents.node"));
        QCOMPARE(directory.version, std::uint32_t(0x20400));
        QCOMPARE(directory.flags, std::uint32_t(0x20002)); // linker-signed, ad hoc
        QCOMPARE(directory.code_slots, std::uint32_t(16));
        QCOMPARE(directory.page_size_log2, std::uint8_t(12));
        QCOMPARE(directory.hash_name(), std::string("SHA-256"));
        QVERIFY(directory.ad_hoc());
        QVERIFY(!directory.hardened_runtime());
        QVERIFY(signature.cms.empty());
        QVERIFY(!signature.entitlements);
        QCOMPARE(macho::code_page_mismatch(directory, bytes), std::string());
        const QByteArray directory_bytes(reinterpret_cast<const char*>(directory.bytes.data()),
                                         qsizetype(directory.bytes.size()));
        QCOMPARE(QString::fromStdString(directory.cdhash_hex()),
                 QString::fromLatin1(
                     QCryptographicHash::hash(directory_bytes, QCryptographicHash::Sha256).left(20).toHex()));
    }

    void refuses_a_malformed_part_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("in_signature"); // the damage is read by read_code_signature

        QTest::newRow("header cut short")
            << Damage([](QByteArray& f) { f.truncate(20); }) << "truncated Mach-O header" << false;
        QTest::newRow("too many load commands") << Damage([](QByteArray& f) { set_le32(f, kCommandCount, 100000); })
                                                << "load commands, more than 4096" << false;
        QTest::newRow("load commands past the end")
            << Damage([](QByteArray& f) { set_le32(f, kCommandBytes, 0x7FFFFFF0); })
            << "reach past the end of the slice" << false;
        QTest::newRow("load command of size 0") << Damage([](QByteArray& f) { set_le32(f, kFirstCommand + 4, 0); })
                                                << "load command 0 has a size of 0 bytes" << false;
        QTest::newRow("signature past the end")
            << Damage([](QByteArray& f) { set_le32(f, kSignatureCommand + 8, 0x7FFFFFF0); })
            << "LC_CODE_SIGNATURE points past the end of the slice" << false;
        QTest::newRow("no SuperBlob") << Damage([](QByteArray& f) { set_be32(f, signature_offset(f), 0x12345678); })
                                      << "does not start with a SuperBlob" << true;
        QTest::newRow("SuperBlob longer than its room")
            << Damage([](QByteArray& f) { set_be32(f, signature_offset(f) + 4, 0x10000000); })
            << "SuperBlob claims 268435456 bytes" << true;
        QTest::newRow("too many blobs") << Damage([](QByteArray& f) { set_be32(f, signature_offset(f) + 8, 1000); })
                                        << "lists 1000 blobs, more than 64" << true;
        QTest::newRow("blob offset past the SuperBlob")
            << Damage([](QByteArray& f) { set_be32(f, signature_offset(f) + 16, 0x00FFFFFF); })
            << "blob 0 of the SuperBlob starts past its end" << true;
        QTest::newRow("blob longer than the SuperBlob")
            << Damage([](QByteArray& f) { set_be32(f, blob_offset(f, 0) + 4, 0x00FFFFFF); })
            << "blob 0 of the SuperBlob claims 16777215 bytes" << true;
        QTest::newRow("code slots past the directory")
            << Damage([](QByteArray& f) { set_be32(f, blob_offset(f, 0) + 28, 0x01000000); })
            << "hash slots (2 special, 16777216 code) do not fit" << true;
        QTest::newRow("identifier past the directory")
            << Damage([](QByteArray& f) { set_be32(f, blob_offset(f, 0) + 20, 0x00FFFFFF); })
            << "identifier offset 16777215 lies past its end" << true;
        QTest::newRow("hash size 0") << Damage([](QByteArray& f) { f[blob_offset(f, 0) + 36] = 0; })
                                     << "hash size of 0 bytes is not valid" << true;
        QTest::newRow("directory slot holding another blob")
            << Damage([](QByteArray& f) { set_be32(f, blob_offset(f, 0), 0xFADE7171); })
            << "code directory slot holds a blob of another kind" << true;
    }

    void refuses_a_malformed_part()
    {
        QFETCH(Damage, damage);
        QFETCH(QString, error);
        QFETCH(bool, in_signature);
        SliceLayout layout;
        layout.signature.signer = &developer;
        QByteArray file = thin(layout);
        damage(file);
        try {
            const macho::MachOFile parsed = macho::read_macho(view_of(file));
            QVERIFY2(in_signature, "read_macho took a damaged header");
            const macho::Slice& slice = parsed.slices.front();
            macho::read_code_signature(
                view_of(file).slice(slice.code_signature->offset, slice.code_signature->size, "signature"));
            QFAIL("the damaged signature was read");
        } catch (const mactools::FormatError& refused) {
            QVERIFY2(QString::fromUtf8(refused.what()).contains(error), refused.what());
        }
    }

    void refuses_a_malformed_universal_file_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QString>("error");
        QTest::newRow("table past the end")
            << Damage([](QByteArray& f) { f.truncate(30); }) << "truncated architecture table";
        QTest::newRow("slice past the end") << Damage([](QByteArray& f) { set_be32(f, 8 + 12, 0x7FFFFFFF); })
                                            << "architecture 0 of the universal file lies past its end";
        QTest::newRow("slice over the header") << Damage([](QByteArray& f) { set_be32(f, 8 + 8, 0); })
                                               << "architecture 0 of the universal file overlaps its header";
        QTest::newRow("slices overlapping") << Damage([](QByteArray& f) { set_be32(f, 8 + 20 + 8, 4096); })
                                            << "architectures of the universal file overlap";
        QTest::newRow("more architectures than are read")
            << Damage([](QByteArray& f) { set_be32(f, 4, 1025); }) << "names 1025 architectures, more than 1024";
        QTest::newRow("table and header disagree") << Damage([](QByteArray& f) { set_be32(f, 8, kCpuArm64); })
                                                   << "lists arm64 for a slice whose header says x86_64";
    }

    void refuses_a_malformed_universal_file()
    {
        QFETCH(Damage, damage);
        QFETCH(QString, error);
        SliceLayout arm;
        arm.cpu_type = kCpuArm64;
        arm.cpu_subtype = 0;
        QByteArray file = universal({SliceLayout(), arm});
        damage(file);
        try {
            macho::read_macho(view_of(file));
            QFAIL("the damaged universal file was read");
        } catch (const mactools::FormatError& refused) {
            QVERIFY2(QString::fromUtf8(refused.what()).contains(error), refused.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestMachOSignature)
#include "tst_macho_signature.moc"
