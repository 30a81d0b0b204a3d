#include "main_window.h"

#include "app_constants.h"
#include "bundle_dialog.h"
#include "bundle_drop_handler.h"
#include "long_text.h"
#include "notarization_check_thread.h"
#include "package_builder_thread.h"
#include "path_field.h"
#include "plain_text_append.h"
#include "product_options_box.h"
#include "run_command.h"
#include "window_geometry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <QTime>
#include <QVBoxLayout>

#include <utility>

namespace {

// The form inside the scroll area: never squeezed below its natural size, so that on a short
// window it scrolls with every widget (the build log too) at the size it has on a tall one.
class ScrolledForm : public QWidget {
public:
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QString home_path(const QString& rest)
{
    return QDir::homePath() + rest;
}

template <typename Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

MainWindow::MainWindow()
{
    init_ui();
    apply_dark_theme();
}

MainWindow::~MainWindow()
{
    // A build may still run when the window goes: let it finish its work (the package is written
    // and the staging tree removed) rather than destroy a running thread. Its queued reports die
    // with this object and are never delivered.
    if (builder_thread)
        builder_thread->wait();
    for (auto& worker : retired_builders)
        worker->wait();
    // A notarization check only reads; it is waited for all the same.
    if (notary_thread)
        notary_thread->wait();
}

void MainWindow::init_ui()
{
    setWindowTitle(QStringLiteral("%1 v%2").arg(APP_NAME, VERSION));
    // 900 x 700, unless the screen's available area is less tall: the form's content is taller
    // than 700 pixels and scrolls, so the bottom buttons stay reachable on a small screen.
    setGeometry(fit_to_available(QRect(100, 100, 900, 700), screen()->availableGeometry()));

    auto* scroll_area = named(new QScrollArea(this), "content_scroll_area");
    scroll_area->setWidgetResizable(true);
    scroll_area->setFrameShape(QFrame::NoFrame);
    setCentralWidget(scroll_area);
    auto* central = named(new ScrolledForm, "form_widget");
    auto* layout = new QVBoxLayout(central);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* title = new QLabel(APP_NAME);
    title->setFont(QFont(QStringLiteral("Courier"), 24, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // Application selection
    auto* app_group = new QGroupBox(QStringLiteral("Application Selection"));
    auto* app_group_layout = new QVBoxLayout(app_group);
    auto* app_row = new QHBoxLayout;
    app_path_edit = named(new QLineEdit, "app_path_edit");
    app_path_edit->setPlaceholderText(QStringLiteral("Select .app bundle to package..."));
    auto* browse_app_btn = named(new QPushButton(QStringLiteral("Browse...")), "browse_app_btn");
    connect(browse_app_btn, &QPushButton::clicked, this, &MainWindow::browse_app);
    app_row->addWidget(app_path_edit);
    app_row->addWidget(browse_app_btn);
    app_group_layout->addLayout(app_row);
    layout->addWidget(app_group);

    // Package configuration
    auto* config_group = new QGroupBox(QStringLiteral("Package Configuration"));
    auto* config_layout = new QVBoxLayout(config_group);

    auto* location_row = new QHBoxLayout;
    location_row->addWidget(new QLabel(QStringLiteral("Install Location:")));
    install_combo = named(new QComboBox, "install_combo");
    install_combo->addItems({QStringLiteral("/Applications"), QStringLiteral("/usr/local"), QStringLiteral("/Library"),
                             QStringLiteral("Custom...")});
    connect(install_combo, &QComboBox::currentTextChanged, this, &MainWindow::on_install_location_changed);
    location_row->addWidget(install_combo);
    custom_install_edit = named(new QLineEdit, "custom_install_edit");
    custom_install_edit->setPlaceholderText(QStringLiteral("Enter custom path..."));
    custom_install_edit->setVisible(false);
    location_row->addWidget(custom_install_edit);
    config_layout->addLayout(location_row);
    // Off: the package lets the Installer upgrade a copy of the app installed elsewhere.
    always_here_checkbox
        = named(new QCheckBox(QStringLiteral("Always install at this location")), "always_here_checkbox");
    config_layout->addWidget(always_here_checkbox);

    auto* id_row = new QHBoxLayout;
    id_row->addWidget(new QLabel(QStringLiteral("Package Identifier:")));
    package_id_edit = named(new QLineEdit, "package_id_edit");
    package_id_edit->setPlaceholderText(QStringLiteral("com.yourcompany.appname"));
    package_id_edit->setText(QStringLiteral("com.tallowmere.package"));
    id_row->addWidget(package_id_edit);
    config_layout->addLayout(id_row);

    auto* version_row = new QHBoxLayout;
    version_row->addWidget(new QLabel(QStringLiteral("Version:")));
    version_edit = named(new QLineEdit, "version_edit");
    version_edit->setPlaceholderText(QStringLiteral("1.0.0"));
    version_edit->setText(QStringLiteral("1.0.0"));
    version_row->addWidget(version_edit);
    config_layout->addLayout(version_row);

    auto* scripts_row = new QHBoxLayout;
    scripts_row->addWidget(new QLabel(QStringLiteral("Scripts Folder:")));
    scripts_folder_edit = add_path_field(
        this, scripts_row, "scripts_folder_edit", QStringLiteral("Your own preinstall/postinstall scripts (optional)"),
        QStringLiteral("A folder of install scripts: its preinstall runs as given, its postinstall after the "
                       "generated one, each with the Installer's arguments."),
        QString(), true);
    config_layout->addLayout(scripts_row);
    layout->addWidget(config_group);

    // The product archive wrapped round the package: by the package settings, opt-in.
    product_box = new ProductOptionsBox;
    layout->addWidget(product_box);

    // Code signing
    auto* sign_group = new QGroupBox(QStringLiteral("Code Signing"));
    auto* sign_layout = new QVBoxLayout(sign_group);
    sign_checkbox = named(new QCheckBox(QStringLiteral("Sign package")), "sign_checkbox");
    connect(sign_checkbox, &QCheckBox::toggled, this, &MainWindow::on_sign_toggled);
    sign_layout->addWidget(sign_checkbox);
    auto* identity_row = new QHBoxLayout;
    identity_row->addWidget(new QLabel(QStringLiteral("Signing Identity:")));
    sign_identity_edit = named(new QLineEdit, "sign_identity_edit");
    sign_identity_edit->setPlaceholderText(QStringLiteral("Developer ID Installer: Your Name (XXXXXXXXXX)"));
    sign_identity_edit->setEnabled(false);
    identity_row->addWidget(sign_identity_edit);
    auto* identities_btn = named(new QPushButton(QStringLiteral("List Identities")), "list_identities_btn");
    connect(identities_btn, &QPushButton::clicked, this, &MainWindow::list_signing_identities);
    identity_row->addWidget(identities_btn);
    sign_layout->addLayout(identity_row);
    timestamp_checkbox = named(new QCheckBox(QStringLiteral("Secure timestamp")), "timestamp_checkbox");
    timestamp_checkbox->setChecked(true);
    timestamp_checkbox->setToolTip(
        QStringLiteral("Checked, the signature of a Developer ID identity carries a secure timestamp, as on a Mac "
                       "(notarization needs it; the timestamp authority must be reachable). Unchecked: "
                       "--timestamp=none."));
    sign_layout->addWidget(timestamp_checkbox);
    add_code_signing_row(sign_layout);
    layout->addWidget(sign_group);

    // Output
    auto* output_group = new QGroupBox(QStringLiteral("Output"));
    auto* output_layout = new QVBoxLayout(output_group);
    auto* output_row = new QHBoxLayout;
    output_path_edit = named(new QLineEdit, "output_path_edit");
    output_path_edit->setPlaceholderText(QStringLiteral("Select output .pkg file location..."));
    auto* browse_output_btn = named(new QPushButton(QStringLiteral("Browse...")), "browse_output_btn");
    connect(browse_output_btn, &QPushButton::clicked, this, &MainWindow::browse_output);
    output_row->addWidget(output_path_edit);
    output_row->addWidget(browse_output_btn);
    output_layout->addLayout(output_row);
    layout->addWidget(output_group);

    progress_bar = named(new QProgressBar, "progress_bar");
    progress_bar->setVisible(false);
    layout->addWidget(progress_bar);

    layout->addWidget(new QLabel(QStringLiteral("Build Log:")));
    log_text = named(new QTextEdit, "log_text");
    log_text->setReadOnly(true);
    log_text->setMaximumHeight(150);
    layout->addWidget(log_text);

    build_btn = named(new QPushButton(QStringLiteral("Build Package")), "build_btn");
    build_btn->setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
    build_btn->setMinimumHeight(50);
    connect(build_btn, &QPushButton::clicked, this, &MainWindow::build_package);
    layout->addWidget(build_btn);

    inspect_btn = named(new QPushButton(QStringLiteral("Inspect Package")), "inspect_btn");
    connect(inspect_btn, &QPushButton::clicked, this, &MainWindow::inspect_package);
    layout->addWidget(inspect_btn);

    log_btn = named(new QPushButton(QStringLiteral("View Installation Log")), "log_btn");
    connect(log_btn, &QPushButton::clicked, this, &MainWindow::view_install_log);
    layout->addWidget(log_btn);

    check_btn = named(new QPushButton(QStringLiteral("Check Installed Packages")), "check_btn");
    connect(check_btn, &QPushButton::clicked, this, &MainWindow::check_installed_packages);
    layout->addWidget(check_btn);

    notary_btn = named(new QPushButton(QStringLiteral("Check Notarization Readiness")), "notary_btn");
    connect(notary_btn, &QPushButton::clicked, this, &MainWindow::check_notarization_readiness);
    layout->addWidget(notary_btn);

    scroll_area->setWidget(central);
    new BundleDropHandler(this, app_path_edit, output_path_edit);
}

void MainWindow::add_code_signing_row(QVBoxLayout* sign_layout)
{
    auto* row = new QHBoxLayout;
    code_sign_checkbox = named(new QCheckBox(QStringLiteral("Sign the app's code")), "code_sign_checkbox");
    code_sign_identity_edit = named(new QLineEdit, "code_sign_identity_edit");
    code_sign_identity_edit->setPlaceholderText(QStringLiteral("Developer ID Application: Your Name (XXXXXXXXXX)"));
    code_sign_identity_edit->setToolTip(
        QStringLiteral("Signs a copy of the app, nested code first, with the hardened runtime before it is packaged; "
                       "your bundle is left as it is. Notarization needs it."));
    code_sign_identity_edit->setEnabled(false);
    connect(code_sign_checkbox, &QCheckBox::toggled, code_sign_identity_edit, &QLineEdit::setEnabled);
    // Looked for once, as every command finds its program: on PATH, then beside the program.
    if (tool_found(QStringLiteral("codesign"))) {
        code_sign_checkbox->setToolTip(code_sign_identity_edit->toolTip());
    } else {
        code_sign_checkbox->setEnabled(false);
        code_sign_checkbox->setText(QStringLiteral("Sign the app's code (unavailable: no codesign tool found)"));
        code_sign_checkbox->setToolTip(QStringLiteral("No codesign was found on PATH or among the program's own "
                                                      "macOS tools, so the app's code cannot be signed here."));
    }
    row->addWidget(code_sign_checkbox);
    row->addWidget(code_sign_identity_edit);
    sign_layout->addLayout(row);
}

void MainWindow::on_install_location_changed(const QString& text)
{
    custom_install_edit->setVisible(text == QLatin1String("Custom..."));
}

void MainWindow::on_sign_toggled(bool checked)
{
    sign_identity_edit->setEnabled(checked);
}

void MainWindow::browse_app()
{
    const QString path
        = choose_application_bundle(this, QStringLiteral("Select Application Bundle"),
                                    home_path(QStringLiteral("/Applications")), QStringLiteral("Applications (*.app)"));
    if (!path.isEmpty())
        app_path_edit->setText(path);
}

void MainWindow::browse_output()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Package As"),
                                                home_path(QStringLiteral("/Desktop/package.pkg")),
                                                QStringLiteral("Package Files (*.pkg)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".pkg")))
        path += QLatin1String(".pkg");
    output_path_edit->setText(path);
}

void MainWindow::set_first_log_notice(const QString& notice)
{
    first_log_notice = notice;
}

void MainWindow::log(const QString& message)
{
    if (!first_log_notice.isEmpty())
        log(std::exchange(first_log_notice, QString()));
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    append_plain_paragraph(log_text, QStringLiteral("[%1] %2").arg(time, elide_middle(message, LOG_ENTRY_LIMIT)));
}
