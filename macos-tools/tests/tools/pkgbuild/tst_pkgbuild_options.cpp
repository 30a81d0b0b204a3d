// pkgbuild's options that packaging scripts pass besides the basic ones: --filter and its
// defaults, --nopayload, --ownership preserve-other, --info, --min-os-version (and the
// installer's check of it), --prior, and the options refused because their formats could
// not be confirmed.
#include "tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

QStringList sorted_lines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

std::uint64_t u64_at(const QByteArray& bytes, qsizetype at)
{
    std::uint64_t value = 0;
    for (qsizetype i = 0; i < 8; ++i)
        value = value << 8 | std::uint8_t(bytes.at(at + i));
    return value;
}

// The cpio archive of a pbzx Payload, decoded without our readers: the framing read here,
// each xz block by the xz command. Empty on failure.
QByteArray decode_pbzx_independently(const QByteArray& payload)
{
    if (!payload.startsWith("pbzx"))
        return {};
    QByteArray archive;
    qsizetype at = 12;
    while (at < payload.size()) {
        const auto decoded = qsizetype(u64_at(payload, at)), stored = qsizetype(u64_at(payload, at + 8));
        const QByteArray block = payload.mid(at + 16, stored);
        at += 16 + stored;
        if (decoded == stored) {
            archive += block;
            continue;
        }
        QProcess xz;
        xz.start(QStringLiteral("xz"), {"-dc"});
        xz.write(block);
        xz.closeWriteChannel();
        if (!xz.waitForFinished(60000) || xz.exitCode() != 0)
            return {};
        const QByteArray out = xz.readAllStandardOutput();
        if (out.size() != decoded)
            return {};
        archive += out;
    }
    return archive;
}

} // namespace

class PkgbuildOptionsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString root_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();

    // The payload's paths as bsdtar reads them from the Payload member, "./" prefixed as
    // the Bom has them.
    QStringList payload_paths(const QString& package, const QString& name)
    {
        const QString expanded = dir_.filePath("expanded-" + name);
        if (run_tool("pkgutil", {"--expand", package, expanded}).exit_code != 0)
            return {"pkgutil --expand failed"};
        const ToolResult listed = run_tool("bsdtar", {"-tf", expanded + "/Payload"});
        if (listed.exit_code != 0)
            return {"bsdtar failed: " + QString::fromUtf8(listed.err)};
        QStringList paths;
        for (QString line : sorted_lines(listed.out)) {
            if (line.endsWith('/') && line != "./")
                line.chop(1);
            paths << (line == "./" ? QStringLiteral(".") : line);
        }
        paths.sort();
        return paths;
    }

    QByteArray package_info(const QString& package, const QString& name)
    {
        const QString expanded = dir_.filePath("info-" + name);
        if (run_tool("pkgutil", {"--expand", package, expanded}).exit_code != 0)
            return {};
        return read_whole(expanded + "/PackageInfo");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        env_.insert("CRATEMOOR_RECEIPTS_DIR", dir_.filePath("receipts"));
        env_.insert("CRATEMOOR_INSTALL_LOG", dir_.filePath("install.log"));
        // Version-control and Finder litter, names that only look like it, and a folder
        // holding files and a folder of its own.
        root_ = dir_.filePath("root");
        for (const char* path : {"app/.git/config", "app/.git/objects/ab", "app/.gitignore", "app/CVS/Root",
                                 "app/sub/.svn/entries", "app/sub/kept", "app/.DS_Store", "app/.hg/store", "app/chg",
                                 "app/cvs", "app/keep.txt", "app/build/out/a.o", "app/build/log", "app/builder"})
            make_file(root_ + "/" + path, "data\n");
    }

    void filters_leave_paths_out_of_bom_and_payload_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QStringList>("expected");
        const QStringList base
            = {".", "./app", "./app/builder", "./app/cvs", "./app/keep.txt", "./app/sub", "./app/sub/kept"};
        // A Mac leaves out .svn, CVS, .DS_Store, .git and .hg by default, as regular
        // expressions: ".hg" also takes "chg" and ".git" takes ".gitignore"; a lower-case
        // "cvs" stays. Everything below a folder left out goes with it.
        QTest::newRow("defaults")
            << QStringList()
            << (base + QStringList{"./app/build", "./app/build/log", "./app/build/out", "./app/build/out/a.o"});
        // One --filter replaces the defaults: the litter is packaged, and only what the
        // expression matches is left out ("/build$" drops the folder and all below it,
        // not "builder").
        QTest::newRow("one filter replaces the defaults")
            << QStringList{"/build$"}
            << (base
                + QStringList{"./app/.DS_Store", "./app/.git", "./app/.git/config", "./app/.git/objects",
                              "./app/.git/objects/ab", "./app/.gitignore", "./app/.hg", "./app/.hg/store", "./app/CVS",
                              "./app/CVS/Root", "./app/chg", "./app/sub/.svn", "./app/sub/.svn/entries"});
        QTest::newRow("several filters, anchored")
            << QStringList{"/\\.git$", "/\\.hg$", "\\.DS_Store$", "/CVS$", "/\\.svn$", "\\.o$"}
            << (base
                + QStringList{"./app/.gitignore", "./app/build", "./app/build/log", "./app/build/out", "./app/chg"});
        // "." is any one byte, even in an expression of plain characters: "b.ild" takes "build"
        // and "builder".
        QTest::newRow("a filter of plain characters")
            << QStringList{"b.ild"}
            << (QStringList{".", "./app", "./app/cvs", "./app/keep.txt", "./app/sub", "./app/sub/kept"}
                + QStringList{"./app/.DS_Store", "./app/.git", "./app/.git/config", "./app/.git/objects",
                              "./app/.git/objects/ab", "./app/.gitignore", "./app/.hg", "./app/.hg/store", "./app/CVS",
                              "./app/CVS/Root", "./app/chg", "./app/sub/.svn", "./app/sub/.svn/entries"});
        QTest::newRow("a filter on the path from the root")
            << QStringList{"^\\./app/[^/]*$"} << QStringList{".", "./app"};
    }

    void filters_leave_paths_out_of_bom_and_payload()
    {
        QFETCH(QStringList, filters);
        QFETCH(QStringList, expected);
        expected.sort();
        if (QStandardPaths::findExecutable("bsdtar").isEmpty())
            SKIP_OR_FAIL_IN_CI("bsdtar is not installed");
        const QString package = dir_.filePath(QString(QTest::currentDataTag()) + ".pkg");
        QStringList args = {"--root", root_, "--identifier", "com.example.filters", "--quiet"};
        for (const QString& filter : filters)
            args << "--filter" << filter;
        const ToolResult built = run_tool("pkgbuild", args << package);
        QCOMPARE(built.exit_code, 0);
        const ToolResult bom = run_tool("pkgutil", {"--payload-files", package});
        QCOMPARE(bom.exit_code, 0);
        QCOMPARE(sorted_lines(bom.out), expected);
        QCOMPARE(payload_paths(package, QTest::currentDataTag()), expected);
        QVERIFY(package_info(package, QTest::currentDataTag())
                    .contains("<payload numberOfFiles=\"" + QByteArray::number(expected.size()) + "\""));
    }

    void refuses_an_invalid_filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unbalanced") << "("
                                    << "missing )";
        // Compiled by a backtracking engine, this took over 1 GiB; matching back-references
        // took time exponential in the path.
        QTest::newRow("nested repetitions") << "(a{0,32767}){0,32767}"
                                            << "invalid repetition size";
        QTest::newRow("back-references") << "(a*)*b\\1\\1\\1\\1\\1\\1"
                                         << "back-references such as \\1 are not taken";
    }

    void refuses_an_invalid_filter()
    {
        QFETCH(QString, filter);
        QFETCH(QString, reason);
        const QString package = dir_.filePath("invalid-filter.pkg");
        const ToolResult built
            = run_tool("pkgbuild", {"--root", root_, "--identifier", "com.example.f", "--filter", filter, package});
        QCOMPARE(built.exit_code, 1);
        QVERIFY2(built.err.contains("the --filter expression \"" + filter.toUtf8()
                                    + "\" is not a valid extended regular expression ("),
                 built.err.constData());
        QVERIFY2(built.err.contains(reason.toUtf8()), built.err.constData());
        QVERIFY(!QFileInfo::exists(package));
    }

    void nopayload_packages_scripts_alone_and_installs_them()
    {
        const QString scripts = dir_.filePath("scripts-only");
        make_file(scripts + "/postinstall", "#!/bin/sh\necho ran > \"$3/ran-postinstall\"\n", 0755);
        const QString package = dir_.filePath("nopayload.pkg");
        const ToolResult built = run_tool(
            "pkgbuild",
            {"--nopayload", "--scripts", scripts, "--identifier", "com.example.nopayload", "--version", "1", package});
        QCOMPARE(built.exit_code, 0);
        QCOMPARE(built.out,
                 "pkgbuild: Adding top-level postinstall script\npkgbuild: Wrote package to " + package.toUtf8()
                     + "\n");
        const QString expanded = dir_.filePath("nopayload-expanded");
        QCOMPARE(run_tool("pkgutil", {"--expand", package, expanded}).exit_code, 0);
        QCOMPARE(QDir(expanded).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"PackageInfo", "Scripts"}));
        const QByteArray info = read_whole(expanded + "/PackageInfo");
        QVERIFY(!info.contains("<payload"));
        QVERIFY(info.contains("<postinstall file=\"./postinstall\"/>"));

        const QString target = dir_.filePath("nopayload-target");
        QDir().mkpath(target);
        const ToolResult installed = run_tool("installer", {"-pkg", package, "-target", target}, env_);
        QCOMPARE(installed.exit_code, 0);
        QVERIFY(QFileInfo::exists(target + "/ran-postinstall"));

        // A root or bundles with --nopayload is none of the usage's shapes.
        QCOMPARE(run_tool("pkgbuild", {"--nopayload", "--root", root_, "--identifier", "x.y", package}).exit_code, 1);
    }

    void ownership_preserve_other_keeps_other_owners()
    {
        if (::geteuid() != 0)
            SKIP_OR_FAIL_IN_CI("giving a file another owner needs root");
        const QString root = dir_.filePath("owned");
        make_file(root + "/mine", "m");
        make_file(root + "/theirs", "t");
        QVERIFY(::chown(QFile::encodeName(root + "/theirs").constData(), 1234, 4321) == 0);
        const auto listing = [&](const QString& ownership) {
            const QString package = dir_.filePath("owned-" + ownership + ".pkg");
            if (run_tool(
                    "pkgbuild",
                    {"--root", root, "--identifier", "com.example.owned", "--ownership", ownership, "--quiet", package})
                    .exit_code
                != 0)
                return QByteArray("pkgbuild failed");
            const ToolResult bom = run_tool("pkgutil", {"--bom", package});
            const ToolResult lsbom = run_tool("lsbom", {"-p", "fUG", QString::fromUtf8(bom.out.trimmed())});
            QFile::remove(QString::fromUtf8(bom.out.trimmed()));
            return lsbom.out;
        };
        QCOMPARE(listing("recommended"), QByteArray(".\troot\twheel\n./mine\troot\twheel\n./theirs\troot\twheel\n"));
        QCOMPARE(listing("preserve-other"), QByteArray(".\troot\twheel\n./mine\troot\twheel\n./theirs\t1234\t4321\n"));
        QCOMPARE(listing("preserve"), QByteArray(".\troot\twheel\n./mine\troot\twheel\n./theirs\t1234\t4321\n"));
        const ToolResult wrong = run_tool("pkgbuild",
                                          {"--root", root, "--identifier", "com.example.owned", "--ownership", "mine",
                                           dir_.filePath("owned-wrong.pkg")});
        QCOMPARE(wrong.exit_code, 1);
        QVERIFY(wrong.err.contains("--ownership must be recommended, preserve or preserve-other"));
    }

    void info_template_sets_the_postinstall_action()
    {
        const QString restart = dir_.filePath("restart.PackageInfo");
        make_file(restart,
                  "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>"
                  "<pkg-info postinstall-action=\"restart\" preserve-xattr=\"false\"/>");
        const QString package = dir_.filePath("restart.pkg");
        QCOMPARE(
            run_tool("pkgbuild",
                     {"--root", root_, "--identifier", "com.example.restart", "--info", restart, "--quiet", package})
                .exit_code,
            0);
        QVERIFY(package_info(package, "restart").contains("postinstall-action=\"restart\""));

        const QString xattr = dir_.filePath("xattr.PackageInfo");
        make_file(xattr, "<pkg-info postinstall-action=\"none\" preserve-xattr=\"true\"/>");
        const ToolResult refused
            = run_tool("pkgbuild",
                       {"--root", root_, "--identifier", "com.example.x", "--info", xattr, dir_.filePath("xattr.pkg")});
        QCOMPARE(refused.exit_code, 1);
        QVERIFY(refused.err.contains("preserve-xattr=\\\"true\\\"") || refused.err.contains("preserve-xattr=\"true\""));
        QVERIFY(refused.err.contains("could not be confirmed"));
        QVERIFY(!QFileInfo::exists(dir_.filePath("xattr.pkg")));
    }

    void min_os_version_is_written_and_the_installer_holds_to_it_data()
    {
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("installs");
        // The installer reports macOS 15.0.
        QTest::newRow("older") << "10.13" << true;
        QTest::newRow("same") << "15.0" << true;
        QTest::newRow("newer") << "15.1" << false;
        QTest::newRow("much newer") << "26.0" << false;
    }

    void min_os_version_is_written_and_the_installer_holds_to_it()
    {
        QFETCH(QString, minimum);
        QFETCH(bool, installs);
        const QString tag = QTest::currentDataTag();
        const QString root = dir_.filePath("min-root");
        make_file(root + "/file", "f");
        const QString package = dir_.filePath("min-" + tag + ".pkg");
        QCOMPARE(run_tool("pkgbuild",
                          {"--root", root, "--identifier", "com.example.min", "--min-os-version", minimum,
                           "--install-location", "/opt/min", "--quiet", package})
                     .exit_code,
                 0);
        QVERIFY(package_info(package, "min-" + tag).contains("minimumSystemVersion=\"" + minimum.toUtf8() + "\""));
        const QString target = dir_.filePath("min-target-" + tag);
        QDir().mkpath(target);
        const ToolResult installed = run_tool("installer", {"-pkg", package, "-target", target}, env_);
        QCOMPARE(installed.exit_code, installs ? 0 : 1);
        QCOMPARE(QFileInfo::exists(target + "/opt/min/file"), installs);
        if (!installs)
            QVERIFY(installed.out.contains("installer: Error - the package com.example.min needs macOS "
                                           + minimum.toUtf8() + " or later; the target is 15.0."));
    }

    void refuses_a_malformed_min_os_version()
    {
        const ToolResult refused = run_tool(
            "pkgbuild",
            {"--root", root_, "--identifier", "com.example.x", "--min-os-version", "fifteen", dir_.filePath("m.pkg")});
        QCOMPARE(refused.exit_code, 1);
        QVERIFY(refused.err.contains("--min-os-version takes a macOS version"));
    }

    void prior_gives_identifier_location_and_the_next_version()
    {
        const QString prior = dir_.filePath("prior.pkg");
        QCOMPARE(run_tool("pkgbuild",
                          {"--root", root_, "--identifier", "com.example.prior", "--version", "4.2.1",
                           "--install-location", "/opt/prior", "--quiet", prior})
                     .exit_code,
                 0);
        const QString next = dir_.filePath("next.pkg");
        QCOMPARE(run_tool("pkgbuild", {"--root", root_, "--prior", prior, "--quiet", next}).exit_code, 0);
        const QByteArray info = package_info(next, "next");
        QVERIFY(info.contains("identifier=\"com.example.prior\""));
        QVERIFY(info.contains("version=\"5\""));
        QVERIFY(info.contains("install-location=\"/opt/prior\""));
        // Options given beside --prior win.
        const QString chosen = dir_.filePath("chosen.pkg");
        QCOMPARE(
            run_tool("pkgbuild", {"--root", root_, "--prior", prior, "--version", "9.0", "--quiet", chosen}).exit_code,
            0);
        QVERIFY(package_info(chosen, "chosen").contains("version=\"9.0\""));
        const ToolResult missing
            = run_tool("pkgbuild", {"--root", root_, "--prior", dir_.filePath("none.pkg"), dir_.filePath("n.pkg")});
        QCOMPARE(missing.exit_code, 1);
        QVERIFY(missing.err.contains("Specified prior package"));
    }

    void compression_latest_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("pbzx");
        QTest::newRow("latest, 10.13") << QStringList{"--compression", "latest", "--min-os-version", "10.13"} << true;
        QTest::newRow("latest, 10.10") << QStringList{"--compression", "latest", "--min-os-version", "10.10"} << true;
        // What --min-os-version allows decides; without it, or older than 10.10: gzip.
        QTest::newRow("latest, 10.9") << QStringList{"--compression", "latest", "--min-os-version", "10.9"} << false;
        QTest::newRow("latest alone") << QStringList{"--compression", "latest"} << false;
    }

    void compression_latest()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, pbzx);
        if (QStandardPaths::findExecutable("bsdtar").isEmpty() || QStandardPaths::findExecutable("xz").isEmpty())
            SKIP_OR_FAIL_IN_CI("bsdtar and xz are needed to read the payload independently");
        // Over one 16 MiB block: text, and random bytes that xz cannot shrink.
        const QString root = dir_.filePath("latest-root");
        if (!QFileInfo::exists(root)) {
            QByteArray text;
            for (int i = 0; text.size() < (10 << 20); ++i)
                text += "line " + QByteArray::number(i) + " of the payload\n";
            QByteArray noise(7 << 20, 0);
            QRandomGenerator random(7);
            random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
            make_file(root + "/opt/latest/text.txt", text);
            make_file(root + "/opt/latest/noise.bin", noise);
            make_file(root + "/opt/latest/bin/tool", "#!/bin/sh\n", 0755);
        }
        const QString tag = QTest::currentDataTag();
        const QString package = dir_.filePath("latest-" + tag + ".pkg");
        QCOMPARE(
            run_tool("pkgbuild",
                     QStringList{"--root", root, "--identifier", "com.example.latest", "--quiet"} + args << package)
                .exit_code,
            0);
        const QString expanded = dir_.filePath("latest-expanded-" + tag);
        QCOMPARE(run_tool("pkgutil", {"--expand", package, expanded}).exit_code, 0);
        const QByteArray payload = read_whole(expanded + "/Payload");
        QCOMPARE(payload.startsWith("pbzx"), pbzx);
        QCOMPARE(payload.startsWith("\x1f\x8b\x08"), !pbzx);
        const ToolResult bom = run_tool("pkgutil", {"--payload-files", package});
        QCOMPARE(bom.exit_code, 0);
        if (pbzx) {
            QCOMPARE(u64_at(payload, 4), std::uint64_t(16u << 20));
            const QByteArray archive = decode_pbzx_independently(payload);
            QVERIFY(archive.startsWith("070707"));
            make_file(expanded + "/Payload.cpio", archive);
            const ToolResult listed = run_tool("bsdtar", {"-tf", expanded + "/Payload.cpio"});
            QCOMPARE(listed.exit_code, 0);
            QStringList paths;
            for (QString line : sorted_lines(listed.out))
                paths << (line == "./" ? QStringLiteral(".") : line.endsWith('/') ? line.chopped(1) : line);
            paths.sort();
            QCOMPARE(paths, sorted_lines(bom.out));
            // The noise stays 7 MiB; the 10 MiB of text shrink to well under 2 MiB.
            QVERIFY(payload.size() < 9 * 1024 * 1024);
        }
        // Our installer reads it too, and writes the files as they were.
        const QString target = dir_.filePath("latest-target-" + tag);
        QDir().mkpath(target);
        const ToolResult installed = run_tool("installer", {"-pkg", package, "-target", target}, env_);
        QCOMPARE(installed.exit_code, 0);
        QCOMPARE(describe_tree(target + "/opt"), describe_tree(root + "/opt"));
    }

    void refuses_what_could_not_be_confirmed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("--large-payload") << QStringList{"--large-payload", "--min-os-version", "12.0"}
                                         << QByteArray("--large-payload is not supported by this pkgbuild");
        QTest::newRow("--preserve-xattr")
            << QStringList{"--preserve-xattr"} << QByteArray("--preserve-xattr is not supported by this pkgbuild");
    }

    void refuses_what_could_not_be_confirmed()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        const QString package = dir_.filePath("refused.pkg");
        const ToolResult refused
            = run_tool("pkgbuild", QStringList{"--root", root_, "--identifier", "com.example.r"} + args << package);
        QCOMPARE(refused.exit_code, 1);
        QVERIFY(refused.err.contains(message));
        QVERIFY(refused.err.contains("could not be confirmed"));
        QVERIFY(!QFileInfo::exists(package));
    }
};

QTEST_GUILESS_MAIN(PkgbuildOptionsTest)
#include "tst_pkgbuild_options.moc"
