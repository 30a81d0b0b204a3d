#include "app_constants.h"
#include "fake_tools.h"
#include "log_text.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "product_options_box.h"
#include "scoped_environment.h"
#include "window_geometry.h"
#include "window_probe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void form_defaults();
    void code_signing_needs_codesign();
    void product_fields_are_read_as_typed();
    void custom_location_field_follows_the_combo();
    void identity_field_follows_the_check_box();
    void save_dialog_completes_the_ending_data();
    void save_dialog_completes_the_ending();
    void cancelled_dialogs_change_nothing();
    void bundle_dialog_returns_the_bundle_folder();
    void bundle_dialog_opens_other_folders();
    void log_entries_data();
    void log_entries();
    void log_shows_markup_as_plain_text();
    void geometry_fits_the_available_area_data();
    void geometry_fits_the_available_area();
};

void TestMainWindow::form_defaults()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Cratemoor v1.0.0"));
    QCOMPARE(window.geometry(), QRect(100, 100, 900, 700));
    QVERIFY(!window.isVisible());

    auto* combo = widget_of<QComboBox>(&window, "install_combo");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    QCOMPARE(items,
             (QStringList{QStringLiteral("/Applications"), QStringLiteral("/usr/local"), QStringLiteral("/Library"),
                          QStringLiteral("Custom...")}));
    QCOMPARE(combo->currentText(), QStringLiteral("/Applications"));

    struct Field {
        const char* name;
        QString text;
        QString placeholder;
        bool enabled;
    };
    const Field fields[] = {
        {"app_path_edit", {}, QStringLiteral("Select .app bundle to package..."), true},
        {"custom_install_edit", {}, QStringLiteral("Enter custom path..."), true},
        {"package_id_edit", QStringLiteral("com.tallowmere.package"), QStringLiteral("com.yourcompany.appname"), true},
        {"version_edit", QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), true},
        {"sign_identity_edit", {}, QStringLiteral("Developer ID Installer: Your Name (XXXXXXXXXX)"), false},
        {"output_path_edit", {}, QStringLiteral("Select output .pkg file location..."), true},
    };
    for (const Field& field : fields) {
        auto* edit = widget_of<QLineEdit>(&window, field.name);
        QCOMPARE(edit->text(), field.text);
        QCOMPARE(edit->placeholderText(), field.placeholder);
        QCOMPARE(edit->isEnabled(), field.enabled);
    }
    QVERIFY(widget_of<QLineEdit>(&window, "custom_install_edit")->isHidden());
    QVERIFY(!widget_of<QCheckBox>(&window, "sign_checkbox")->isChecked());
    // "Always install at this location": off, right under the Install Location row.
    auto* always_here = widget_of<QCheckBox>(&window, "always_here_checkbox");
    QCOMPARE(always_here->text(), QStringLiteral("Always install at this location"));
    QVERIFY(!always_here->isChecked());
    auto* config = qobject_cast<QGroupBox*>(combo->parentWidget());
    QVERIFY(config);
    QCOMPARE(config->title(), QStringLiteral("Package Configuration"));
    auto* config_layout = config->layout();
    QCOMPARE(config_layout->itemAt(0)->layout()->indexOf(combo), 1);
    QCOMPARE(config_layout->itemAt(1)->widget(), always_here);
    QCOMPARE(widget_of<QCheckBox>(&window, "sign_checkbox")->text(), QStringLiteral("Sign package"));
    QVERIFY(widget_of<QProgressBar>(&window, "progress_bar")->isHidden());
    auto* log = widget_of<QTextEdit>(&window, "log_text");
    QVERIFY(log->isReadOnly());
    QVERIFY(log->toPlainText().isEmpty());
    QCOMPARE(log->maximumHeight(), 150);

    const QList<QPair<const char*, QString>> buttons = {
        {"build_btn", QStringLiteral("Build Package")},
        {"inspect_btn", QStringLiteral("Inspect Package")},
        {"log_btn", QStringLiteral("View Installation Log")},
        {"check_btn", QStringLiteral("Check Installed Packages")},
        {"notary_btn", QStringLiteral("Check Notarization Readiness")},
        {"list_identities_btn", QStringLiteral("List Identities")},
        {"browse_app_btn", QStringLiteral("Browse...")},
        {"browse_output_btn", QStringLiteral("Browse...")},
    };
    for (const auto& [name, text] : buttons) {
        auto* button = widget_of<QPushButton>(&window, name);
        QCOMPARE(button->text(), text);
        QVERIFY(button->isEnabled());
    }
    auto* build = widget_of<QPushButton>(&window, "build_btn");
    QCOMPARE(build->font().family(), QStringLiteral("Arial"));
    QCOMPARE(build->font().pointSize(), 12);
    QCOMPARE(build->font().weight(), QFont::Bold);
    QCOMPARE(build->minimumHeight(), 50);

    QStringList group_titles;
    for (auto* group : window.findChildren<QGroupBox*>())
        group_titles.append(group->title());
    QCOMPARE(group_titles,
             (QStringList{QStringLiteral("Application Selection"), QStringLiteral("Package Configuration"),
                          QStringLiteral("Distribution package (product archive)"), QStringLiteral("Code Signing"),
                          QStringLiteral("Output")}));
    QStringList labels;
    for (auto* label : window.findChildren<QLabel*>())
        labels.append(label->text());
    QCOMPARE(labels,
             (QStringList{APP_NAME, QStringLiteral("Install Location:"), QStringLiteral("Package Identifier:"),
                          QStringLiteral("Version:"), QStringLiteral("Scripts Folder:"), QStringLiteral("Title:"),
                          QStringLiteral("Welcome:"), QStringLiteral("Read Me:"), QStringLiteral("License:"),
                          QStringLiteral("Conclusion:"), QStringLiteral("Background:"),
                          QStringLiteral("Dark Background:"), QStringLiteral("Minimum macOS:"),
                          QStringLiteral("Architectures:"), QStringLiteral("Download URL:"),
                          QStringLiteral("Signing Identity:"), QStringLiteral("Build Log:")}));
    // The new choices start off: a build makes the same component package as without them.
    auto* product = widget_of<QGroupBox>(&window, "product_box");
    QVERIFY(product->isCheckable());
    QVERIFY(!product->isChecked());
    QVERIFY(widget_of<QWidget>(&window, "product_fields")->isHidden());
    QVERIFY(widget_of<QCheckBox>(&window, "timestamp_checkbox")->isChecked());
    QCOMPARE(widget_of<QLineEdit>(&window, "scripts_folder_edit")->text(), QString());
    // Each new field says what it is for, in the field and in its tool tip.
    for (const char* name : {"scripts_folder_edit", "product_title_edit", "welcome_edit", "readme_edit", "license_edit",
                             "conclusion_edit", "background_light_edit", "background_dark_edit", "minimum_macos_edit",
                             "architectures_edit", "download_url_edit"}) {
        auto* edit = widget_of<QLineEdit>(&window, name);
        QVERIFY2(!edit->placeholderText().isEmpty() && !edit->toolTip().isEmpty(), name);
        QCOMPARE(edit->text(), QString());
    }
    QVERIFY(!widget_of<QCheckBox>(&window, "timestamp_checkbox")->toolTip().isEmpty());
    QVERIFY(!product->toolTip().isEmpty());
}

