// "Build Package": the checks that run before a build is launched. A form that lacks a value is
// refused with a warning; when something already sits where the package will put the app, the
// user may have it removed (with administrator privileges), keep it, or cancel.

#include "bundle_path.h"
#include "removal_command.h"
#include "staging_directory.h"
#include "tools/command_error.h"
#include "tools/run_command.h"
#include "window/long_text.h"
#include "window/main_window.h"
#include "window/plain_message_box.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

#include <utility>

namespace {

// A failed removal quotes osascript's whole error output, which can be huge.
void show_error(QWidget* parent, const QString& text)
{
    show_plain_message(parent, QMessageBox::Warning, QStringLiteral("Error"), elide_middle(text, BOX_TEXT_LIMIT));
}

// The text of the first required field that is empty, or an empty text when all are filled.
// Nothing is trimmed: a value of spaces counts as given.
QString missing_field_warning(const QString& app_path, const QString& output_path, const QString& package_id,
                              const QString& version)
{
    const std::pair<const QString&, const char*> required[] = {
        {app_path, "Please select an application bundle"},
        {output_path, "Please specify output location"},
        {package_id, "Please specify package identifier"},
        {version, "Please specify version"},
    };
    for (const auto& [value, warning] : required) {
        if (value.isEmpty())
            return QString::fromLatin1(warning);
    }
    return QString();
}

QString existing_app_question(const QString& target_path)
{
    return QStringLiteral("An app already exists at ") + target_path
        + QStringLiteral("\n\nmacOS Installer may 'relocate' the app back to the source location instead of "
                         "installing it.\n\nWould you like to remove the existing app first?");
}

} // namespace

void MainWindow::build_package()
{
    const QString app_path = app_path_edit->text();
    const QString missing = missing_field_warning(app_path, output_path_edit->text(), package_id_edit->text(),
                                                  version_edit->text());
    if (!missing.isEmpty()) {
        show_error(this, missing);
        return;
    }

    // A path without a bundle name ("/", ".", "Foo.app/..") would make the target the install
    // location itself or its parent: never offer that for removal.
    const QString app_name = path_name(app_path);
    if (!is_bundle_name(app_name)) {
        show_error(this, QStringLiteral("The application path does not name an application bundle: ") + app_path);
        return;
    }

    const QString install_location = resolved_install_location();
    if (install_location.isEmpty()) {
        show_error(this, QStringLiteral("Please specify custom install location"));
        return;
    }
    // The build refuses such a location, so nothing may be removed for it beforehand.
    if (has_parent_reference(install_location)) {
        show_error(this, QStringLiteral("The install location must not contain \"..\": ") + install_location);
        return;
    }

    const QString target_path = join_install_target(install_location, app_name);
    if (!path_exists(target_path)) {
        launch_build(install_location, QString());
        return;
    }

    const auto answer = show_plain_message(this, QMessageBox::Question, QStringLiteral("App Already Exists"),
                                           existing_app_question(target_path),
                                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No) {
        launch_build(install_location, QString());
        return;
    }
    if (answer != QMessageBox::Yes) // Cancel, or the box closed with Escape
        return;

    CommandResult removal;
    try {
        removal = run_command(removal_command(target_path));
    } catch (const CommandError& error) {
        show_error(this, QStringLiteral("Failed to remove existing app: ") + error.description());
        return;
    }
    if (removal.exit_code != 0) {
        show_error(this, QStringLiteral("Failed to remove existing app: ") + removal.stderr);
        return;
    }
    launch_build(install_location, target_path);
}
