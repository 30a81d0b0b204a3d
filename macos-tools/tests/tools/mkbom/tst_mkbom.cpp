// mkbom: a Bom made from a folder is the one pkgbuild writes for it, byte for byte; a Bom
// made from a listing lists back as that listing, for listings of Mac-made Boms.
#include "tool_runner.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

QStringList sorted_lines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

class MkbomTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // The owners given (pkgbuild's root ownership is 0/0), every name of the awkward tree
    // (quotes, a newline, UTF-8, links hard and symbolic, empty ones).
    void lists_a_folder_as_pkgbuild_does()
    {
        const QString root = path("tree");
        make_awkward_tree(root);
        make_file(root + "/usr/local/bin/.hidden", "kept: mkbom leaves no name out\n", 0755);
        const QString package = path("tree.pkg");
        const ToolResult built = run_tool(
            "pkgbuild", {"--root", root, "--identifier", "com.example.tree", "--version", "1", "--quiet", package});
        QVERIFY2(built.exit_code == 0, built.err.constData());
        QVERIFY(run_tool("pkgutil", {"--expand", package, path("expanded")}).exit_code == 0);

        const QString bom = path("tree.bom");
        const ToolResult made = run_tool("mkbom", {"-u", "0", "-g", "0", root, bom});
        QVERIFY2(made.exit_code == 0, made.err.constData());
        QVERIFY(made.out.isEmpty() && made.err.isEmpty());
        QCOMPARE(read_whole(bom), read_whole(path("expanded/Bom")));
        QVERIFY(run_tool("lsbom", {"-s", bom}).out.contains("./usr/local/bin/.hidden\n"));

        // Without -u and -g the owners on disk; -g alone changes the group only.
        const ToolResult own = run_tool("mkbom", {"-g", "80", root, bom});
        QCOMPARE(own.exit_code, 0);
        const QByteArray owner = QByteArray::number(::getuid()) + "/80";
        QVERIFY(run_tool("lsbom", {"-p", "f/", bom}).out.startsWith(".\t" + owner + "\n"));
    }

    // A universal binary's architectures are in the Bom: lsbom --arch shows each slice's
    // size and checksum, which cksum(1) of the slice's bytes confirms.
    void records_the_slices_of_a_universal_binary_data()
    {
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<quint32>("cpu_type");
        QTest::newRow("x86_64") << "x86_64" << quint32(0x01000007);
        QTest::newRow("arm64") << "arm64" << quint32(0x0100000C);
        QTest::newRow("no such slice: the whole file") << "i386" << quint32(0);
    }

    void records_the_slices_of_a_universal_binary()
    {
        QFETCH(QString, architecture);
        QFETCH(quint32, cpu_type);
        const QByteArray binary = read_whole(QStringLiteral(REAL_MACHO_DIR "/fsevents.node"));
        make_file(path("universal/fsevents.node"), binary, 0755);
        QCOMPARE(run_tool("mkbom", {path("universal"), path("universal.bom")}).exit_code, 0);
        // The slice as the universal header (big-endian) places it.
        const auto be32 = [&binary](qsizetype at) {
            return quint32(quint8(binary[at])) << 24 | quint32(quint8(binary[at + 1])) << 16
                | quint32(quint8(binary[at + 2])) << 8 | quint32(quint8(binary[at + 3]));
        };
        QByteArray slice = binary;
        for (quint32 i = 0; i < be32(4); ++i)
            if (be32(8 + 20 * i) == cpu_type)
                slice = binary.mid(be32(8 + 20 * i + 8), be32(8 + 20 * i + 12));
        QVERIFY(cpu_type == 0 || slice.size() < binary.size());
        make_file(path("slice"), slice);
        const QList<QByteArray> sum = run_tool("cksum", {path("slice")}).out.split(' ');
        const ToolResult listed = run_tool("lsbom", {"-f", "--arch", architecture, "-p", "fsc", path("universal.bom")});
        QCOMPARE(listed.exit_code, 0);
        QCOMPARE(listed.out, "./fsevents.node\t" + sum.at(1) + "\t" + sum.at(0) + "\n");
    }

    void lists_back_a_listing_data()
    {
        QTest::addColumn<QString>("mac_bom");
        for (const char* name : {"python-applications.bom", "sample-product-base.bom"})
            QTest::newRow(name) << QStringLiteral(MAC_MADE_DIR "/") + name;
    }

    // mkbom -i takes what lsbom prints of a Mac-made Bom and makes a Bom that lists the same.
    void lists_back_a_listing()
    {
        QFETCH(QString, mac_bom);
        const ToolResult listed = run_tool("lsbom", {mac_bom});
        QCOMPARE(listed.exit_code, 0);
        make_file(path("listing"), listed.out);
        const QString bom = path("from-listing.bom");
        const ToolResult made = run_tool("mkbom", {"-i", path("listing"), bom});
        QVERIFY2(made.exit_code == 0, made.err.constData());
        QCOMPARE(sorted_lines(run_tool("lsbom", {bom}).out), sorted_lines(listed.out));
    }

    void refuses_what_it_cannot_make_data()
    {
        QTest::addColumn<QByteArray>("listing"); // written to "bad listing" when not empty
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("-s") << QByteArray() << QStringList{"-s", "tree", "out.bom"}
                            << QByteArray("mkbom: -s is not supported by this mkbom: how a Mac lays out a Bom of paths "
                                          "alone could not be confirmed");
        QTest::newRow("no Bom named") << QByteArray() << QStringList{"tree"}
                                      << QByteArray("mkbom: give the folder to list and the Bom to write");
        QTest::newRow("-i and a folder") << QByteArray(".\t40755\t0/0\n") << QStringList{"-i", "@LIST", "tree", "x"}
                                         << QByteArray("mkbom: -i takes the file listing");
        QTest::newRow("an owner that is no number")
            << QByteArray() << QStringList{"-u", "root", "tree", "out.bom"}
            << QByteArray("mkbom: -u: \"root\" is no number of an owner or group");
        QTest::newRow("a folder that is not there")
            << QByteArray() << QStringList{"nonesuch", "out.bom"} << QByteArray("mkbom: ");
        QTest::newRow("a line of seven columns")
            << QByteArray(".\t40755\t0/0\n./a\t100644\t0/0\t12\t3\tx\ty\n") << QStringList{"-i", "@LIST", "out.bom"}
            << QByteArray("mkbom: file listing, line 2: 7 columns");
        QTest::newRow("an owner past 32 bits")
            << QByteArray(".\t40755\t4294967296/0\n") << QStringList{"-i", "@LIST", "out.bom"}
            << QByteArray("mkbom: file listing, line 1: the uid \"4294967296\" is out of range");
        QTest::newRow("a path without ./")
            << QByteArray(".\t40755\t0/0\na\t100644\t0/0\t1\t2\n") << QStringList{"-i", "@LIST", "out.bom"}
            << QByteArray("mkbom: file listing, line 2: the path \"a\" does not start");
        // A line may end in CR LF; one more carriage return, at the end of a link's target, would
        // be lost at the next reading of what lsbom lists.
        QTest::newRow("two carriage returns ending a line")
            << QByteArray(".\t40755\t0/0\r\n./l\t120755\t0/0\t3\t123\thi\r\r\n")
            << QStringList{"-i", "@LIST", "out.bom"}
            << QByteArray("mkbom: file listing, line 2: a carriage return at the end of the line");
        QTest::newRow("a file whose folder is not listed")
            << QByteArray(".\t40755\t0/0\n./d/a\t100644\t0/0\t1\t2\n") << QStringList{"-i", "@LIST", "out.bom"}
            << QByteArray("mkbom: ");
    }

    void refuses_what_it_cannot_make()
    {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        QTemporaryDir work;
        QDir().mkpath(work.filePath("tree"));
        if (!listing.isEmpty())
            make_file(work.filePath("bad listing"), listing);
        QStringList arguments;
        for (const QString& arg : args)
            arguments << (arg == "@LIST"
                              ? work.filePath("bad listing")
                              : (arg == "tree" || arg.endsWith(".bom") || arg == "nonesuch" ? work.filePath(arg)
                                                                                            : arg));
        const ToolResult refused = run_tool("mkbom", arguments);
        QVERIFY(refused.exit_code != 0);
        QVERIFY2(refused.err.startsWith(message), refused.err.constData());
        QVERIFY(!QFile::exists(work.filePath("out.bom")));
    }
};

QTEST_GUILESS_MAIN(MkbomTest)
#include "tst_mkbom.moc"