// The distribution package's fields as the build takes them: nothing unless the group is checked;
// the architectures split at commas and blanks, the version and URL trimmed, paths as typed.
void TestMainWindow::product_fields_are_read_as_typed()
{
    MainWindow window;
    auto* box = widget_of<ProductOptionsBox>(&window, "product_box");
    widget_of<QLineEdit>(&window, "product_title_edit")->setText(QStringLiteral(" My App "));
    widget_of<QLineEdit>(&window, "license_edit")->setText(QStringLiteral(" /p/License.rtf"));
    widget_of<QLineEdit>(&window, "minimum_macos_edit")->setText(QStringLiteral(" 12.0 "));
    widget_of<QLineEdit>(&window, "architectures_edit")->setText(QStringLiteral("arm64,x86_64  , arm64e"));
    widget_of<QLineEdit>(&window, "download_url_edit")->setText(QStringLiteral(" https://h/App.pkg "));
    QVERIFY(!box->options());

    box->setChecked(true);
    const std::optional<ProductOptions> options = box->options();
    QVERIFY(options);
    QCOMPARE(options->title, QStringLiteral(" My App "));
    QCOMPARE(options->license, QStringLiteral(" /p/License.rtf"));
    QCOMPARE(options->welcome, QString());
    QCOMPARE(options->minimum_macos, QStringLiteral("12.0"));
    QCOMPARE(options->architectures,
             (QStringList{QStringLiteral("arm64"), QStringLiteral("x86_64"), QStringLiteral("arm64e")}));
    QCOMPARE(options->download_url, QStringLiteral("https://h/App.pkg"));
}

