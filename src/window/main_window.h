#pragma once

#include "build_request.h"

#include <QMainWindow>

#include <memory>
#include <vector>

class NotarizationCheckThread;
class PackageBuilderThread;
class ProductOptionsBox;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// The program's only window: the build form, the action buttons, the busy bar and the build log.
// The slots read the form and call down into the packaging and diagnostics layers, which know
// nothing of widgets.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // Appends "[HH:MM:SS] message" to the build log as plain text; each line break in the
    // message starts a new paragraph, and only the first paragraph carries the time stamp.
    void log(const QString& message);

    // A note that goes into the log once, as the entry before the next one logged (the first
    // entry of the session's first report), whichever action writes it.
    void set_first_log_notice(const QString& notice);

private:
    void init_ui();
    void apply_dark_theme();
    // The "Sign the app's code" choice, disabled with its reason where no codesign is found.
    void add_code_signing_row(QVBoxLayout* sign_layout);

private slots:
    void on_install_location_changed(const QString& text);
    void on_sign_toggled(bool checked);
    void browse_app();
    void browse_output();
    void list_signing_identities();
    void build_package();
    void on_build_finished(bool success, const QString& message);
    void inspect_package();
    void view_install_log();
    void check_installed_packages();
    void check_notarization_readiness();
    void on_notarization_check_finished(bool checked, int problems, const QString& message);

private:
    // The build's settings as the form holds them now; the only place the form is read for a build.
    BuildRequest read_build_form() const;
    void launch_build(const BuildRequest& request, const QString& removed_target);

    // The worker of the last build, kept until the next launch replaces it.
    std::unique_ptr<PackageBuilderThread> builder_thread;
    // Replaced workers whose threads may still be cleaning up; dropped once they have ended.
    std::vector<std::unique_ptr<PackageBuilderThread>> retired_builders;

    // The notarization pre-check running or last run; one at a time (its button is disabled
    // meanwhile), waited for before the window goes.
    std::unique_ptr<NotarizationCheckThread> notary_thread;

    QString first_log_notice; // logged before the next entry, then cleared

    QLineEdit* app_path_edit = nullptr;
    QComboBox* install_combo = nullptr;
    QLineEdit* custom_install_edit = nullptr;
    QCheckBox* always_here_checkbox = nullptr;
    QLineEdit* package_id_edit = nullptr;
    QLineEdit* version_edit = nullptr;
    QLineEdit* scripts_folder_edit = nullptr;
    ProductOptionsBox* product_box = nullptr;
    QCheckBox* timestamp_checkbox = nullptr;
    QCheckBox* code_sign_checkbox = nullptr;
    QLineEdit* code_sign_identity_edit = nullptr;
    QCheckBox* sign_checkbox = nullptr;
    QLineEdit* sign_identity_edit = nullptr;
    QLineEdit* output_path_edit = nullptr;
    QProgressBar* progress_bar = nullptr;
    QTextEdit* log_text = nullptr;
    QPushButton* build_btn = nullptr;
    QPushButton* inspect_btn = nullptr;
    QPushButton* log_btn = nullptr;
    QPushButton* check_btn = nullptr;
    QPushButton* notary_btn = nullptr;

    friend class MainWindowProbe; // tests reach the widgets through it
};
