// What the installer decides before it writes anything: which components of a package install,
// in which order, from its Distribution (or without one), the caller's choice changes and the
// receipts already on the target. No script runs in these packages.
#include "flat_package.h"
#include "format_error.h"
#include "install_log.h"
#include "install_options.h"
#include "install_plan.h"
#include "product_archive.h"
#include "receipts_folder.h"
#include "target_receipts.h"
#include "tool_runner.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct CollectedLog : mactools::InstallLog {
    QStringList lines;
    void line(const std::string& text) override { lines << QString::fromStdString(text); }
};

HostilePackage component(const std::string& identifier, const std::string& version = "1.0")
{
    HostilePackage package;
    package.identifier = identifier;
    package.version = version;
    package.payload = {folder_item("."), file_item("./" + identifier + ".txt", identifier)};
    return package;
}

QByteArray distribution(const QByteArray& extra_reference = "#extra.pkg", const QByteArray& extra_version = "1.0")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">"
           "<title>Two Parts</title>"
           "<choices-outline><line choice=\"extra\"/><line choice=\"base\"/></choices-outline>"
           "<choice id=\"base\" title=\"Base\"><pkg-ref id=\"com.example.base\"/></choice>"
           "<choice id=\"extra\" title=\"Extra\"><pkg-ref id=\"com.example.extra\"/></choice>"
           "<pkg-ref id=\"com.example.base\">#base.pkg</pkg-ref>"
           "<pkg-ref id=\"com.example.extra\" version=\""
        + extra_version + "\">" + extra_reference + "</pkg-ref></installer-gui-script>";
}

// A target folder with a receipts folder of its own, and the plan of a package for it.
struct Planning {
    QTemporaryDir scratch;
    std::string target = QFileInfo(scratch.path()).canonicalFilePath().toStdString();
    std::string receipts = target + "/receipts";
    mactools::InstallOptions options;
    CollectedLog log;
    // The package planned last: the plan points into it.
    std::unique_ptr<mactools::FlatPackage> package;

    mactools::InstallPlan plan(const QString& package_path)
    {
        package = std::make_unique<mactools::FlatPackage>(package_path.toStdString());
        const mactools::UniqueFd target_fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        mactools::TargetReceipts held(target_fd.get(), target, receipts);
        options.chosen_receipts_dir = receipts;
        mactools::InstallRequest request{options, package_path.toStdString(), target, {}, target_fd.get(), &held};
        return mactools::plan_install(*package, request, log);
    }

    QString path(const char* name) const { return scratch.filePath(QLatin1String(name)); }
};

QStringList folders_of(const mactools::InstallPlan& plan)
{
    QStringList folders;
    for (const mactools::Component* chosen : plan.components)
        folders << QString::fromStdString(chosen->folder);
    return folders;
}

} // namespace

class TestInstallPlan : public QObject {
    Q_OBJECT
private slots:
    void a_component_package_is_one_choice();
    void follows_the_outline_and_the_choice_changes();
    void a_reference_to_no_component_is_refused();
    void versions_and_receipts_settle_the_upgrade_action();
};

void TestInstallPlan::a_component_package_is_one_choice()
{
    Planning planning;
    write_package(planning.path("app.pkg"), component("com.example.app"));
    const mactools::InstallPlan plan = planning.plan(planning.path("app.pkg"));
    QVERIFY(!plan.has_distribution);
    QCOMPARE(plan.title, std::string());
    QCOMPARE(plan.components.size(), std::size_t(1));
    QCOMPARE(plan.selection.package_refs, std::vector<std::string>{"com.example.app"});
    QCOMPARE(planning.log.lines, QStringList{"Chosen for install: com.example.app"});
}

void TestInstallPlan::follows_the_outline_and_the_choice_changes()
{
    Planning planning;
    write_product(planning.path("product.pkg"),
                  {{"base.pkg", component("com.example.base")}, {"extra.pkg", component("com.example.extra")}},
                  distribution());
    const mactools::InstallPlan all = planning.plan(planning.path("product.pkg"));
    QVERIFY(all.has_distribution);
    QCOMPARE(all.title, std::string("Two Parts"));
    QCOMPARE(folders_of(all), (QStringList{"extra.pkg", "base.pkg"}));

    planning.options.choice_changes = {{"extra", "selected", false}};
    planning.log.lines.clear();
    const mactools::InstallPlan some = planning.plan(planning.path("product.pkg"));
    QCOMPARE(folders_of(some), QStringList{"base.pkg"});
    QCOMPARE(planning.log.lines, QStringList{"Chosen for install: com.example.base"});
}

void TestInstallPlan::a_reference_to_no_component_is_refused()
{
    Planning planning;
    write_product(planning.path("product.pkg"),
                  {{"base.pkg", component("com.example.base")}, {"extra.pkg", component("com.example.extra")}},
                  distribution("#missing.pkg"));
    try {
        planning.plan(planning.path("product.pkg"));
        QFAIL("a chosen reference that names no component was planned");
    } catch (const mactools::FormatError& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("the package \"com.example.extra\" is chosen for install, but its reference "
                                "\"#missing.pkg\" names no component of this product archive"));
    }
}

void TestInstallPlan::versions_and_receipts_settle_the_upgrade_action()
{
    Planning planning;
    // The Distribution states no version for base: its PackageInfo's 2.0 counts.
    write_product(planning.path("product.pkg"),
                  {{"base.pkg", component("com.example.base", "2.0")}, {"extra.pkg", component("com.example.extra")}},
                  distribution("#extra.pkg", "1.0"));
    mactools::Receipt base;
    base.identifier = "com.example.base";
    base.version = "1.5";
    mactools::write_receipt(planning.receipts, base, {});
    mactools::Receipt extra;
    extra.identifier = "com.example.extra";
    extra.version = "1.0";
    mactools::write_receipt(planning.receipts, extra, {});
    const mactools::InstallPlan plan = planning.plan(planning.path("product.pkg"));
    QCOMPARE(plan.selection.states.at("base").upgrade_action, std::string("upgrade"));
    QCOMPARE(plan.selection.states.at("extra").upgrade_action, std::string("installed"));
}

QTEST_GUILESS_MAIN(TestInstallPlan)
#include "tst_install_plan.moc"