// "Sign the app's code" is offered only where codesign can be run, and says why when it cannot.
void TestMainWindow::code_signing_needs_codesign()
{
    for (const bool present : {false, true}) {
        FakeTools tools(FakeTools::Path::Only);
        if (present)
            tools.add(QStringLiteral("codesign"), {});
        MainWindow window;
        auto* box = widget_of<QCheckBox>(&window, "code_sign_checkbox");
        auto* identity = widget_of<QLineEdit>(&window, "code_sign_identity_edit");
        QCOMPARE(box->isEnabled(), present);
        QCOMPARE(box->text().contains(QLatin1String("no codesign tool found")), !present);
        QVERIFY(!box->toolTip().isEmpty());
        QVERIFY(!identity->isEnabled());
        QCOMPARE(identity->placeholderText(), QStringLiteral("Developer ID Application: Your Name (XXXXXXXXXX)"));
        if (present) {
            box->setChecked(true);
            QVERIFY(identity->isEnabled());
        }
    }
}

void TestMainWindow::custom_location_field_follows_the_combo()
{
    MainWindow window;
    auto* combo = widget_of<QComboBox>(&window, "install_combo");
    auto* custom = widget_of<QLineEdit>(&window, "custom_install_edit");
    combo->setCurrentText(QStringLiteral("Custom..."));
    QVERIFY(!custom->isHidden());
    custom->setText(QStringLiteral("/opt/apps"));
    combo->setCurrentText(QStringLiteral("/Library"));
    QVERIFY(custom->isHidden());
    QCOMPARE(custom->text(), QStringLiteral("/opt/apps"));
    combo->setCurrentText(QStringLiteral("Custom..."));
    QVERIFY(!custom->isHidden());
    QCOMPARE(custom->text(), QStringLiteral("/opt/apps"));
}

void TestMainWindow::identity_field_follows_the_check_box()
{
    MainWindow window;
    auto* check = widget_of<QCheckBox>(&window, "sign_checkbox");
    auto* identity = widget_of<QLineEdit>(&window, "sign_identity_edit");
    check->setChecked(true);
    QVERIFY(identity->isEnabled());
    identity->setText(QStringLiteral("Developer ID Installer: X"));
    check->setChecked(false);
    QVERIFY(!identity->isEnabled());
    QCOMPARE(identity->text(), QStringLiteral("Developer ID Installer: X"));
}

void TestMainWindow::save_dialog_completes_the_ending_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("field");
    QTest::newRow("no ending") << "/out/My Package"
                               << "/out/My Package.pkg";
    QTest::newRow("ending kept") << "/out/My.pkg"
                                 << "/out/My.pkg";
    QTest::newRow("upper-case ending") << "/out/My.PKG"
                                       << "/out/My.PKG.pkg";
}

