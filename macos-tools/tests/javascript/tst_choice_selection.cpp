// Settling a Distribution's choices without its scripts: the order of the outline, the
// caller's -applyChoiceChangesXML changes, Distributions without an outline or without
// choices, and packageUpgradeAction against what is installed.
#include "choice_selection.h"
#include "distribution.h"
#include "format_error.h"

#include <QtTest>

#include <map>
#include <string>
#include <vector>

using mactools::ChoiceChange;
using Refs = std::vector<std::string>;

namespace {

mactools::Distribution distribution(const std::string& body)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">\n"
                            "<title>Choices</title>\n"
                            "<pkg-ref id=\"p1\" version=\"1.0\">#p1.pkg</pkg-ref>\n"
                            "<pkg-ref id=\"p2\" version=\"2.0\">#p2.pkg</pkg-ref>\n"
                            "<pkg-ref id=\"p3\" version=\"3.0\">#p3.pkg</pkg-ref>\n"
        + body + "</installer-gui-script>\n";
    return mactools::parse_distribution(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
}

// a (p1) holds c (p3) in the outline; b (p2, p1) comes after.
const std::string kNested = "<choices-outline><line choice=\"a\"><line choice=\"c\"/></line><line choice=\"b\"/>"
                            "</choices-outline>\n"
                            "<choice id=\"a\" title=\"A\"><pkg-ref id=\"p1\"/></choice>\n"
                            "<choice id=\"b\" title=\"B\"><pkg-ref id=\"p2\"/><pkg-ref id=\"p1\"/></choice>\n"
                            "<choice id=\"c\" title=\"C\"><pkg-ref id=\"p3\"/></choice>\n";

std::optional<std::string> nothing_installed(const std::string&)
{
    return std::nullopt;
}

mactools::ChoiceSelection select(const std::string& body, const std::vector<ChoiceChange>& changes = {})
{
    return mactools::select_choices(distribution(body), nullptr, nothing_installed, changes);
}

std::vector<ChoiceChange> changes_of(const std::string& plist)
{
    return mactools::parse_choice_changes(reinterpret_cast<const std::uint8_t*>(plist.data()), plist.size());
}

} // namespace

class TestChoiceSelection : public QObject {
    Q_OBJECT
private slots:
    void install_order_data();
    void install_order();
    void an_unknown_choice_is_refused();
    void reads_choice_changes();
    void refuses_a_change_that_is_neither_form();
    void upgrade_action_data();
    void upgrade_action();
};

void TestChoiceSelection::install_order_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("deselected");
    QTest::addColumn<QStringList>("installed");
    const QString nested = QString::fromStdString(kNested);
    QTest::newRow("outline depth first, each package once") << nested << QStringList() << QStringList{"p1", "p3", "p2"};
    QTest::newRow("a line below a deselected choice is not installed")
        << nested << QStringList{"a"} << QStringList{"p2", "p1"};
    QTest::newRow("deselecting a leaf") << nested << QStringList{"c"} << QStringList{"p1", "p2"};
    QTest::newRow("no outline: choices in document order")
        << "<choice id=\"b\"><pkg-ref id=\"p2\"/></choice><choice id=\"a\"><pkg-ref id=\"p1\"/></choice>"
        << QStringList() << QStringList{"p2", "p1"};
    QTest::newRow("no choices: every reference in document order")
        << QString() << QStringList() << QStringList{"p1", "p2", "p3"};
}

void TestChoiceSelection::install_order()
{
    QFETCH(QString, body);
    QFETCH(QStringList, deselected);
    QFETCH(QStringList, installed);
    std::vector<ChoiceChange> changes;
    for (const QString& choice : deselected)
        changes.push_back({choice.toStdString(), "selected", false});
    const mactools::ChoiceSelection selection = select(body.toStdString(), changes);
    QStringList got;
    for (const std::string& ref : selection.package_refs)
        got << QString::fromStdString(ref);
    QCOMPARE(got, installed);
    for (const QString& choice : deselected)
        QVERIFY(!selection.states.at(choice.toStdString()).selected);
}

void TestChoiceSelection::an_unknown_choice_is_refused()
{
    QVERIFY_THROWS_EXCEPTION(mactools::FormatError, select(kNested, {{"nosuch", "selected", false}}));
}

void TestChoiceSelection::reads_choice_changes()
{
    const std::vector<ChoiceChange> changes = changes_of(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
        "<dict><key>choiceIdentifier</key><string>a</string><key>choiceAttribute</key><string>visible</string>"
        "<key>attributeSetting</key><integer>0</integer></dict>"
        "<dict><key>choiceIdentifier</key><string>b</string><key>choiceAttribute</key><string>enabled</string>"
        "<key>attributeSetting</key><true/></dict>"
        "<string>c</string></array></plist>\n");
    QCOMPARE(changes.size(), std::size_t(3));
    QCOMPARE(changes[0].choice, std::string("a"));
    QCOMPARE(changes[0].attribute, std::string("visible"));
    QCOMPARE(changes[0].setting, false);
    QCOMPARE(changes[1].attribute, std::string("enabled"));
    QCOMPARE(changes[1].setting, true);
    // The older form: a bare identifier toggles that choice's selection.
    QCOMPARE(changes[2].choice, std::string("c"));
    const mactools::ChoiceSelection selection = select(kNested, changes);
    QVERIFY(!selection.states.at("a").visible);
    QVERIFY(!selection.states.at("c").selected);
    QVERIFY(selection.states.at("a").selected);
}

void TestChoiceSelection::refuses_a_change_that_is_neither_form()
{
    QVERIFY_THROWS_EXCEPTION(mactools::FormatError,
                             changes_of("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
                                        "<integer>7</integer></array></plist>\n"));
}

void TestChoiceSelection::upgrade_action_data()
{
    QTest::addColumn<QString>("p2");
    QTest::addColumn<QString>("p1");
    QTest::addColumn<QString>("action");
    // Choice b holds p2 (2.0) and p1 (1.0); the columns are what the target has of each.
    QTest::newRow("none installed") << ""
                                    << ""
                                    << "clean";
    QTest::newRow("both at their version") << "2.0"
                                           << "1.0"
                                           << "installed";
    QTest::newRow("one older, one missing") << "1.5"
                                            << ""
                                            << "mixed";
    QTest::newRow("both older") << "1.9"
                                << "0.9"
                                << "upgrade";
    QTest::newRow("newer") << "2.1"
                           << "1.0.1"
                           << "downgrade";
    QTest::newRow("one older, one newer") << "1.0"
                                          << "1.1"
                                          << "mixed";
}

void TestChoiceSelection::upgrade_action()
{
    QFETCH(QString, p2);
    QFETCH(QString, p1);
    QFETCH(QString, action);
    const mactools::Distribution parsed = distribution(kNested);
    const std::map<std::string, std::string> on_target = {{"p2", p2.toStdString()}, {"p1", p1.toStdString()}};
    const mactools::InstalledVersion installed = [&on_target](const std::string& id) -> std::optional<std::string> {
        const auto found = on_target.find(id);
        if (found == on_target.end() || found->second.empty())
            return std::nullopt;
        return found->second;
    };
    QCOMPARE(QString::fromStdString(mactools::package_upgrade_action(parsed, *parsed.choice("b"), installed)), action);
}

QTEST_APPLESS_MAIN(TestChoiceSelection)
#include "tst_choice_selection.moc"
