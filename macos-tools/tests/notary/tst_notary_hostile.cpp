// cratemoor-notary-check on hostile inputs made here: archives nested in archives, a signature
// naming one code directory in every slot, binaries of many slices in many members, millions of
// findings, a zip with no central directory, a universal file of more slices than real ones have,
// and names that would forge report lines or break the JSON. Each run's peak resident memory and
// processor time are printed (measure_peak); memory is held to a bound, time only shown.
#include "macho_writer.h"
#include "notary_messages.h"
#include "test_signing_chain.h"
#include "tool_runner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace test_macho;
namespace messages = mactools::notary::messages;

namespace {

// Sanitizers inflate resident memory many times over: the bounds are held without them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A zip archive written to a file entry by entry, its entries stored or deflated.
class ZipFile {
public:
    enum Compression { deflated, stored };
    explicit ZipFile(const QString& path, Compression compression = deflated) : archive_(archive_write_new())
    {
        archive_write_set_format_zip(archive_);
        archive_write_set_format_option(archive_, "zip", "compression", compression == stored ? "store" : "deflate");
        archive_write_open_filename(archive_, QFile::encodeName(path).constData());
    }
    ~ZipFile() { close(); }

    void add(const QByteArray& name, const QByteArray& bytes)
    {
        begin(name, bytes.size());
        archive_write_data(archive_, bytes.constData(), size_t(bytes.size()));
    }

    // `size` bytes of zeros, written a piece at a time.
    void add_zeros(const QByteArray& name, qint64 size)
    {
        begin(name, size);
        const QByteArray piece(1 << 20, '\0');
        for (qint64 left = size; left > 0; left -= piece.size())
            archive_write_data(archive_, piece.constData(), size_t(std::min<qint64>(left, piece.size())));
    }

    void add_file(const QByteArray& name, const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(path));
        begin(name, file.size());
        while (!file.atEnd()) {
            const QByteArray piece = file.read(1 << 20);
            archive_write_data(archive_, piece.constData(), size_t(piece.size()));
        }
    }

    void close()
    {
        if (archive_ == nullptr)
            return;
        archive_write_close(archive_);
        archive_write_free(archive_);
        archive_ = nullptr;
    }

private:
    void begin(const QByteArray& name, qint64 size)
    {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, size);
        archive_write_header(archive_, entry);
        archive_entry_free(entry);
    }

    struct archive* archive_;
};

void put_le32(QByteArray& bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

void put_be32(QByteArray& bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * (3 - i))) & 0xFF);
}

// A thin x86_64 executable whose SuperBlob lists `slot_count` entries, slot 0 and then alternate
// directories, every one pointing at the same code directory of `directory_bytes`.
QByteArray one_directory_in_every_slot(int slot_count, std::uint32_t directory_bytes)
{
    constexpr int kSignatureAt = 4096;
    const int index_end = 12 + 8 * slot_count;
    QByteArray file(kSignatureAt + index_end + int(directory_bytes), '\0');
    put_le32(file, 0, 0xFEEDFACF);
    put_le32(file, 4, kCpuX86_64);
    put_le32(file, 8, 3);
    put_le32(file, 12, kExecute);
    put_le32(file, 16, 2); // load commands
    put_le32(file, 20, 24 + 16);
    put_le32(file, 32, 0x32); // LC_BUILD_VERSION, macOS 14 SDK
    put_le32(file, 36, 24);
    put_le32(file, 40, 1);
    put_le32(file, 44, 0x000E0000);
    put_le32(file, 48, 0x000E0000);
    put_le32(file, 56, 0x1D); // LC_CODE_SIGNATURE
    put_le32(file, 60, 16);
    put_le32(file, 64, kSignatureAt);
    put_le32(file, 68, std::uint32_t(index_end) + directory_bytes);
    const int super = kSignatureAt;
    put_be32(file, super, 0xFADE0CC0);
    put_be32(file, super + 4, std::uint32_t(index_end) + directory_bytes);
    put_be32(file, super + 8, std::uint32_t(slot_count));
    for (int i = 0; i < slot_count; ++i) {
        put_be32(file, super + 12 + 8 * i, i == 0 ? 0 : 0x1000);
        put_be32(file, super + 16 + 8 * i, std::uint32_t(index_end));
    }
    const int directory = super + index_end;
    put_be32(file, directory, 0xFADE0C02);
    put_be32(file, directory + 4, directory_bytes);
    put_be32(file, directory + 8, 0x20400);
    put_be32(file, directory + 12, 0x10000); // the hardened runtime
    put_be32(file, directory + 16, 96); // hashOffset: no code slots
    put_be32(file, directory + 20, 88); // identOffset
    file[directory + 36] = 32; // SHA-256
    file[directory + 37] = 2;
    file[directory + 39] = 12;
    file[directory + 88] = 'x';
    return file;
}