void TestMainWindow::save_dialog_completes_the_ending()
{
    QFETCH(QString, chosen);
    QFETCH(QString, field);
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("Desktop"))));
    ScopedEnvironment environment;
    environment.set("HOME", home.path());
    MainWindow window;
    ModalAnswerer answerer;
    answerer.choose_file(chosen);
    QTest::mouseClick(widget_of<QPushButton>(&window, "browse_output_btn"), Qt::LeftButton);
    QCOMPARE(widget_of<QLineEdit>(&window, "output_path_edit")->text(), field);

    QCOMPARE(answerer.seen().size(), 1);
    const ModalAnswerer::Seen& dialog = answerer.seen().first();
    QCOMPARE(dialog.kind, QStringLiteral("QFileDialog"));
    QCOMPARE(dialog.title, QStringLiteral("Save Package As"));
    QVERIFY(dialog.accept_save);
    QCOMPARE(dialog.parent, &window);
    QCOMPARE(dialog.name_filters, QStringList{QStringLiteral("Package Files (*.pkg)")});
    QCOMPARE(dialog.selected_file, home.filePath(QStringLiteral("Desktop/package.pkg")));
}

void TestMainWindow::cancelled_dialogs_change_nothing()
{
    MainWindow window;
    auto* app = widget_of<QLineEdit>(&window, "app_path_edit");
    auto* output = widget_of<QLineEdit>(&window, "output_path_edit");
    app->setText(QStringLiteral("/keep/Me.app"));
    output->setText(QStringLiteral("/keep/me.pkg"));
    ModalAnswerer answerer;
    answerer.cancel_file_dialog();
    answerer.cancel_file_dialog();
    QTest::mouseClick(widget_of<QPushButton>(&window, "browse_app_btn"), Qt::LeftButton);
    QTest::mouseClick(widget_of<QPushButton>(&window, "browse_output_btn"), Qt::LeftButton);
    QCOMPARE(answerer.seen().size(), 2);
    QCOMPARE(app->text(), QStringLiteral("/keep/Me.app"));
    QCOMPARE(output->text(), QStringLiteral("/keep/me.pkg"));
}

void TestMainWindow::bundle_dialog_returns_the_bundle_folder()
{
    QTemporaryDir home;
    const QString bundle = home.filePath(QStringLiteral("Applications/My Tool.app"));
    QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    ScopedEnvironment environment;
    environment.set("HOME", home.path());

    MainWindow window;
    ModalAnswerer answerer;
    answerer.accept_file(bundle); // as a user selecting the folder and pressing Open
    QTest::mouseClick(widget_of<QPushButton>(&window, "browse_app_btn"), Qt::LeftButton);

    QCOMPARE(answerer.unexpected(), 0);
    QCOMPARE(widget_of<QLineEdit>(&window, "app_path_edit")->text(), bundle);
    const ModalAnswerer::Seen& dialog = answerer.seen().first();
    QCOMPARE(dialog.title, QStringLiteral("Select Application Bundle"));
    QCOMPARE(dialog.directory, home.filePath(QStringLiteral("Applications")));
    QCOMPARE(dialog.name_filters, QStringList{QStringLiteral("Applications (*.app)")});
    QVERIFY(!dialog.accept_save);
    QCOMPARE(dialog.parent, &window);
}

void TestMainWindow::bundle_dialog_opens_other_folders()
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("Applications/Utilities"));
    QVERIFY(QDir().mkpath(folder));
    ScopedEnvironment environment;
    environment.set("HOME", home.path());

    MainWindow window;
    ModalAnswerer answerer;
    answerer.accept_file(folder); // not a bundle: the dialog walks into it and stays open
    QTest::mouseClick(widget_of<QPushButton>(&window, "browse_app_btn"), Qt::LeftButton);

    QCOMPARE(answerer.unexpected(), 1); // the answerer had to cancel the still open dialog
    QVERIFY(widget_of<QLineEdit>(&window, "app_path_edit")->text().isEmpty());
}

