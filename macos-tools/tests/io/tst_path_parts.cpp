// Taking a path apart at its last slash: the folder that holds it and its name, as remove_tree,
// pkgutil --expand, the builders and ditto name what they were given.
#include "path_parts.h"

#include <QtTest>

class TestPathParts : public QObject {
    Q_OBJECT
private slots:
    void splits_data();
    void splits();
};

void TestPathParts::splits_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("name");
    QTest::newRow("bare name") << "Foo.app"
                               << "."
                               << "Foo.app"
                               << "Foo.app";
    QTest::newRow("relative") << "a/b/Foo.app"
                              << "a/b"
                              << "Foo.app"
                              << "Foo.app";
    QTest::newRow("absolute") << "/tmp/out.pkg"
                              << "/tmp"
                              << "out.pkg"
                              << "out.pkg";
    QTest::newRow("at the root") << "/out.pkg"
                                 << "/"
                                 << "out.pkg"
                                 << "out.pkg";
    QTest::newRow("the root") << "/"
                              << "/"
                              << ""
                              << "";
    QTest::newRow("trailing slashes") << "a/b/Foo.app//"
                                      << "a/b/Foo.app/"
                                      << ""
                                      << "Foo.app";
    QTest::newRow("folder at the root, slash") << "/Applications/"
                                               << "/Applications"
                                               << ""
                                               << "Applications";
    QTest::newRow("empty") << ""
                           << "."
                           << ""
                           << "";
}

void TestPathParts::splits()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    QFETCH(QString, last);
    QFETCH(QString, name);
    const std::string given = path.toStdString();
    QCOMPARE(QString::fromStdString(mactools::parent_folder(given)), parent);
    QCOMPARE(QString::fromStdString(mactools::last_component(given)), last);
    QCOMPARE(QString::fromStdString(mactools::name_of(given)), name);
}

QTEST_APPLESS_MAIN(TestPathParts)
#include "tst_path_parts.moc"
