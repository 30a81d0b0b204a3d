// The window's side of a build: reading the form, the pre-flight's boxes, starting the worker and
// receiving its end report.

#include "build_preflight.h"
#include "long_text.h"
#include "main_window.h"
#include "package_builder_thread.h"
#include "plain_message_box.h"
#include "product_options_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>

namespace {

// A failed removal quotes osascript's whole error output, which can be huge.
void show_error(QWidget* parent, const QString& text)
{
    show_plain_message(parent, QMessageBox::Warning, QStringLiteral("Error"), elide_middle(text, BOX_TEXT_LIMIT));
}

QString existing_app_question(const QString& target_path)
{
    return QStringLiteral("An app already exists at ") + target_path
        + QStringLiteral("\n\nmacOS Installer may 'relocate' the app back to the source location instead of "
                         "installing it.\n\nWould you like to remove the existing app first?");
}

} // namespace

BuildRequest MainWindow::read_build_form() const
{
    const QString chosen = install_combo->currentText();
    BuildRequest request;
    request.app_path = app_path_edit->text();
    request.output_path = output_path_edit->text();
    request.install_location
        = InstallLocation(chosen == QLatin1String("Custom...") ? custom_install_edit->text() : chosen);
    request.package_id = package_id_edit->text();
    request.version = version_edit->text();
    if (sign_checkbox->isChecked())
        request.sign_identity = sign_identity_edit->text();
    request.always_install_here = always_here_checkbox->isChecked();
    request.scripts_folder = scripts_folder_edit->text();
    request.timestamp = timestamp_checkbox->isChecked();
    request.product = product_box->options();
    if (code_sign_checkbox->isEnabled() && code_sign_checkbox->isChecked())
        request.code_sign_identity = code_sign_identity_edit->text();
    return request;
}

void MainWindow::build_package()
{
    const BuildRequest request = read_build_form();
    const PreflightVerdict verdict = check_build_request(request);
    switch (verdict.step) {
    case PreflightVerdict::Step::Refuse: show_error(this, verdict.text); return;
    case PreflightVerdict::Step::Launch: launch_build(request, QString()); return;
    case PreflightVerdict::Step::AskToRemove: break;
    }

    const QString& target_path = verdict.text;
    const auto answer = show_plain_message(this, QMessageBox::Question, QStringLiteral("App Already Exists"),
                                           existing_app_question(target_path),
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No) {
        launch_build(request, QString());
        return;
    }
    if (answer != QMessageBox::Yes) // Cancel, or the box closed with Escape
        return;
    if (const auto failure = remove_existing_app(target_path)) {
        show_error(this, *failure);
        return;
    }
    launch_build(request, target_path);
}

void MainWindow::launch_build(const BuildRequest& request, const QString& removed_target)
{
    log_text->clear();
    if (!removed_target.isEmpty())
        log(QStringLiteral("Removed existing app at ") + removed_target);
    progress_bar->setVisible(true);
    progress_bar->setRange(0, 0);
    build_btn->setEnabled(false);

    // The previous worker has reported, but it may still be removing its staging tree: keep it
    // until its thread has ended.
    retired_builders.erase(std::remove_if(retired_builders.begin(), retired_builders.end(),
                                          [](const auto& worker) { return worker->isFinished(); }),
                           retired_builders.end());
    if (builder_thread)
        retired_builders.push_back(std::move(builder_thread));

    builder_thread = std::make_unique<PackageBuilderThread>(request);
    connect(builder_thread.get(), &PackageBuilderThread::progress, this, &MainWindow::log, Qt::QueuedConnection);
    connect(builder_thread.get(), &PackageBuilderThread::finished, this, &MainWindow::on_build_finished,
            Qt::QueuedConnection);
    builder_thread->start();
}

void MainWindow::on_build_finished(bool success, const QString& message)
{
    progress_bar->setVisible(false);
    build_btn->setEnabled(true);
    log(message);
    const QString shown = elide_middle(message, BOX_TEXT_LIMIT);
    if (success)
        show_plain_message(this, QMessageBox::Information, QStringLiteral("Success"), shown);
    else
        show_plain_message(this, QMessageBox::Critical, QStringLiteral("Error"), shown);
}
