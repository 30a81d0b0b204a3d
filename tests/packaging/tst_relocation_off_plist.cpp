#include "relocation_off_plist.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

const QByteArray HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n";

// Two top-level bundles as pkgbuild --analyze lists them, the first with a plug-in and a helper
// (one of them lacking the key), plus a dictionary that is no bundle.
QByteArray analyzed(const char* relocatable, const char* plugin_relocatable)
{
    return HEAD + "<array>\n\t<dict>\n" + "\t\t<key>BundleHasStrictIdentifier</key>\n\t\t<true/>\n"
        + "\t\t<key>BundleIsRelocatable</key>\n\t\t" + relocatable + "\n"
        + "\t\t<key>BundleIsVersionChecked</key>\n\t\t<true/>\n"
        + "\t\t<key>BundleOverwriteAction</key>\n\t\t<string>upgrade</string>\n"
        + "\t\t<key>ChildBundles</key>\n\t\t<array>\n"
        + "\t\t\t<dict>\n\t\t\t\t<key>BundleIsRelocatable</key>\n\t\t\t\t" + plugin_relocatable + "\n"
        + "\t\t\t\t<key>RootRelativeBundlePath</key>\n"
        + "\t\t\t\t<string>Applications/Foo.app/Contents/PlugIns/P.plugin</string>\n\t\t\t</dict>\n"
        + "\t\t\t<dict>\n\t\t\t\t<key>RootRelativeBundlePath</key>\n"
        + "\t\t\t\t<string>Applications/Foo.app/Contents/Helpers/H.app</string>\n\t\t\t</dict>\n" + "\t\t</array>\n"
        + "\t\t<key>RootRelativeBundlePath</key>\n\t\t<string>Applications/Foo.app</string>\n\t</dict>\n"
        + "\t<dict>\n\t\t<key>RootRelativeBundlePath</key>\n\t\t<string>Library/B.bundle</string>\n"
        + "\t\t<key>BundleIsRelocatable</key>\n\t\t<false/>\n\t</dict>\n"
        + "\t<dict>\n\t\t<key>Comment</key>\n\t\t<string>BundleIsRelocatable</string>\n\t</dict>\n"
        + "</array>\n</plist>\n";
}

// The document as a sequence of elements and their non-blank text, in order.
QStringList structure(const QByteArray& xml)
{
    QStringList out;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isDTD())
            out << QStringLiteral("dtd ") + reader.text().toString();
        else if (reader.isStartElement())
            out << QLatin1Char('<') + reader.name().toString();
        else if (reader.isEndElement())
            out << QStringLiteral("</") + reader.name().toString();
        else if (reader.isCharacters() && !reader.isWhitespace())
            out << reader.text().toString();
    }
    return out;
}

} // namespace

class TestComponentPlist : public QObject {
    Q_OBJECT

private slots:
    void turns_off_every_bundle_and_keeps_the_rest()
    {
        const RelocationOff changed = turn_off_relocation(analyzed("<true/>", "<true/>"));
        QCOMPARE(changed.bundles, 4);
        // Expected: every value false; the helper, which had no key, gets one at its end.
        QByteArray expected = analyzed("<false/>", "<false/>");
        expected.replace("<string>Applications/Foo.app/Contents/Helpers/H.app</string>\n",
                         "<string>Applications/Foo.app/Contents/Helpers/H.app</string>\n"
                         "<key>BundleIsRelocatable</key><false/>");
        QCOMPARE(structure(changed.xml), structure(expected));
        QVERIFY(changed.xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        // Already off everywhere: nothing but the missing key changes.
        QCOMPARE(structure(turn_off_relocation(expected).xml), structure(expected));
    }

    void refuses_what_is_no_property_list_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not XML") << QByteArray("BundleIsRelocatable = true;");
        QTest::newRow("unclosed") << QByteArray(HEAD + "<array><dict><key>RootRelativeBundlePath</key>");
        QTest::newRow("another document") << QByteArray("<html><dict/></html>");
        QTest::newRow("key without a value")
            << QByteArray(HEAD + "<array><dict><key>BundleIsRelocatable</key></dict></array></plist>");
    }

    void refuses_what_is_no_property_list()
    {
        QFETCH(QByteArray, xml);
        QVERIFY_THROWS_EXCEPTION(ComponentPlistError, turn_off_relocation(xml));
    }

    void edits_the_file_in_place()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("component.plist"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(analyzed("<true/>", "<true/>"));
        file.close();
        QCOMPARE(turn_off_relocation_in_file(path), 4);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QCOMPARE(written, turn_off_relocation(analyzed("<true/>", "<true/>")).xml);

        const QString missing = dir.filePath(QStringLiteral("missing.plist"));
        try {
            turn_off_relocation_in_file(missing);
            QFAIL("a missing file was read");
        } catch (const ComponentPlistError& error) {
            QVERIFY2(QString::fromStdString(error.what()).contains(missing), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestComponentPlist)
#include "tst_relocation_off_plist.moc"
