#include "format_error.h"
#include "hostile_inputs.h"
#include "plist.h"

#include <QTest>

using namespace mactools;

namespace {

plist::Value parse_text(const std::string& text)
{
    return plist::parse(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Builds a binary property list from encoded objects; object 0 is the top.
std::string bplist(const std::vector<std::string>& objects)
{
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::size_t table = out.size();
    for (std::size_t offset : offsets)
        out += char(offset);
    std::string trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // object reference size
    trailer[15] = char(objects.size()); // object count
    trailer[23] = 0; // top object
    trailer[31] = char(table); // offset table position
    return out + trailer;
}

std::string ascii(const std::string& s)
{
    return s.size() < 15 ? std::string(1, char(0x50 | s.size())) + s : std::string("\x5f\x10", 2) + char(s.size()) + s;
}

} // namespace

class PlistTest : public QObject {
    Q_OBJECT

private slots:
    void xml_round_trip()
    {
        plist::Value root = plist::Value::new_dict();
        root.set("name", plist::Value::string("a <b> & \"c\" caf\xc3\xa9\nnext"));
        root.set("count", plist::Value::integer_value(-42));
        root.set("ratio", plist::Value::real_value(1));
        root.set("on", plist::Value::boolean_value(true));
        root.set("when", plist::Value::date("2024-05-01T12:00:00Z"));
        plist::Value list;
        list.kind = plist::Value::Kind::Array;
        list.array.push_back(plist::Value::string("x"));
        root.set("list", list);
        const std::string xml = plist::write_xml(root);
        QVERIFY(xml.find("<!DOCTYPE plist") != std::string::npos);
        QVERIFY(xml.find("\t<key>count</key>\n\t<integer>-42</integer>\n") != std::string::npos);
        QVERIFY(xml.find("<real>1</real>") != std::string::npos);
        const plist::Value back = parse_text(xml);
        QCOMPARE(back.string_at("name"), root.string_at("name"));
        QCOMPARE(back.get("count")->integer, std::int64_t(-42));
        QCOMPARE(back.get("ratio")->real, 1.0);
        QVERIFY(back.get("on")->boolean);
        QCOMPARE(plist::parse_iso_date(back.get("when")->text), std::int64_t(1714564800));
        QCOMPARE(back.get("list")->array.at(0).text, std::string("x"));
    }

    void reads_binary()
    {
        const std::string bytes = bplist({"\xd3\x01\x02\x03\x04\x05\x06", ascii("CFBundleIdentifier"), ascii("n"),
                                          ascii("d"), ascii("com.example.app"), std::string("\x10\x05", 2),
                                          std::string("\x33\x41\xc9\x2d\x6a\x40\x00\x00\x00", 9)});
        const plist::Value root = parse_text(bytes);
        QCOMPARE(root.string_at("CFBundleIdentifier"), std::string("com.example.app"));
        QCOMPARE(root.get("n")->integer, std::int64_t(5));
        QCOMPARE(root.get("d")->kind, plist::Value::Kind::Date);
    }

    void refuses_malformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("xml: not a plist") << QByteArray("<dict/>");
        QTest::newRow("xml: key without value") << QByteArray("<plist><dict><key>a</key></dict></plist>");
        QTest::newRow("xml: value without key") << QByteArray("<plist><dict><string>a</string></dict></plist>");
        QTest::newRow("xml: bad integer") << QByteArray("<plist><integer>12x</integer></plist>");
        QTest::newRow("xml: unknown element") << QByteArray("<plist><thing/></plist>");
        QTest::newRow("xml: unclosed") << QByteArray("<plist><array><string>a</string>");
        QByteArray deep = "<plist>";
        for (int i = 0; i < plist::kMaxDepth + 5; ++i)
            deep += "<array>";
        QTest::newRow("xml: nested too deeply") << deep;
        QTest::newRow("binary: too short") << QByteArray("bplist00");
        QTest::newRow("binary: array refers to itself")
            << QByteArray::fromStdString(bplist({std::string("\xa1\x00", 2)}));
        QTest::newRow("binary: reference out of range") << QByteArray::fromStdString(bplist({"\xa1\x07"}));
        QTest::newRow("binary: string longer than the file") << QByteArray::fromStdString(bplist({"\x5f\x10\x7f"
                                                                                                  "abc"}));
        QTest::newRow("binary: key not a string")
            << QByteArray::fromStdString(bplist({"\xd1\x01\x01", std::string("\x10\x05", 2)}));
        std::string bad_trailer = bplist({ascii("x")});
        bad_trailer[bad_trailer.size() - 26] = 9; // offset size 9
        QTest::newRow("binary: bad offset size") << QByteArray::fromStdString(bad_trailer);
        std::string many = bplist({ascii("x")});
        many[many.size() - 20] = 0x7f; // object count far beyond the table
        QTest::newRow("binary: object count beyond the table") << QByteArray::fromStdString(many);
    }

    void refuses_malformed()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(
            FormatError,
            plist::parse(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
    }

    void binary_shared_objects_are_bounded()
    {
        // Each array holds the next one twice: 2^40 expansions if nothing stopped it.
        std::vector<std::string> objects;
        for (int i = 0; i < 40; ++i)
            objects.push_back(std::string("\xa2", 1) + char(i + 1) + char(i + 1));
        objects.push_back(ascii("leaf"));
        QVERIFY_THROWS_EXCEPTION(FormatError, parse_text(bplist(objects)));
    }

    // Every string, data and value object decoded is charged to the list's budget each
    // time it is materialised, shared references included, in both formats.
    void decoding_is_budgeted_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("byte_limit"); // 0: the default
        QTest::addColumn<quint64>("object_limit"); // 0: the default
        QTest::addColumn<QString>("expected"); // empty: the list reads
        QTest::newRow("binary: 60,000 references to one 64 KiB string")
            << hostile::shared_string_bplist(60000, 64 * 1024) << quint64(0) << quint64(0)
            << "the property list decodes to more than 64 MiB of strings, data and objects";
        QTest::newRow("binary: 1,000 references to one 64 KiB string")
            << hostile::shared_string_bplist(1000, 64 * 1024) << quint64(0) << quint64(0) << "";
        QTest::newRow("binary: references past the object limit")
            << hostile::shared_string_bplist(20, 1) << quint64(0) << quint64(10)
            << "the property list decodes to more than 10 objects";
        QByteArray strings = "<plist><array>";
        for (int i = 0; i < 50; ++i)
            strings += "<string>" + QByteArray(100, 'x') + "</string>";
        strings += "</array></plist>";
        QTest::newRow("xml: strings past the byte limit")
            << strings << quint64(4096) << quint64(0)
            << "the property list decodes to more than 4 KiB of strings, data and objects";
        QTest::newRow("xml: strings within the byte limit") << strings << quint64(16384) << quint64(0) << "";
        QTest::newRow("xml: data past the byte limit")
            << "<plist><data>" + QByteArray(3000, 'x').toBase64() + "</data></plist>" << quint64(4096) << quint64(0)
            << "more than 4 KiB";
    }

    void decoding_is_budgeted()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, byte_limit);
        QFETCH(quint64, object_limit);
        QFETCH(QString, expected);
        ResourceLimits limits;
        if (byte_limit)
            limits.plist_bytes = byte_limit;
        if (object_limit)
            limits.plist_objects = object_limit;
        try {
            const plist::Value root = plist::parse(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                                   std::size_t(bytes.size()), ResourceBudget(limits));
            QVERIFY2(expected.isEmpty(), "the list was read");
            QCOMPARE(root.kind, plist::Value::Kind::Array);
            QVERIFY(!root.array.empty());
        } catch (const LimitError& error) {
            QVERIFY2(!expected.isEmpty() && QString(error.what()).contains(expected), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(PlistTest)
#include "tst_plist.moc"