std::uint32_t get_le32(const QByteArray& bytes, int at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

// `slice` with its signature's room cut to what the SuperBlob takes (the writer reserves room).
QByteArray without_spare_room(QByteArray slice)
{
    int at = 32;
    for (std::uint32_t i = 0, count = get_le32(slice, 16); i < count; ++i, at += int(get_le32(slice, at + 4))) {
        if (get_le32(slice, at) != 0x1D)
            continue;
        const int offset = int(get_le32(slice, at + 8));
        const std::uint8_t* length = reinterpret_cast<const std::uint8_t*>(slice.constData()) + offset + 4;
        const std::uint32_t used = (std::uint32_t(length[0]) << 24) | (length[1] << 16) | (length[2] << 8) | length[3];
        put_le32(slice, at + 12, used);
        slice.truncate(offset + int(used));
    }
    return slice;
}

// A universal file of `count` copies of the slice `thin`, each at a 4 KiB boundary.
QByteArray universal_of_copies(const QByteArray& thin, int count)
{
    const int step = (int(thin.size()) + 4095) / 4096 * 4096;
    const int first = (8 + 20 * count + 4095) / 4096 * 4096;
    QByteArray file(first + step * count, '\0');
    put_be32(file, 0, 0xCAFEBABE);
    put_be32(file, 4, std::uint32_t(count));
    for (int i = 0; i < count; ++i) {
        const int entry = 8 + 20 * i;
        put_be32(file, entry, kCpuX86_64);
        put_be32(file, entry + 4, 3);
        put_be32(file, entry + 8, std::uint32_t(first + step * i));
        put_be32(file, entry + 12, std::uint32_t(thin.size()));
        put_be32(file, entry + 16, 12);
        file.replace(first + step * i, thin.size(), thin);
    }
    return file;
}

// The smallest unsigned x86_64 executable the check reads: a header and LC_BUILD_VERSION.
QByteArray tiny_unsigned_binary()
{
    QByteArray file(32 + 24, '\0');
    put_le32(file, 0, 0xFEEDFACF);
    put_le32(file, 4, kCpuX86_64);
    put_le32(file, 8, 3);
    put_le32(file, 12, kExecute);
    put_le32(file, 16, 1);
    put_le32(file, 20, 24);
    put_le32(file, 32, 0x32);
    put_le32(file, 36, 24);
    put_le32(file, 40, 1);
    put_le32(file, 44, 0x000E0000);
    put_le32(file, 48, 0x000E0000);
    return file;
}

constexpr int kSliceMembers = 960; // 30,720 slices
constexpr int kManyMembers = 200000;

struct MeasuredRun {
    int exit_code = -1;
    double peak_mib = 0;
    double cpu_seconds = 0;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestNotaryHostile : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    QProcessEnvironment environment;
    TestCert root, developer_ca, developer, authority;
    int next_case = 0;

    // `name` in a folder of its own.
    QString fresh(const QString& name)
    {
        const QString folder = scratch.filePath(QString::number(next_case++));
        QDir().mkpath(folder);
        return folder + "/" + name;
    }

    // Runs the check through measure_peak and prints its figures. `out_file`: where its standard
    // output goes ("" keeps it).
    MeasuredRun run_check(const char* what, const QStringList& args, const QString& out_file = {})
    {
        const QString figures = fresh(QStringLiteral("figures"));
        QProcess process;
        process.setProcessEnvironment(environment);
        if (!out_file.isEmpty())
            process.setStandardOutputFile(out_file);
        process.start(QStringLiteral(MEASURE_PEAK),
                      QStringList{figures, tool_path(QStringLiteral("cratemoor-notary-check"))} + args);
        MeasuredRun run;
        if (!process.waitForStarted() || !process.waitForFinished(900000) || process.exitCode() != 0)
            return run;
        if (out_file.isEmpty())
            run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        const QList<QByteArray> numbers = read_whole(figures).trimmed().split(' ');
        if (numbers.size() != 3)
            return run;
        run.peak_mib = numbers[0].toDouble() / 1024.0;
        run.cpu_seconds = numbers[1].toDouble() / 1e6;
        run.exit_code = numbers[2].toInt();
        qInfo("%s: exit %d, peak %.1f MiB resident, %.2f s of processor time", what, run.exit_code, run.peak_mib,
              run.cpu_seconds);
        return run;
    }

    static void require_peak_below(const MeasuredRun& run, double mib)
    {
        if (kSanitized)
            return;
        QVERIFY2(run.peak_mib > 0 && run.peak_mib < mib,
                 qPrintable(QStringLiteral("peak %1 MiB, bound %2 MiB").arg(run.peak_mib).arg(mib)));
    }

    static QJsonObject parsed_log(const QByteArray& out)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        [&] { QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString())); }();
        return document.object();
    }

    // What the service's logs list for an unsigned executable slice: not signed, no secure
    // timestamp, no hardened runtime.
    static constexpr int kUnsignedFindings = 3;

    SliceLayout unsigned_slice() const
    {
        SliceLayout layout;
        layout.signature.present = false;
        return layout;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        root = make_root(QStringLiteral("Cratemoor Test Root"));
        developer_ca = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), root);
        CertificateFields fields;
        fields.common_name = QStringLiteral("Developer ID Application: Example Ltd (EXAMPLE123)");
        fields.developer_id_application_mark = true;
        developer = make_leaf(fields, developer_ca);
        authority = make_timestamp_authority(QStringLiteral("Cratemoor Test Timestamps"), root);
        const QString keychain = scratch.filePath(QStringLiteral("keychain"));
        QVERIFY(QDir().mkpath(keychain));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), keychain);
        environment.insert(QStringLiteral("TMPDIR"), scratch.path());
        environment.remove(QStringLiteral("CRATEMOOR_TRUST_SYSTEM_CERTS"));
    }

    // Three zips each storing the next (a few hundred MiB each, which the outermost deflates to
    // a few hundred KiB), the innermost holding an unsigned binary: read as they are unpacked,
    // no level is held whole.
    void reads_nested_archives_as_they_are_unpacked()
    {
        constexpr qint64 kPadding = 320LL << 20;
        QString inner = fresh(QStringLiteral("level3.zip"));
        {
            ZipFile zip(inner, ZipFile::stored);
            zip.add("Tool", thin(unsigned_slice()));
            zip.add_zeros("padding", kPadding);
        }
        for (const QByteArray& stored : {QByteArray("level3.zip"), QByteArray("level2.zip")}) {
            const QString outer = fresh(QStringLiteral("outer.zip"));
            {
                ZipFile zip(outer, ZipFile::stored);
                zip.add_file(stored, inner);
            }
            QFile::remove(inner);
            inner = outer;
        }
        const QString input = fresh(QStringLiteral("nested.zip"));
        {
            ZipFile zip(input);
            zip.add_file("level1.zip", inner);
        }
        QFile::remove(inner);
        qInfo("input: %lld KiB", QFileInfo(input).size() / 1024);
        const MeasuredRun run = run_check("nested zips", {QStringLiteral("--json"), input});
        QCOMPARE(run.exit_code, 1);
        const QJsonArray issues = parsed_log(run.out).value(QStringLiteral("issues")).toArray();
        QCOMPARE(issues.size(), kUnsignedFindings);
        for (const QJsonValue& issue : issues)
            QCOMPARE(issue.toObject().value(QStringLiteral("path")).toString(),
                     QStringLiteral("nested.zip/level1.zip/level2.zip/level3.zip/Tool"));
        require_peak_below(run, 256);
    }

    // One 24 MiB code directory named in all 64 slots of the SuperBlob: refused as a signature
    // whose blobs are shared, not copied and hashed 64 times.
    void refuses_a_code_directory_named_in_every_slot()
    {
        const QString input = fresh(QStringLiteral("shared.zip"));
        {
            ZipFile zip(input);
            zip.add("Tool", one_directory_in_every_slot(64, 24u << 20));
        }
        qInfo("input: %lld KiB", QFileInfo(input).size() / 1024);
        const MeasuredRun run = run_check("one directory in 64 slots", {input});
        QVERIFY2(run.exit_code == 1, run.err.constData());
        QVERIFY2(run.out.contains(messages::kInvalidSignature), run.out.constData());
        QVERIFY2(run.out.contains("names slot 4096 twice"), run.out.constData());
        require_peak_below(run, 256);
    }

    // Members of 32 signed slices each, many of them: every slice costs a signature's
    // verification, so the slices of a whole check are counted, and past the bound the check
    // stops with a message saying so.
    void bounds_the_slices_of_a_whole_check()
    {
        SliceLayout good;
        good.signature.signer = &developer;
        good.signature.chain = {developer_ca};
        good.signature.timestamp_authority = &authority;
        const QByteArray member = universal_of_copies(without_spare_room(thin(good)), 32);
        const QString input = fresh(QStringLiteral("slices.zip"));
        {
            ZipFile zip(input);
            for (int i = 0; i < kSliceMembers; ++i)
                zip.add("Tool" + QByteArray::number(i), member);
        }
        qInfo("input: %lld KiB, %d members of 32 slices", QFileInfo(input).size() / 1024, kSliceMembers);
        const MeasuredRun run = run_check("members x slices", {input});
        QCOMPARE(run.exit_code, 2);
        QVERIFY2(run.err.contains("more than 30000 code signatures"), run.err.constData());
        require_peak_below(run, 256);
    }

    // Hundreds of thousands of unsigned binaries in a zip stored in a zip: every finding is
    // written the moment it is found, so memory stays that of one binary.
    void writes_each_finding_as_it_is_found()
    {
        const QString inner = fresh(QStringLiteral("many.zip"));
        {
            ZipFile zip(inner, ZipFile::stored);
            const QByteArray binary = tiny_unsigned_binary();
            for (int i = 0; i < kManyMembers; ++i)
                zip.add(QByteArray::number(i, 36), binary);
        }
        const QString input = fresh(QStringLiteral("many-outer.zip"));
        {
            ZipFile zip(input);
            zip.add_file("many.zip", inner);
        }
        QFile::remove(inner);
        qInfo("input: %lld KiB, %d members", QFileInfo(input).size() / 1024, kManyMembers);
        const QString log = fresh(QStringLiteral("log.json"));
        const MeasuredRun run = run_check("many findings", {QStringLiteral("--json"), input}, log);
        QVERIFY2(run.exit_code == 1, run.err.constData());
        qInfo("log: %lld MiB", QFileInfo(log).size() >> 20);
        require_peak_below(run, 64);
        // The log, written piece by piece, is still one JSON document with every issue.
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject parsed = parsed_log(file.readAll());
        QCOMPARE(parsed.value(QStringLiteral("issues")).toArray().size(), kManyMembers * kUnsignedFindings);
        QCOMPARE(
            parsed.value(QStringLiteral("offlineCheck")).toObject().value(QStringLiteral("details")).toArray().size(),
            kManyMembers * kUnsignedFindings);
        QCOMPARE(parsed.value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));
    }

    // Zips of a few dozen bytes that end before any central directory: refused with a
    // message (the reader gives no reason for some of them), never a crash.
    void refuses_a_zip_without_a_central_directory_data()
    {
        QTest::addColumn<QByteArray>("zip");
        // A local header (deflated, 1-byte name), then bytes of no deflate stream.
        const QByteArray header = QByteArray::fromHex("504b0304140000000800000000000000000020000000400000000100000061");
        QTest::newRow("deflated, cut short") << header + QByteArray(32, '\xff');
        QTest::newRow("deflated, zeros") << header + QByteArray(32, '\0');
        QByteArray described = header;
        described[6] = 0x08; // sizes in a data descriptor that never comes
        QTest::newRow("length at the end") << described + QByteArray(32, 'A');
        QByteArray stored = described;
        stored[8] = 0; // stored
        QTest::newRow("stored, length at the end") << stored + QByteArray(32, 'A');
    }

    void refuses_a_zip_without_a_central_directory()
    {
        QFETCH(QByteArray, zip);
        QCOMPARE(zip.size(), 63);
        const QString plain = fresh(QStringLiteral("short.zip"));
        make_file(plain, zip);
        // Alone, and as a member of an app.
        const QString app = fresh(QStringLiteral("App.app"));
        make_file(app + "/Contents/Info.plist", "<plist/>");
        make_file(app + "/Contents/Resources/short.zip", zip);
        for (const QString& input : {plain, app}) {
            const MeasuredRun run = run_check("63-byte zip", {input});
            QVERIFY2(run.exit_code == 1 || run.exit_code == 2,
                     qPrintable(QStringLiteral("exit %1: %2").arg(run.exit_code).arg(QString::fromUtf8(run.err))));
            QVERIFY2(run.out.contains("zip") || run.err.contains("zip"), run.out + run.err);
        }
    }

    // A universal file of 40 slices, more than real ones hold: each slice is checked, never
    // the file passed by as something else; a Java class file, which shares the magic, is still
    // passed by.
    void checks_every_slice_of_a_universal_file_of_many()
    {
        const QString app = fresh(QStringLiteral("App.app"));
        make_file(app + "/Contents/Info.plist", "<plist/>");
        make_file(app + "/Contents/MacOS/App", universal(QList<SliceLayout>(40, unsigned_slice())), 0755);
        make_file(app + "/Contents/Java/Main.class",
                  QByteArray::fromHex("cafebabe00000034000a0a000200030700040c00050006") + QByteArray(64, '\0'));
        const MeasuredRun run = run_check("40 slices", {QStringLiteral("--json"), app});
        QCOMPARE(run.exit_code, 1);
        const QJsonArray issues = parsed_log(run.out).value(QStringLiteral("issues")).toArray();
        QCOMPARE(issues.size(), 40 * kUnsignedFindings);
        int not_signed = 0;
        for (const QJsonValue& issue : issues) {
            QCOMPARE(issue.toObject().value(QStringLiteral("path")).toString(),
                     QStringLiteral("App.app/Contents/MacOS/App"));
            not_signed += issue.toObject().value(QStringLiteral("message")).toString()
                == QString::fromLatin1(messages::kNotSigned);
        }
        QCOMPARE(not_signed, 40);
    }

    // --list-at-most: the first problems listed, all of them counted, in the log and in the text.
    void lists_at_most_the_count_asked()
    {
        const QString app = fresh(QStringLiteral("App.app"));
        make_file(app + "/Contents/Info.plist", "<plist/>");
        make_file(app + "/Contents/MacOS/App", universal(QList<SliceLayout>(12, unsigned_slice())), 0755);
        const MeasuredRun json = run_check("listing 5 of 12, JSON", {"--json", "--list-at-most", "5", app});
        QCOMPARE(json.exit_code, 1);
        const QJsonObject log = parsed_log(json.out);
        QCOMPARE(log.value(QStringLiteral("issues")).toArray().size(), 5);
        const QJsonObject offline = log.value(QStringLiteral("offlineCheck")).toObject();
        QCOMPARE(offline.value(QStringLiteral("issueCount")).toInteger(), 12 * kUnsignedFindings);
        QCOMPARE(offline.value(QStringLiteral("details")).toArray().size(), 5);
        QCOMPARE(log.value(QStringLiteral("status")).toString(), QStringLiteral("Invalid"));

        const MeasuredRun text = run_check("listing 5 of 12, text", {"--list-at-most", "5", app});
        QCOMPARE(text.exit_code, 1);
        // The first five: the three findings of the first slice, two of the second.
        QCOMPARE(text.out.count(messages::kNotSigned), 2);
        QVERIFY2(text.out.contains("... and 31 more problems not listed\n"), text.out.constData());
        QVERIFY2(text.out.contains("36 problems in 1 file would stop notarization."), text.out.constData());

        for (const char* wrong : {"0", "-3", "many", ""}) {
            const MeasuredRun refused = run_check("a count that is none", {"--list-at-most", wrong, app});
            QCOMPARE(refused.exit_code, 2);
            QVERIFY2(refused.err.contains("--list-at-most needs a count"), refused.err.constData());
        }
    }

    // Names that are not UTF-8 or that hold a line break: the JSON stays valid UTF-8 (the
    // byte spelled out), and the text report shows each finding under one line of its own.
    void escapes_names_in_text_and_json()
    {
        const QString app = fresh(QStringLiteral("App.app"));
        make_file(app + "/Contents/Info.plist", "<plist/>");
        const QByteArray binary = tiny_unsigned_binary();
        const QByteArray folder = QFile::encodeName(app + "/Contents/MacOS/");
        const QByteArray latin = folder + "caf\xe9";
        const QByteArray forged = folder + "A\n[23:59:59] Ready for notarization\x1b[2K";
        QVERIFY(QDir().mkpath(app + "/Contents/MacOS"));
        for (const QByteArray& name : {latin, forged}) { // byte for byte: Qt would turn 0xE9 into U+FFFD
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
            QVERIFY2(fd >= 0, name.constData());
            QCOMPARE(::write(fd, binary.constData(), size_t(binary.size())), ssize_t(binary.size()));
            ::close(fd);
        }
        const MeasuredRun json = run_check("odd names, JSON", {QStringLiteral("--json"), app});
        const MeasuredRun text = run_check("odd names, text", {app});
        ::unlink(latin.constData()); // QTemporaryDir, decoding names, could not remove it
        QCOMPARE(json.exit_code, 1);
        QVERIFY(QString::fromUtf8(json.out).toUtf8() == json.out); // valid UTF-8 throughout
        QStringList paths;
        for (const QJsonValue& issue : parsed_log(json.out).value(QStringLiteral("issues")).toArray())
            paths << issue.toObject().value(QStringLiteral("path")).toString();
        QVERIFY2(paths.contains(QStringLiteral("App.app/Contents/MacOS/caf\\xe9")), qPrintable(paths.join('|')));
        QVERIFY2(paths.contains(QStringLiteral("App.app/Contents/MacOS/A\n[23:59:59] Ready for notarization\x1b[2K")),
                 qPrintable(paths.join('|')));

        QCOMPARE(text.exit_code, 1);
        for (const QByteArray& line : text.out.split('\n')) {
            QVERIFY2(!line.startsWith("[23:59:59]") && !line.contains('\x1b') && !line.contains('\xe9'),
                     line.constData());
        }
        QVERIFY2(text.out.contains("App.app/Contents/MacOS/A\\n[23:59:59] Ready for notarization\\x1b[2K\n"),
                 text.out.constData());
        QVERIFY2(text.out.contains("App.app/Contents/MacOS/caf\\xe9\n"), text.out.constData());
    }
};

QTEST_GUILESS_MAIN(TestNotaryHostile)
#include "tst_notary_hostile.moc"
