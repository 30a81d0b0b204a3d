// Small hostile files given to the tools that read packages from anywhere: each must be
// refused with a message naming the limit it reached, while the tool runs with its
// address space capped, so that a reader spending what it should not fails by running
// out of memory here rather than by being slow.

#include "hostile_inputs.h"
#include "hostile_package.h"
#include "hostile_xar.h"
#include "tool_runner.h"
#include "xar_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The tools need well under this for any of these inputs; before the limits, each of
// them took between 1.8 and 5.9 GB.
constexpr qint64 kAddressSpace = 1024ll << 20;

ToolResult run_capped(const QString& tool, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space, so a cap on it would stop every
    // run: cap the resident memory through the sanitizer's own limit instead.
    QProcessEnvironment capped = env;
    const QString options = capped.value("ASAN_OPTIONS");
    capped.insert("ASAN_OPTIONS",
                  (options.isEmpty() ? QString() : options + ":")
                      + "hard_rss_limit_mb=" + QString::number(kAddressSpace >> 20));
    return run_tool(tool, args, capped);
#endif
    const QString prlimit = QStandardPaths::findExecutable("prlimit");
    if (prlimit.isEmpty())
        return run_tool(tool, args, env);
    return run_tool(prlimit, QStringList{"--as=" + QString::number(kAddressSpace), tool_path(tool)} + args, env);
}

// A run of `tool` capped as run_capped caps it, through measure_peak (see measure_peak.cpp):
// its peak resident memory and processor time are printed with `what`, not judged.
ToolResult run_measured(const QString& what, const QString& tool, const QStringList& args,
                        QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    QTemporaryDir scratch;
    const QString figures = scratch.filePath("figures");
    QStringList command{figures};
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at exit reads through memory the tool never used and would be measured.
    const QString options = env.value("ASAN_OPTIONS");
    env.insert("ASAN_OPTIONS",
               (options.isEmpty() ? QString() : options + ":")
                   + "detect_leaks=0:hard_rss_limit_mb=" + QString::number(kAddressSpace >> 20));
#else
    const QString prlimit = QStandardPaths::findExecutable("prlimit");
    if (!prlimit.isEmpty())
        command << prlimit << "--as=" + QString::number(kAddressSpace);
#endif
    command << tool_path(tool) << args;
    QElapsedTimer clock;
    clock.start();
    ToolResult result = run_tool(QStringLiteral(MEASURE_PEAK), command, env);
    const qint64 elapsed = clock.elapsed();
    const QList<QByteArray> numbers = read_whole(figures).trimmed().split(' ');
    if (result.exit_code != 0 || numbers.size() != 3) {
        result.exit_code = -1;
        return result;
    }
    result.exit_code = numbers[2].toInt();
    qInfo("%s: peak %.1f MiB resident, %.2f s of processor time, %.2f s in all", qPrintable(what),
          numbers[0].toDouble() / 1024.0, numbers[1].toDouble() / 1e6, double(elapsed) / 1000.0);
    return result;
}

// A component package holding only this Bom, stored as it is (zlib would shrink these
// Boms fourfold, but takes seconds over such repetitive bytes).
void write_bom_package(const QString& path, const QByteArray& bom)
{
    std::vector<mactools::xar::MemberSource> members(1);
    members[0].name = "Bom";
    members[0].bytes.assign(bom.begin(), bom.end());
    const std::string out = path.toStdString();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    mactools::xar::write_archive(fd, out, "2024-01-01T00:00:00", members);
    ::close(fd);
}

// A product archive with one component "cN.pkg" per Bom, each Bom at the heap offset
// given (relative to the data after the TOC checksum) over `heap`.
QByteArray product_archive(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& boms, const QByteArray& heap)
{
    QByteArray toc;
    for (std::size_t i = 0; i < boms.size(); ++i) {
        toc += "<file id=\"" + QByteArray::number(qulonglong(1000 + i)) + "\"><name>c"
            + QByteArray::number(qulonglong(i)) + ".pkg</name><type>directory</type>"
            + hostile::raw_member(int(i + 1), "Bom", 20 + boms[i].first, boms[i].second) + "</file>";
    }
    return hostile::raw_xar(toc, heap);
}

} // namespace

class ResourceLimitsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString file(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // 2,040 nested folders and 200,000 files in the deepest: 8.7 MB of Bom whose
        // paths would come to 800 MB.
        const QByteArray deep = hostile::deep_bom(2040, 200000);
        make_file(file("deep.bom"), deep);
        write_bom_package(file("deep.pkg"), deep);
        // 500 nested folders and 140,000 files: every path within 1,024 bytes, 141 MB of
        // them in all.
        const QByteArray wide = hostile::deep_bom(500, 140000);
        make_file(file("wide.bom"), wide);
        write_bom_package(file("wide.pkg"), wide);
        // A 600 MB file (sparse) starting like a Bom.
        QVERIFY(hostile::write_sparse(file("huge.bom"), "BOMStore", 600ll << 20));
        // A header claiming a 6 GB TOC, in a sparse file that long.
        QVERIFY(hostile::write_sparse(file("huge-toc.pkg"), hostile::xar_header(6'000'000'000ull, 1 << 20),
                                      6'000'100'000ll));
        // 40 components whose Boms are all the same 64 KiB of heap: a real Bom padded out.
        QByteArray blob = read_whole(MAC_MADE_DIR "/sample-product-base.bom");
        blob.append(QByteArray(64 * 1024 - blob.size(), '\0'));
        make_file(file("shared.pkg"),
                  product_archive(
                      std::vector<std::pair<std::uint64_t, std::uint64_t>>(40, {0, std::uint64_t(blob.size())}), blob));
        // A good Bom, then one 600 folders deep: nothing may be written for the first.
        const QByteArray good = read_whole(MAC_MADE_DIR "/sample-product-base.bom");
        const QByteArray bad = hostile::deep_bom(600, 1);
        make_file(
            file("second-bad.pkg"),
            product_archive({{0, std::uint64_t(good.size())}, {std::uint64_t(good.size()), std::uint64_t(bad.size())}},
                            good + bad));
        // A million leaf nodes laid over one another in 20 MB, each claiming 65,535 entries.
        const QByteArray overlapping = hostile::overlapping_leaves_bom(1'000'000);
        make_file(file("overlapping.bom"), overlapping);
        write_bom_package(file("overlapping.pkg"), overlapping);
        HostilePackage installable;
        installable.payload = {folder_item("./Applications")};
        installable.bom_bytes.assign(overlapping.begin(), overlapping.end());
        write_package(file("overlapping-install.pkg"), installable);
        // The same nodes claiming no entries: each a block of megabytes read for nothing.
        const QByteArray empty_nodes = hostile::overlapping_leaves_bom(1'000'000, false);
        make_file(file("empty-nodes.bom"), empty_nodes);
        write_bom_package(file("empty-nodes.pkg"), empty_nodes);
        // 300,000 files sharing one metadata record whose block is 4 MiB long.
        const QByteArray long_record = hostile::deep_bom(1, 300000, 4 << 20);
        make_file(file("long-record.bom"), long_record);
        write_bom_package(file("long-record.pkg"), long_record);
        // Like wide.pkg with 120,000 files: 121 MB of paths, just within the budget.
        write_bom_package(file("large.pkg"), hostile::deep_bom(500, 120000));
    }

    void pkgutil_refuses_hostile_packages_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        for (const char* command : {"--payload-files", "--bom"}) {
            const QString name = QString(command).mid(2);
            QTest::newRow(qPrintable("Bom 2,040 folders deep, " + name))
                << "deep.pkg" << command << "path longer than 1024 bytes: ./d/d/d/d";
            QTest::newRow(qPrintable("Bom of 141 MB of paths, " + name))
                << "wide.pkg" << command << "the bill of materials builds more than 128 MiB of path text";
            QTest::newRow(qPrintable("40 Boms on one blob, " + name))
                << "shared.pkg" << command
                << "the heap bytes of member \"c0.pkg/Bom\" and member \"c1.pkg/Bom\" overlap";
        }
        QTest::newRow("second of two Boms 600 folders deep, bom") << "second-bad.pkg"
                                                                  << "--bom"
                                                                  << "path longer than 1024 bytes: ./d/d/d/d";
        for (const char* command : {"--pkg-info", "--payload-files", "--bom"}) {
            QTest::newRow(qPrintable("6 GB TOC, " + QString(command).mid(2)))
                << "huge-toc.pkg" << command
                << "the TOC is stored in 6000000000 bytes, more than the 16 MiB a TOC may take";
        }
    }

    void pkgutil_refuses_hostile_packages()
    {
        QFETCH(QString, package);
        QFETCH(QString, command);
        QFETCH(QString, expected);
        QTemporaryDir temp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", temp.path());
        const ToolResult result = run_capped("pkgutil", {command, file(package)}, env);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.err.contains(expected.toUtf8()), result.err.constData());
        QCOMPARE(result.out, QByteArray());
        // Nothing is left behind for a refused package (--bom removes what it wrote).
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    void lsbom_refuses_hostile_boms_data()
    {
        QTest::addColumn<QString>("bom");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2,040 folders deep") << "deep.bom"
                                            << "path longer than 1024 bytes: ./d/d/d/d";
        QTest::newRow("141 MB of paths") << "wide.bom"
                                         << "the bill of materials builds more than 128 MiB of path text";
        QTest::newRow("600 MB file") << "huge.bom"
                                     << "larger than 512 MiB, more than a BOM file may be";
    }

    void lsbom_refuses_hostile_boms()
    {
        QFETCH(QString, bom);
        QFETCH(QString, expected);
        const ToolResult result = run_capped("lsbom", {file(bom)});
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.err.contains(expected.toUtf8()), result.err.constData());
        QCOMPARE(result.out, QByteArray());
    }

    void bom_readers_stop_at_the_entry_budget_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        const QString expected = "the bill of materials holds more than 2000000 paths";
        QTest::newRow("lsbom") << "lsbom" << QStringList{file("overlapping.bom")} << expected;
        QTest::newRow("pkgutil --payload-files")
            << "pkgutil" << QStringList{"--payload-files", file("overlapping.pkg")} << expected;
        QTest::newRow("installer") << "installer"
                                   << QStringList{"-pkg", file("overlapping-install.pkg"), "-target", file("target")}
                                   << expected;
    }

    void bom_readers_read_what_they_need_of_a_block_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("lines");
        for (const char* name : {"empty-nodes", "long-record"}) {
            const int lines = QString(name) == "empty-nodes" ? 0 : 1 + 1 + 300000;
            QTest::newRow(qPrintable(QString("lsbom, ") + name))
                << "lsbom" << QStringList{"-s", file(QString(name) + ".bom")} << lines;
            QTest::newRow(qPrintable(QString("pkgutil --payload-files, ") + name))
                << "pkgutil" << QStringList{"--payload-files", file(QString(name) + ".pkg")} << lines;
        }
    }

    // Blocks of megabytes that the readers need a few bytes of, claimed by a million tree
    // nodes or 300,000 entries: each is read only as far as it is needed, and the listing is
    // what the Bom holds.
    void bom_readers_read_what_they_need_of_a_block()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(int, lines);
        const ToolResult result = run_measured(QTest::currentDataTag(), tool, args);
        QVERIFY2(result.exit_code == 0, result.err.constData());
        QCOMPARE(result.out.count('\n'), qsizetype(lines));
    }

    // Leaf nodes laid over one another claim entries by the billion from a few megabytes:
    // each reader stops counting them at its entry budget, so the work is bounded too.
    void bom_readers_stop_at_the_entry_budget()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QTemporaryDir scratch;
        env.insert("CRATEMOOR_RECEIPTS_DIR", scratch.filePath("receipts"));
        env.insert("CRATEMOOR_INSTALL_LOG", scratch.filePath("install.log"));
        QVERIFY(QDir().mkpath(file("target")));
        const ToolResult result = run_measured(tool + " of a million overlapping leaf nodes", tool, args, env);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2((result.err + result.out).contains(expected.toUtf8()), (result.err + result.out).constData());
        QCOMPARE(QDir(file("target")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // pkgbuild reads each bundle's Info.plist for the component list; one it cannot read
    // is reported and left out, as before, but now without gigabytes spent on it.
    void pkgbuild_stops_decoding_a_shared_string_info_plist()
    {
        const QString root = file("root");
        make_file(root + "/Applications/Hostile.app/Contents/Info.plist",
                  hostile::shared_string_bplist(60000, 64 * 1024));
        const ToolResult result = run_capped(
            "pkgbuild",
            {"--root", root, "--identifier", "com.example.hostile", "--version", "1", file("hostile-bundle.pkg")});
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(result.out.contains("warning: \"Applications/Hostile.app\" is not taken as a bundle"),
                 result.out.constData());
        QVERIFY2(result.out.contains("the property list decodes to more than 16 MiB of strings, data and objects"),
                 result.out.constData());
        QVERIFY(QFileInfo(file("hostile-bundle.pkg")).size() > 0);
    }

    // A package just within the path text budget is listed in full, under the same cap.
    void pkgutil_lists_a_package_just_within_the_budget()
    {
        const ToolResult result = run_capped("pkgutil", {"--payload-files", file("large.pkg")});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.out.count('\n'), qsizetype(1 + 500 + 120000));
        QVERIFY(result.out.endsWith("/d/d/d/" + QByteArray::number(2176782336LL + 119999, 36).right(6) + "\n"));
    }

    // The cap leaves room for ordinary work: the same runs on a real package succeed.
    void capped_tools_still_read_a_real_package()
    {
        const QString sample = MAC_MADE_DIR "/sample-product.pkg";
        const ToolResult files = run_capped("pkgutil", {"--payload-files", sample});
        QCOMPARE(files.exit_code, 0);
        QCOMPARE(files.out, QByteArray(".\n./Applications\n./Applications/hello.txt\n"));
        QTemporaryDir temp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", temp.path());
        const ToolResult bom = run_capped("pkgutil", {"--bom", sample}, env);
        QCOMPARE(bom.exit_code, 0);
        const QString written = QString::fromUtf8(bom.out.trimmed());
        QVERIFY(written.startsWith(temp.path() + "/pkgutil."));
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files), QStringList{QFileInfo(written).fileName()});
        const ToolResult listed = run_capped("lsbom", {"-s", written});
        QCOMPARE(listed.exit_code, 0);
        QCOMPARE(listed.out, files.out);
    }
};

QTEST_GUILESS_MAIN(ResourceLimitsTest)
#include "tst_resource_limits.moc"
