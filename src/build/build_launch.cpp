// The window's side of a build: starting the worker and receiving its end report.

#include "package_builder_thread.h"
#include "window/long_text.h"
#include "window/main_window.h"
#include "window/plain_message_box.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>

void MainWindow::launch_build(const QString& install_location, const QString& removed_target)
{
    log_text->clear();
    if (!removed_target.isEmpty())
        log(QStringLiteral("Removed existing app at ") + removed_target);
    progress_bar->setVisible(true);
    progress_bar->setRange(0, 0);
    build_btn->setEnabled(false);

    std::optional<QString> sign_identity;
    if (sign_checkbox->isChecked())
        sign_identity = sign_identity_edit->text();

    // The previous worker has reported, but it may still be removing its staging tree: keep it
    // until its thread has ended.
    retired_builders.erase(std::remove_if(retired_builders.begin(), retired_builders.end(),
                                          [](const auto& worker) { return worker->isFinished(); }),
                           retired_builders.end());
    if (builder_thread)
        retired_builders.push_back(std::move(builder_thread));

    builder_thread = std::make_unique<PackageBuilderThread>(app_path_edit->text(), output_path_edit->text(),
                                                            install_location, package_id_edit->text(),
                                                            version_edit->text(), sign_identity);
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