void TestMainWindow::log_entries_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("paragraphs"); // "*" stands for the time stamp
    QTest::newRow("plain") << "Starting package build..." << QStringList{QStringLiteral("* Starting package build...")};
    QTest::newRow("empty") << "" << QStringList{QStringLiteral("* ")};
    QTest::newRow("three lines") << "one\ntwo\nthree"
                                 << QStringList{QStringLiteral("* one"), QStringLiteral("two"),
                                                QStringLiteral("three")};
    QTest::newRow("leading break") << "\n=== Package Info ==="
                                   << QStringList{QStringLiteral("* "), QStringLiteral("=== Package Info ===")};
    QTest::newRow("trailing break") << "done\n" << QStringList{QStringLiteral("* done"), QString()};
    QTest::newRow("blanks kept") << "  indented  " << QStringList{QStringLiteral("*   indented  ")};
}

void TestMainWindow::log_entries()
{
    QFETCH(QString, message);
    QFETCH(QStringList, paragraphs);
    MainWindow window;
    window.log(message);
    auto* log = widget_of<QTextEdit>(&window, "log_text");
    QCOMPARE(log->document()->blockCount(), paragraphs.size());

    static const QRegularExpression stamp(QStringLiteral("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\]"));
    const QStringList shown = log->toPlainText().split(QLatin1Char('\n'));
    const QRegularExpressionMatch match = stamp.match(shown.first());
    QVERIFY2(match.hasMatch(), qPrintable(shown.first()));
    QVERIFY(match.captured(1).toInt() < 24 && match.captured(2).toInt() < 60 && match.captured(3).toInt() < 60);
    QStringList expected = paragraphs;
    expected.first().replace(0, 1, match.captured(0));
    QCOMPARE(shown, expected);

    window.log(QStringLiteral("next"));
    QCOMPARE(::log_entries(log->toPlainText()), (QStringList{message, QStringLiteral("next")}));
}

void TestMainWindow::log_shows_markup_as_plain_text()
{
    MainWindow window;
    const QString markup = QStringLiteral("Using ditto to copy <b>Tools</b>.app & <i>more</i> &amp; <br> stuff...");
    window.log(markup);
    window.log(QStringLiteral("<html><body><h1>x</h1></body></html>"));
    auto* log = widget_of<QTextEdit>(&window, "log_text");
    QCOMPARE(::log_entries(log->toPlainText()),
             (QStringList{markup, QStringLiteral("<html><body><h1>x</h1></body></html>")}));
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().font().bold());
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"

// 900 x 700 at (100, 100) wherever the screen's available area holds it with the title bar and
// frame; on a less tall area the window moves up, then gets shorter, never wider or narrower.
void TestMainWindow::geometry_fits_the_available_area_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("1920 x 1080") << QRect(0, 0, 1920, 1080) << QRect(100, 100, 900, 700);
    QTest::newRow("1280 x 800") << QRect(0, 0, 1280, 800) << QRect(100, 92, 900, 700);
    QTest::newRow("1366 x 768") << QRect(0, 0, 1366, 768) << QRect(100, 60, 900, 700);
    QTest::newRow("1366 x 768 under a 24-pixel panel") << QRect(0, 24, 1366, 744) << QRect(100, 60, 900, 700);
    QTest::newRow("1024 x 600") << QRect(0, 0, 1024, 600) << QRect(100, 32, 900, 560);
    QTest::newRow("a second screen below") << QRect(0, 1080, 1920, 1080) << QRect(100, 1112, 900, 700);
}

void TestMainWindow::geometry_fits_the_available_area()
{
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(fit_to_available(QRect(100, 100, 900, 700), available), expected);
}
