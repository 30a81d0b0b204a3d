// The installer and a product archive's Distribution: which components install, in
// which order, as its choices and their JavaScript decide.
#include "digest.h"
#include "distribution.h"
#include "hostile_package.h"
#include "hostile_xar.h"
#include "package_info.h"
#include "plist.h"
#include "product_archive.h"
#include "receipts_folder.h"
#include "tool_runner.h"
#include "xar_archive.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString kMunki = QStringLiteral(REAL_DIR "/munki-munkitools-2.8.1.2847.pkg");
const QString kSimpleInstaller = QStringLiteral(REAL_DIR "/arcade-SimpleInstaller.pkg");

// A Distribution of two components, "base" and "extra", each a choice of its own;
// `extra_attributes` are added to the extra choice, `script` is its <script>.
QByteArray two_choice_distribution(const QByteArray& extra_attributes, const QByteArray& script = {},
                                   const QByteArray& checks = {})
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">"
           "<title>Two Parts</title>"
        + checks + "<choices-outline><line choice=\"base\"/><line choice=\"extra\"/></choices-outline>"
        + "<choice id=\"base\" title=\"Base\"><pkg-ref id=\"com.example.base\"/></choice>"
        + "<choice id=\"extra\" title=\"Extra\" " + extra_attributes + "><pkg-ref id=\"com.example.extra\"/></choice>"
        + "<pkg-ref id=\"com.example.base\" version=\"1.0\">#base.pkg</pkg-ref>"
        + "<pkg-ref id=\"com.example.extra\" version=\"1.0\">#extra%20part.pkg</pkg-ref>"
        + (script.isEmpty() ? QByteArray() : "<script><![CDATA[" + script + "]]></script>") + "</installer-gui-script>";
}

std::vector<ProductComponent> two_components()
{
    HostilePackage base;
    base.identifier = "com.example.base";
    base.payload = {folder_item("."), file_item("./base.txt", "base")};
    HostilePackage extra;
    extra.identifier = "com.example.extra";
    extra.payload = {folder_item("."), file_item("./extra.txt", "extra")};
    return {{"base.pkg", base}, {"extra part.pkg", extra}};
}

// A run of the installer with what it and the processes it waited for used at most: the
// peak resident memory of any of them, and their processor time together.
struct MeasuredRun {
    int exit_code = -1;
    QByteArray out;
    double peak_mib = 0;
    double cpu_seconds = 0;
};

MeasuredRun run_measured(const QStringList& args, QProcessEnvironment env)
{
    // In a sanitizer build, the leak check at exit reads through memory the installer never
    // used and would be measured with it; every other run of the installer checks for leaks.
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    QTemporaryDir scratch;
    const QString figures = scratch.filePath("figures");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(MEASURE_PEAK), QStringList{figures, tool_path("installer")} + args);
    MeasuredRun run;
    if (!process.waitForStarted() || !process.waitForFinished(600000) || process.exitCode() != 0)
        return run;
    run.out = process.readAllStandardOutput();
    const QList<QByteArray> numbers = read_whole(figures).trimmed().split(' ');
    if (numbers.size() != 3)
        return run;
    run.peak_mib = numbers[0].toDouble() / 1024.0;
    run.cpu_seconds = numbers[1].toDouble() / 1e6;
    run.exit_code = numbers[2].toInt();
    return run;
}

} // namespace

class InstallerChoicesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
    int serial_ = 0;

    QString fresh_folder(const QString& name)
    {
        const QString path = dir_.filePath(name + QString::number(++serial_));
        QDir().mkpath(path);
        return path;
    }

    ToolResult install(const QString& package, const QString& target, const QStringList& extra = {},
                       const QProcessEnvironment& env = {})
    {
        return run_tool("installer", extra + QStringList{"-pkg", package, "-target", target},
                        env.isEmpty() ? env_ : env);
    }

    static bool has_receipt(const QString& target, const QString& identifier)
    {
        return QFile::exists(target + "/var/db/receipts/" + identifier + ".plist");
    }

    static void plant_receipt(const QString& target, const std::string& identifier, const std::string& version)
    {
        mactools::Receipt receipt;
        receipt.identifier = identifier;
        receipt.version = version;
        mactools::write_receipt((target + "/var/db/receipts").toStdString(), receipt, bom_listing({folder_item(".")}));
    }

    QString choice_changes(const QByteArray& entries)
    {
        const QString path = dir_.filePath("changes" + QString::number(++serial_) + ".plist");
        make_file(path,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>" + entries
                      + "</array></plist>\n");
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        env_.remove("CRATEMOOR_RECEIPTS_DIR"); // receipts go below each target
        env_.insert("CRATEMOOR_INSTALL_LOG", dir_.filePath("install.log"));
    }

    void outline_order_decides_which_component_writes_last()
    {
        // Both components carry ./shared with different modes; the archive holds
        // "first" before "second", the outline puts "second" first.
        HostilePackage first;
        first.identifier = "com.example.first";
        first.payload = {folder_item("."), {"./shared", S_IFDIR | 0700, {}}, file_item("./shared/one", "1")};
        HostilePackage second;
        second.identifier = "com.example.second";
        second.payload = {folder_item("."), {"./shared", S_IFDIR | 0751, {}}, file_item("./shared/two", "2")};
        const QByteArray distribution
            = "<installer-gui-script minSpecVersion=\"1\"><title>Order</title><choices-outline>"
              "<line choice=\"group\"><line choice=\"second\"/><line choice=\"first\"/><line choice=\"again\"/></line>"
              "</choices-outline><choice id=\"group\"/>"
              "<choice id=\"first\"><pkg-ref id=\"com.example.first\"/></choice>"
              "<choice id=\"second\"><pkg-ref id=\"com.example.second\"/></choice>"
              "<choice id=\"again\"><pkg-ref id=\"com.example.second\"/></choice>"
              "<pkg-ref id=\"com.example.first\">#first.pkg</pkg-ref>"
              "<pkg-ref id=\"com.example.second\">#second.pkg</pkg-ref></installer-gui-script>";
        const QString package = dir_.filePath("order.pkg");
        write_product(package, {{"first.pkg", first}, {"second.pkg", second}}, distribution);
        const QString target = fresh_folder("order");
        const ToolResult result = install(package, target);
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.contains("installer: Package name is Order\n"));
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(target + "/shared").constData(), &st), 0);
        // "second" installs once, at its first place: "first" is the last to write.
        QCOMPARE(st.st_mode & 07777, 0700u);
        QVERIFY(QFile::exists(target + "/shared/one") && QFile::exists(target + "/shared/two"));
        const QByteArray log = read_whole(dir_.filePath("install.log"));
        QVERIFY(log.lastIndexOf("Installing com.example.second") < log.lastIndexOf("Installing com.example.first"));
        QCOMPARE(log.count("Installing com.example.second"), log.count("Installing com.example.first"));
    }

    void conditions_choose_the_component_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("planted"); // "receipt", "marker", "escape" or ""
        QTest::addColumn<bool>("installed");
        QTest::newRow("no condition") << QByteArray() << QByteArray() << QString() << true;
        QTest::newRow("start_selected false")
            << QByteArray("start_selected=\"false\"") << QByteArray() << QString() << false;
        QTest::newRow("compareVersions, met")
            << QByteArray("selected=\"system.compareVersions(system.version.ProductVersion, '10.15.7') &gt; 0\"")
            << QByteArray() << QString() << true;
        QTest::newRow("compareVersions, numeric parts")
            << QByteArray("selected=\"system.compareVersions('1.9', '1.10') &lt; 0 &amp;&amp; "
                          "system.compareVersions('2.0', '2') == 0\"")
            << QByteArray() << QString() << true;
        QTest::newRow("compareVersions, not met")
            << QByteArray("selected=\"system.compareVersions(system.version.ProductVersion, '99') &gt;= 0\"")
            << QByteArray() << QString() << false;
        QTest::newRow("sysctl, Apple silicon only")
            << QByteArray("selected=\"system.sysctl('hw.optional.arm64') == 1\"") << QByteArray() << QString() << false;
        QTest::newRow("sysctl, Intel") << QByteArray("selected=\"system.sysctl('hw.machine') == 'x86_64'\"")
                                       << QByteArray() << QString() << true;
        QTest::newRow("file exists on the target")
            << QByteArray("selected=\"wanted()\"")
            << QByteArray("function wanted() { system.log('looking'); return "
                          "system.files.fileExistsAtPath(my.target.mountpoint + '/Applications/Marker.app'); }")
            << QString("marker") << true;
        QTest::newRow("file missing on the target")
            << QByteArray("selected=\"system.files.fileExistsAtPath('/Applications/Marker.app')\"") << QByteArray()
            << QString() << false;
        QTest::newRow("a link does not leave the target")
            << QByteArray("selected=\"system.files.fileExistsAtPath('/Applications/escape/"
                          + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + "')\"")
            << QByteArray() << QString("escape") << false;
        QTest::newRow("receipt on the target")
            << QByteArray("selected=\"my.target.receiptForIdentifier('com.example.prior') != null\"") << QByteArray()
            << QString("receipt") << true;
        QTest::newRow("no receipt on the target")
            << QByteArray("selected=\"my.target.receiptForIdentifier('com.example.prior') != null\"") << QByteArray()
            << QString() << false;
        QTest::newRow("another choice's state")
            << QByteArray("selected=\"!choices.base.selected\"") << QByteArray() << QString() << false;
    }

    void conditions_choose_the_component()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(QByteArray, script);
        QFETCH(QString, planted);
        QFETCH(bool, installed);
        const QString package = dir_.filePath(QString("conditions%1.pkg").arg(++serial_));
        write_product(package, two_components(), two_choice_distribution(attributes, script));
        const QString target = fresh_folder("conditions");
        if (planted == "marker")
            make_file(target + "/Applications/Marker.app/Contents/Info.plist", "x");
        if (planted == "receipt")
            plant_receipt(target, "com.example.prior", "1");
        if (planted == "escape") { // the link points at the folder of this test binary
            QDir().mkpath(target + "/Applications");
            QVERIFY(QFile::link(QCoreApplication::applicationDirPath(), target + "/Applications/escape"));
        }
        const ToolResult result = install(package, target);
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(result.out.contains("installer: Package name is Two Parts"), result.out.constData());
        QVERIFY(QFile::exists(target + "/base.txt"));
        QVERIFY(has_receipt(target, "com.example.base"));
        QCOMPARE(QFile::exists(target + "/extra.txt"), installed);
        QCOMPARE(has_receipt(target, "com.example.extra"), installed);
    }

    void failing_scripts_stop_before_anything_is_written_data()
    {
        QTest::addColumn<QByteArray>("attributes");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("checks");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("a call we do not provide")
            << QByteArray("selected=\"system.run('/bin/sh', '-c', 'true') == 0\"") << QByteArray() << QByteArray()
            << QByteArray("uses system.run, which this installer does not provide");
        QTest::newRow("an object we do not provide")
            << QByteArray("selected=\"system.env.HOME == '/'\"") << QByteArray() << QByteArray()
            << QByteArray("uses system.env, which this installer does not provide");
        QTest::newRow("an undefined function in the script")
            << QByteArray() << QByteArray("var ready = prepareEverything();") << QByteArray()
            << QByteArray("uses prepareEverything, which this installer does not provide");
        QTest::newRow("an endless loop") << QByteArray("selected=\"spin()\"")
                                         << QByteArray("function spin() { for (;;) {} }") << QByteArray()
                                         << QByteArray("was stopped: the scripts ran longer than 1000 ms");
        QTest::newRow("installation check refuses")
            << QByteArray()
            << QByteArray("function check() { my.result.message = 'Needs a bigger Mac.'; return false; }")
            << QByteArray("<installation-check script=\"check()\"/>")
            << QByteArray("installer: Error - Needs a bigger Mac.");
        QTest::newRow("volume check refuses")
            << QByteArray() << QByteArray("function check() { return false; }")
            << QByteArray("<volume-check script=\"check()\"/>") << QByteArray("its volume check failed");
        QTest::newRow("newer macOS required")
            << QByteArray() << QByteArray()
            << QByteArray("<volume-check><allowed-os-versions><os-version min=\"99.1\"/></allowed-os-versions>"
                          "</volume-check>")
            << QByteArray("needs macOS 99.1 or later");
    }

    void failing_scripts_stop_before_anything_is_written()
    {
        QFETCH(QByteArray, attributes);
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, checks);
        QFETCH(QByteArray, message);
        const QString package = dir_.filePath(QString("failing%1.pkg").arg(++serial_));
        write_product(package, two_components(), two_choice_distribution(attributes, script, checks));
        const QString target = fresh_folder("failing");
        make_file(target + "/sentinel", "keep");
        const QStringList before = describe_tree(target);
        QProcessEnvironment env = env_;
        env.insert("CRATEMOOR_INSTALLER_SCRIPT_SECONDS", "1");
        const ToolResult result = install(package, target, {}, env);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.out.contains("installer: Error - "), result.out.constData());
        QVERIFY2(result.out.contains(message), result.out.constData());
        QCOMPARE(describe_tree(target), before);
    }

    // Scripts whose work the engine does natively, out of reach of its own interruption: each
    // is refused within the budget, nothing is installed, and neither the installer nor its
    // script engine grows much past the 512 MiB scripts may use.
    void runaway_scripts_are_stopped_within_their_budget_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("sorting 2^22 numbers")
            << QByteArray("var a = []; for (var i = 0; i < (1 << 22); ++i) a.push(i); a.sort();")
            << QByteArray("was stopped: the scripts ran longer than 2000 ms in all");
        QTest::newRow("a string of 2^31 characters")
            << QByteArray("var s = 'xy'.repeat(1 << 30); var n = s.length;") << QByteArray("was stopped: ");
        QTest::newRow("a typed array of 2 GiB")
            << QByteArray("var t = new Float64Array(1 << 28); t[0] = 1;") << QByteArray("JavaScript (<script>)");
        QTest::newRow("a string of nested arrays 300,000 deep")
            << QByteArray("var a = []; for (var i = 0; i < 300000; ++i) a = [a]; var s = String(a);")
            << QByteArray("JavaScript (<script>)");
    }

    void runaway_scripts_are_stopped_within_their_budget()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, message);
        const QString package = dir_.filePath(QString("runaway%1.pkg").arg(++serial_));
        write_product(package, two_components(), two_choice_distribution({}, script));
        const QString target = fresh_folder("runaway");
        make_file(target + "/sentinel", "keep");
        const QStringList before = describe_tree(target);
        QProcessEnvironment env = env_;
        env.insert("CRATEMOOR_INSTALLER_SCRIPT_SECONDS", "2");
        const MeasuredRun run = run_measured({"-pkg", package, "-target", target}, env);
        qInfo("%s(peak %.0f MiB, %.2f CPU seconds)", run.out.constData(), run.peak_mib, run.cpu_seconds);
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.out.contains("installer: Error - the Distribution's JavaScript"), run.out.constData());
        QVERIFY2(run.out.contains(message), run.out.constData());
        QVERIFY2(!run.out.contains("successful"), run.out.constData());
        QCOMPARE(describe_tree(target), before);
        // The budget is 2 s of running; the engine's start and the installer's own work come on top.
        QVERIFY2(run.cpu_seconds < 2 + 8, qPrintable(QString("CPU seconds: %1").arg(run.cpu_seconds)));
        // 512 MiB for the scripts, on top of what the engine holds when it starts.
        QVERIFY2(run.peak_mib < 512 + 192, qPrintable(QString("peak MiB: %1").arg(run.peak_mib)));
    }

    // system.log's text is a line of the install log like any other: a newline, a carriage
    // return or a terminal escape in it is written escaped, so it cannot forge a line.
    void script_log_lines_are_escaped()
    {
        const QString package = dir_.filePath(QString("logging%1.pkg").arg(++serial_));
        write_product(package, two_components(),
                      two_choice_distribution({},
                                              "system.log('first\\n2027-01-01 00:00:00+0000 mac installer[1]: "
                                              "The install was successful.\\r\\u001b[2Jlast');"));
        const QString log_path = dir_.filePath(QString("logging%1.log").arg(serial_));
        QProcessEnvironment env = env_;
        env.insert("CRATEMOOR_INSTALL_LOG", log_path);
        const ToolResult result = install(package, fresh_folder("logging"), {}, env);
        QCOMPARE(result.exit_code, 0);
        const QByteArray log = read_whole(log_path);
        QVERIFY2(log.contains("JS: first\\n2027-01-01 00:00:00+0000 mac installer[1]: The install was "
                              "successful.\\r\\x1b[2Jlast\n"),
                 log.constData());
        QVERIFY(!log.contains('\r'));
        QVERIFY(!log.contains('\x1b'));
        QCOMPARE(log.count("The install was successful."), 2); // the forged text, and the real line
        for (const QByteArray& line : log.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith("20"), line.constData());
    }

    // system.log in a loop: 4,096 lines of 64 KiB would be 256 MiB of install log. The log
    // takes the scripts' first mebibyte, then says the rest was left out; the install goes on.
    void script_log_is_bounded_in_all()
    {
        const QString package = dir_.filePath(QString("chatty%1.pkg").arg(++serial_));
        write_product(package, two_components(),
                      two_choice_distribution(
                          {}, "var line = 'x'.repeat(65536); for (var i = 0; i < 4096; ++i) system.log(line);"));
        const QString log_path = dir_.filePath(QString("chatty%1.log").arg(serial_));
        QProcessEnvironment env = env_;
        env.insert("CRATEMOOR_INSTALL_LOG", log_path);
        const QString target = fresh_folder("chatty");
        const ToolResult result = install(package, target, {}, env);
        QCOMPARE(result.exit_code, 0);
        QVERIFY(QFile::exists(target + "/base.txt"));
        const qint64 size = QFileInfo(log_path).size();
        QVERIFY2(size < (2 << 20), qPrintable(QString("the install log has %1 bytes").arg(size)));
        const QByteArray log = read_whole(log_path);
        QVERIFY2(log.contains("JS: the scripts wrote more than 1 MiB to the log; their further lines are left out\n"),
                 log.right(2000).constData());
        QCOMPARE(log.count("JS: the scripts wrote more than"), 1);
        QCOMPARE(log.count("JS: xxxx"), 16); // the lines within the mebibyte, each whole
    }

    // With /proc hidden the installer cannot run itself again as the script engine: the
    // refusal says the engine could not start and why, and blames no script.
    void names_an_engine_that_cannot_start()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer itself reads /proc (its maps, its executable's name): without it, it
        // reports errors of its own. The build without it runs this test.
        QSKIP("AddressSanitizer cannot run without /proc");
#endif
        REQUIRE_ROOT_OR_SKIP("/proc is hidden in a mount namespace of the installer's own");
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty() || QProcess::execute(unshare, {"--mount", "true"}) != 0)
            SKIP_OR_FAIL_IN_CI("needs a mount namespace of its own (unshare --mount)");
        const QString package = dir_.filePath(QString("noproc%1.pkg").arg(++serial_));
        write_product(package, two_components(), two_choice_distribution({}, "var x = 1;"));
        const QString target = fresh_folder("noproc");
        const ToolResult result = run_tool(unshare,
                                           {"--mount", "--propagation", "private", "sh", "-c",
                                            "mount -t tmpfs none /proc && exec \"$0\" -pkg \"$1\" -target \"$2\"",
                                            tool_path("installer"), package, target},
                                           env_);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.out.contains("the script engine could not start: cannot run /proc/self/exe (No such file or "
                                     "directory)"),
                 (result.out + result.err).constData());
        QVERIFY2(!result.out.contains("memory") && !result.out.contains("recurses"), result.out.constData());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Choice ids the Distribution chooses, whatever they collide with in JavaScript: each names
    // its own choice, and no object gains their properties.
    void choice_ids_name_choices_only()
    {
        QByteArray distribution
            = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">"
              "<title>Odd Names</title><choices-outline>";
        const QList<QByteArray> ids{"__proto__", "constructor", "hasOwnProperty", "toString", "prototype"};
        for (const QByteArray& id : ids)
            distribution += "<line choice=\"" + id + "\"/>";
        distribution += "<line choice=\"base\"/><line choice=\"extra\"/></choices-outline>";
        for (const QByteArray& id : ids)
            distribution += "<choice id=\"" + id + "\" title=\"" + id + " title\" start_selected=\"false\"/>";
        // base is installed only when nothing leaked into other objects, extra only when every
        // odd choice is a choice of its own.
        distribution
            += "<choice id=\"base\" selected=\"clean()\"><pkg-ref id=\"com.example.base\"/></choice>"
               "<choice id=\"extra\" selected=\"own()\"><pkg-ref id=\"com.example.extra\"/></choice>"
               "<pkg-ref id=\"com.example.base\" version=\"1.0\">#base.pkg</pkg-ref>"
               "<pkg-ref id=\"com.example.extra\" version=\"1.0\">#extra%20part.pkg</pkg-ref>"
               "<script><![CDATA["
               "function clean() { var o = {}; return o.selected === undefined && o.title === undefined"
               " && Object.selected === undefined && typeof o.hasOwnProperty === 'function'"
               " && Object.getPrototypeOf(o) === Object.prototype; }"
               "function own() { var ids = ['__proto__', 'constructor', 'hasOwnProperty', 'toString', 'prototype'];"
               " for (var i = 0; i < ids.length; ++i) { var c = choices[ids[i]];"
               " if (!c || c.id !== ids[i] || c.title !== ids[i] + ' title' || c.selected !== false) return false; }"
               " return true; }"
               "]]></script></installer-gui-script>";
        const QString package = dir_.filePath(QString("odd%1.pkg").arg(++serial_));
        write_product(package, two_components(), distribution);
        const QString target = fresh_folder("odd");
        const ToolResult result = install(package, target);
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(QFile::exists(target + "/base.txt"), result.out.constData());
        QVERIFY2(QFile::exists(target + "/extra.txt"), result.out.constData());

        const ToolResult shown = install(package, fresh_folder("odd"), {"-showChoicesXML"});
        QCOMPARE(shown.exit_code, 0);
        const auto root = mactools::plist::parse(reinterpret_cast<const std::uint8_t*>(shown.out.constData()),
                                                 std::size_t(shown.out.size()));
        const auto& lines = root.array.at(0).get("childItems")->array;
        QCOMPARE(lines.size(), std::size_t(ids.size() + 2));
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(lines[std::size_t(i)].string_at("choiceIdentifier"), ids[i].toStdString());
            QCOMPARE(lines[std::size_t(i)].get("choiceIsSelected")->integer, std::int64_t(0));
        }
    }

    // Reading a Distribution is linear in its references: 400,000 pkg-refs, each mentioned
    // twice, take a moment, where comparing each with all before it would take many minutes.
    void many_package_references_are_read_in_linear_time()
    {
        constexpr int kRefs = 400000;
        std::string xml = "<installer-gui-script><choice id=\"all\">";
        for (int i = 0; i < kRefs; i += 1000)
            xml += "<pkg-ref id=\"p" + std::to_string(i) + "\"/>";
        xml += "</choice>";
        for (int i = 0; i < kRefs; ++i)
            xml += "<pkg-ref id=\"p" + std::to_string(i) + "\" version=\"" + std::to_string(i) + "\"/>";
        for (int i = 0; i < kRefs; ++i)
            xml += "<pkg-ref id=\"p" + std::to_string(i) + "\">#p" + std::to_string(i) + ".pkg</pkg-ref>";
        for (int i = 0; i < kRefs; ++i)
            xml += "<choice id=\"c" + std::to_string(i) + "\"/>";
        xml += "</installer-gui-script>";
        const mactools::Distribution distribution
            = mactools::parse_distribution(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
        QCOMPARE(distribution.package_refs.size(), std::size_t(kRefs));
        QCOMPARE(distribution.choices.size(), std::size_t(kRefs + 1));
        QCOMPARE(distribution.choices.front().package_refs.size(), std::size_t(kRefs / 1000));
        for (int i = 0; i < kRefs; ++i) {
            const mactools::DistributionPackageRef* ref = distribution.package_ref("p" + std::to_string(i));
            QVERIFY(ref != nullptr);
            QCOMPARE(ref->version, std::to_string(i)); // both mentions merged into one
            QCOMPARE(ref->reference, "#p" + std::to_string(i) + ".pkg");
            QVERIFY(distribution.choice("c" + std::to_string(i)) != nullptr);
        }
        QVERIFY(distribution.package_ref("p" + std::to_string(kRefs)) == nullptr);
    }

    // -showChoicesXML of a small package whose outline lists one choice over and over, each
    // time with all of its many references: refused once the text would pass its bound,
    // rather than written out by the gigabyte.
    void show_choices_output_is_bounded()
    {
        QByteArray distribution
            = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">"
              "<title>Echo</title><choices-outline>";
        for (int i = 0; i < 2000; ++i)
            distribution += "<line choice=\"big\"/>";
        distribution += "</choices-outline><choice id=\"big\">";
        for (int i = 0; i < 2000; ++i)
            distribution += "<pkg-ref id=\"com.example.base\"/>";
        distribution += "</choice><pkg-ref id=\"com.example.base\" version=\"1.0\">#base.pkg</pkg-ref>"
                        "</installer-gui-script>";
        const QString package = dir_.filePath(QString("echo%1.pkg").arg(++serial_));
        write_product(package, two_components(), distribution);
        const MeasuredRun shown
            = run_measured({"-showChoicesXML", "-pkg", package, "-target", fresh_folder("echo")}, env_);
        QCOMPARE(shown.exit_code, 1);
        QVERIFY2(shown.out.startsWith("installer: Error - the choices of this package make more than "),
                 shown.out.left(300).constData());
        QVERIFY(shown.out.size() < 4096);
        QVERIFY2(shown.peak_mib < 512, qPrintable(QString("peak MiB: %1").arg(shown.peak_mib)));
    }

    void munki_installs_launchd_only_when_not_installed()
    {
        const QString target = fresh_folder("munki");
        const QString fresh_show = dir_.filePath("fresh-show");
        ToolResult shown = install(kMunki, target, {"-showChoicesXML"});
        QCOMPARE(shown.exit_code, 0);
        QCOMPARE(describe_tree(target), QStringList()); // showing writes nothing
        // One root item holds the outline; each choice is one item with its own package's URL.
        const QString url = "file://localhost" + QString::fromUtf8(QUrl::toPercentEncoding(kMunki, "/")) + "#";
        auto choices = [&url](const QByteArray& xml) {
            const auto root = mactools::plist::parse(reinterpret_cast<const std::uint8_t*>(xml.constData()),
                                                     std::size_t(xml.size()));
            QStringList out;
            if (root.array.size() != 1)
                return out;
            const auto& top = root.array.front();
            out << QString::fromStdString(top.string_at("choiceIdentifier") + " "
                                          + std::to_string(top.get("pathsOfActivePackagesInChoice")->array.size()));
            for (const auto& item : top.get("childItems")->array) {
                QStringList keys;
                for (const auto& [key, value] : item.dict)
                    keys << QString::fromStdString(key);
                QString paths;
                for (const auto& path : item.get("pathsOfActivePackagesInChoice")->array)
                    paths += QString::fromStdString(path.text).replace(url, "#");
                out << QString::fromStdString(item.string_at("choiceIdentifier") + "="
                                              + std::to_string(item.get("choiceIsSelected")->integer) + ":"
                                              + item.string_at("choiceTitle") + ":"
                                              + std::to_string(item.get("childItems")->array.size()) + ":"
                                              + std::to_string(item.get("choiceSizeInKilobytes")->integer) + ":")
                        + paths + ":" + keys.join(',');
            }
            return out;
        };
        const QString keys = "childItems,choiceDescription,choiceIdentifier,choiceIsEnabled,choiceIsSelected,"
                             "choiceIsVisible,choiceSizeInKilobytes,choiceTitle,pathsOfActivePackagesInChoice";
        QCOMPARE(choices(shown.out),
                 QStringList({"__ROOT_CHOICE_IDENT_Munki - Managed software installation for OS X 0",
                              "core=1:Munki core tools:0:677:#munkitools_core-2.8.1.2847.pkg:" + keys,
                              "admin=1:Munki admin tools:0:159:#munkitools_admin-2.8.1.2847.pkg:" + keys,
                              "app=1:Managed Software Center:0:4450:#munkitools_app-4.2.2759.pkg:" + keys,
                              "launchd=1:Munki launchd agents:0:9:#munkitools_launchd-2.0.0.1969.pkg:" + keys}));

        // The same launchd version is installed: packageUpgradeAction is "installed".
        plant_receipt(target, "com.googlecode.munki.launchd", "2.0.0.1969");
        shown = install(kMunki, target, {"-showChoicesXML"});
        QCOMPARE(choices(shown.out).last(),
                 "launchd=0:Munki launchd agents:0:9:#munkitools_launchd-2.0.0.1969.pkg:" + keys);
        const ToolResult result = install(kMunki, target);
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.contains("installer: Package name is Munki - Managed software installation for OS X\n"));
        QVERIFY(has_receipt(target, "com.googlecode.munki.core"));
        QVERIFY(QFile::exists(target + "/usr/local/munki/managedsoftwareupdate"));
        QVERIFY(
            !QFile::exists(target + "/Library/LaunchDaemons/com.googlecode.munki.managedsoftwareupdate-check.plist"));

        // An older launchd is installed: an upgrade, so it is chosen.
        const QString older = fresh_folder("munki-older");
        plant_receipt(older, "com.googlecode.munki.launchd", "1.0");
        QCOMPARE(install(kMunki, older).exit_code, 0);
        QVERIFY(QFile::exists(older + "/Library/LaunchDaemons/com.googlecode.munki.managedsoftwareupdate-check.plist"));
    }

    void choice_changes_apply_before_installing()
    {
        const QString target = fresh_folder("changes");
        const QString deselect_app = choice_changes(
            "<dict><key>choiceIdentifier</key><string>app</string><key>choiceAttribute</key><string>selected</string>"
            "<key>attributeSetting</key><integer>0</integer></dict>"
            "<dict><key>choiceIdentifier</key><string>launchd</string><key>choiceAttribute</key>"
            "<string>selected</string><key>attributeSetting</key><false/></dict>");
        const ToolResult result = install(kMunki, target, {"-applyChoiceChangesXML", deselect_app});
        QCOMPARE(result.exit_code, 0);
        QVERIFY(has_receipt(target, "com.googlecode.munki.core"));
        QVERIFY(has_receipt(target, "com.googlecode.munki.admin"));
        QVERIFY(!has_receipt(target, "com.googlecode.munki.app"));
        QVERIFY(!has_receipt(target, "com.googlecode.munki.launchd"));
        QVERIFY(!QFile::exists(target + "/Applications"));

        const QString untouched = fresh_folder("changes-unknown");
        const QString unknown
            = choice_changes("<dict><key>choiceIdentifier</key><string>nonesuch</string><key>choiceAttribute</key>"
                             "<string>selected</string><key>attributeSetting</key><integer>0</integer></dict>");
        const ToolResult refused = install(kMunki, untouched, {"-applyChoiceChangesXML", unknown});
        QCOMPARE(refused.exit_code, 1);
        QVERIFY2(refused.out.contains("installer: Error - the choice changes name the choice \"nonesuch\""),
                 refused.out.constData());
        QCOMPARE(describe_tree(untouched), QStringList());
    }

    // -showChoiceChangesXML prints the template scripts edit and hand back: each choice's
    // visible, enabled and selected as settled for this target, in the published shape.
    void choice_changes_template_round_trips()
    {
        const QString target = fresh_folder("template");
        const auto triples = [](const QByteArray& xml) {
            QStringList out;
            const auto root = mactools::plist::parse(reinterpret_cast<const std::uint8_t*>(xml.constData()),
                                                     std::size_t(xml.size()));
            for (const auto& change : root.array) {
                QStringList keys;
                for (const auto& [key, value] : change.dict)
                    keys << QString::fromStdString(key);
                const auto* setting = change.get("attributeSetting");
                const QString value = setting->kind == mactools::plist::Value::Kind::Boolean
                    ? (setting->boolean ? "true" : "false")
                    : QString::number(setting->integer);
                out << QString::fromStdString(change.string_at("choiceIdentifier") + " "
                                              + change.string_at("choiceAttribute") + " ")
                        + value + " " + keys.join(',');
            }
            return out;
        };
        const ToolResult shown = install(kMunki, target, {"-showChoiceChangesXML"});
        QCOMPARE(shown.exit_code, 0);
        QCOMPARE(describe_tree(target), QStringList()); // showing writes nothing
        QVERIFY2(shown.out.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                                      "\"-//Apple//DTD PLIST 1.0//EN\" "
                                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n"
                                      "<array>\n\t<dict>\n\t\t<key>attributeSetting</key>\n\t\t<true/>\n"
                                      "\t\t<key>choiceAttribute</key>\n\t\t<string>visible</string>\n"
                                      "\t\t<key>choiceIdentifier</key>\n\t\t<string>core</string>\n\t</dict>\n"),
                 shown.out.constData());
        QStringList expected;
        for (const char* choice : {"core", "admin", "app", "launchd"})
            for (const char* attribute : {"visible true", "enabled true", "selected 1"})
                expected << QString(choice) + " " + attribute + " attributeSetting,choiceAttribute,choiceIdentifier";
        QCOMPARE(triples(shown.out), expected);

        // The same launchd installed already: its choice is settled deselected.
        const QString installed = fresh_folder("template-installed");
        plant_receipt(installed, "com.googlecode.munki.launchd", "2.0.0.1969");
        QVERIFY(triples(install(kMunki, installed, {"-showChoiceChangesXML"}).out)
                    .contains("launchd selected 0 attributeSetting,choiceAttribute,choiceIdentifier"));

        // Edited and handed back: shown first, then installed without the app.
        QByteArray edited = shown.out;
        const QByteArray app_selected = "<integer>1</integer>\n\t\t<key>choiceAttribute</key>\n\t\t<string>selected"
                                        "</string>\n\t\t<key>choiceIdentifier</key>\n\t\t<string>app</string>";
        QCOMPARE(edited.count(app_selected), 1);
        edited.replace(app_selected, QByteArray(app_selected).replace("<integer>1</integer>", "<integer>0</integer>"));
        const QString changes = dir_.filePath("edited-template.plist");
        make_file(changes, edited);
        const ToolResult after = install(kMunki, target, {"-showChoicesAfterApplyingChangesXML", changes});
        QCOMPARE(after.exit_code, 0);
        QCOMPARE(describe_tree(target), QStringList());
        QVERIFY2(after.out.contains("<string>app</string>\n\t\t\t\t<key>choiceIsEnabled</key>\n\t\t\t\t<true/>\n"
                                    "\t\t\t\t<key>choiceIsSelected</key>\n\t\t\t\t<integer>0</integer>"),
                 after.out.constData());
        QCOMPARE(install(kMunki, target, {"-applyChoiceChangesXML", changes}).exit_code, 0);
        QVERIFY(has_receipt(target, "com.googlecode.munki.core"));
        QVERIFY(!has_receipt(target, "com.googlecode.munki.app"));
        QVERIFY(has_receipt(target, "com.googlecode.munki.launchd"));

        const ToolResult both = install(kMunki, fresh_folder("template-both"),
                                        {"-showChoiceChangesXML", "-showChoicesAfterApplyingChangesXML", changes});
        QCOMPARE(both.exit_code, 1);
        QVERIFY(both.out.startsWith("installer: Error - -showChoicesXML, -showChoiceChangesXML, "));
    }

    void show_choices_nests_the_outline()
    {
        QByteArray distribution = two_choice_distribution("start_selected=\"false\"");
        distribution.replace("<choices-outline><line choice=\"base\"/><line choice=\"extra\"/></choices-outline>",
                             "<choices-outline><line choice=\"group\"><line choice=\"base\"/>"
                             "<line choice=\"extra\"/></line></choices-outline><choice id=\"group\" title=\"Both\"/>");
        distribution.replace("version=\"1.0\">#base.pkg", "version=\"1.0\" installKBytes=\"12\">#base.pkg");
        const QString package = dir_.filePath("nested pkg" + QString::number(++serial_) + ".pkg");
        write_product(package, two_components(), distribution);
        const ToolResult shown = install(package, fresh_folder("nested"), {"-showChoicesXML"});
        QCOMPARE(shown.exit_code, 0);
        const auto root = mactools::plist::parse(reinterpret_cast<const std::uint8_t*>(shown.out.constData()),
                                                 std::size_t(shown.out.size()));
        QCOMPARE(root.array.size(), std::size_t(1));
        QCOMPARE(root.array[0].string_at("choiceIdentifier"), std::string("__ROOT_CHOICE_IDENT_Two Parts"));
        const auto& group = root.array[0].get("childItems")->array;
        QCOMPARE(group.size(), std::size_t(1));
        QCOMPARE(group[0].get("choiceIsSelected")->integer, std::int64_t(-1)); // one line below it selected, one not
        QCOMPARE(group[0].get("choiceSizeInKilobytes")->integer,
                 std::int64_t(0)); // a choice counts its own packages only
        QVERIFY(group[0].get("pathsOfActivePackagesInChoice")->array.empty());
        const auto& lines = group[0].get("childItems")->array;
        QCOMPARE(lines.size(), std::size_t(2)); // the choices alone: no package items beside them
        const QString url = "file://localhost" + QString::fromUtf8(QUrl::toPercentEncoding(package, "/"));
        QCOMPARE(lines[0].string_at("choiceIdentifier"), std::string("base"));
        QCOMPARE(lines[0].get("choiceIsSelected")->integer, std::int64_t(1));
        QCOMPARE(lines[0].get("choiceSizeInKilobytes")->integer, std::int64_t(12));
        QCOMPARE(lines[0].get("pathsOfActivePackagesInChoice")->array.at(0).text, (url + "#base.pkg").toStdString());
        QVERIFY(lines[0].get("childItems")->array.empty());
        QCOMPARE(lines[1].get("choiceIsSelected")->integer, std::int64_t(0));
        QCOMPARE(lines[1].get("pathsOfActivePackagesInChoice")->array.at(0).text,
                 (url + "#extra%20part.pkg").toStdString());
        QCOMPARE(shown.out.count("<string>extra</string>"), 1);

        // Its choice changes template says the group is mixed (-1), and handed back unchanged
        // it installs what the choices settle on by themselves.
        const QString target = fresh_folder("nested-template");
        const ToolResult changes = install(package, target, {"-showChoiceChangesXML"});
        QCOMPARE(changes.exit_code, 0);
        QVERIFY2(changes.out.contains("<integer>-1</integer>\n\t\t<key>choiceAttribute</key>\n\t\t<string>selected"
                                      "</string>\n\t\t<key>choiceIdentifier</key>\n\t\t<string>group</string>"),
                 changes.out.constData());
        const QString template_file = dir_.filePath("nested-template.plist");
        make_file(template_file, changes.out);
        const ToolResult applied = install(package, target, {"-applyChoiceChangesXML", template_file});
        QVERIFY2(applied.exit_code == 0, applied.out.constData());
        QVERIFY(QFile::exists(target + "/base.txt"));
        QVERIFY(!QFile::exists(target + "/extra.txt"));
    }

    void titles_are_localized_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("strings");
        QTest::addColumn<QByteArray>("title"); // "Package name is …"
        QTest::addColumn<QByteArray>("extra_title"); // the extra choice's title as shown
        const QString text = QStringLiteral("/* Localized */\n\"SU_TITLE\" = \"Pièces \\\"deux\\\"\";\n"
                                            "// the choices\n\"EXTRA_TITLE\" = \"Supplément\";\n");
        QByteArray utf16("\xff\xfe");
        for (const QChar c : text)
            utf16.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        QTest::newRow("English.lproj, UTF-16")
            << QByteArray("English.lproj") << utf16 << QByteArray("Pièces \"deux\"") << QByteArray("Supplément");
        QTest::newRow("en.lproj, UTF-8") << QByteArray("en.lproj") << text.toUtf8() << QByteArray("Pièces \"deux\"")
                                         << QByteArray("Supplément");
        QTest::newRow("another language only: the keys stay")
            << QByteArray("fr.lproj") << text.toUtf8() << QByteArray("SU_TITLE") << QByteArray("EXTRA_TITLE");
    }

    void titles_are_localized()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, strings);
        QFETCH(QByteArray, title);
        QFETCH(QByteArray, extra_title);
        QByteArray distribution = two_choice_distribution({});
        distribution.replace("<title>Two Parts</title>", "<title>SU_TITLE</title>");
        distribution.replace("title=\"Extra\"", "title=\"EXTRA_TITLE\"");
        const QString package = dir_.filePath("localized" + QString::number(++serial_) + ".pkg");
        write_product(package, two_components(), distribution, {{folder, "Localizable.strings", strings}});

        const QString target = fresh_folder("localized");
        const ToolResult shown = install(package, target, {"-showChoicesXML"});
        QCOMPARE(shown.exit_code, 0);
        QVERIFY2(shown.out.contains("<string>" + extra_title + "</string>"), shown.out.constData());
        const ToolResult result = install(package, target);
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(result.out.startsWith("installer: Package name is " + title + "\n"), result.out.constData());
    }

    void product_archive_made_by_a_mac_installs()
    {
        const QString target = fresh_folder("simple");
        const ToolResult result = install(kSimpleInstaller, target);
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.startsWith("installer: Package name is Simple Installer\n"));
        QVERIFY(has_receipt(target, "com.example.simple"));
    }
};

QTEST_GUILESS_MAIN(InstallerChoicesTest)
#include "tst_installer_choices.moc"
