/*
 * Builds an installer package by staging a copy of the application, adding a postinstall script
 * and handing both to pkgbuild. build() does the work in order and reports each step through
 * `progress`; run() wraps it and turns whatever exception escapes into a failed `finished`.
 * Expected failures after staging travel as BuildStopped, which build() catches itself so that it
 * can remove the staging tree. Success is announced last, once that tree is gone.
 */
#include "package_builder_thread.h"

#include "bundle_path.h"
#include "package_size.h"
#include "postinstall_script.h"
#include "staging_directory.h"
#include "success_report.h"
#include "tools/command_error.h"
#include "tools/output_lines.h"
#include "tools/pkgutil_queries.h"
#include "tools/run_command.h"

#include <QDateTime>

#include <exception>

namespace {

constexpr int PAYLOAD_LINES_SHOWN = 20;

// Ends a build early: the message of `finished`, emitted before the staging tree is removed.
struct BuildStopped {
    QString message;
};

} // namespace

PackageBuilderThread::PackageBuilderThread(const QString& app_path, const QString& output_path,
                                           const QString& install_location, const QString& package_id,
                                           const QString& version, const std::optional<QString>& sign_identity)
    : app_path(app_path), output_path(output_path), install_location(install_location), package_id(package_id),
      version(version), sign_identity(sign_identity)
{
}

// Where the app ends up on the target machine, not in the staging tree: "/Applications" and
// "/work/Foo.app" give "/Applications/Foo.app". The postinstall script and the success report both
// use it, so they name the same path.
QString PackageBuilderThread::install_target() const
{
    return install_location + QLatin1Char('/') + path_name(app_path);
}

// No exception may leave this method, as nothing above it would turn one into a `finished` signal.
// CommandError is caught first so that its own description() supplies the message.
void PackageBuilderThread::run()
{
    try {
        build();
    } catch (const CommandError& error) {
        emit finished(false, QStringLiteral("Error: ") + error.description());
    } catch (const std::exception& error) {
        emit finished(false, QStringLiteral("Error: ") + QString::fromStdString(error.what()));
    } catch (...) {
        emit finished(false, QStringLiteral("Error: unexpected failure"));
    }
}

void PackageBuilderThread::build()
{
    emit progress(QStringLiteral("Starting package build..."));

    // Both checks come before the staging directory is created, so a refusal can simply return
    // with nothing to clean up.
    const QString app_name = path_name(app_path);
    if (!is_bundle_name(app_name)) {
        emit finished(false, QStringLiteral("Error: The application path \"%1\" does not name an application bundle")
                                 .arg(app_path));
        return;
    }
    // The location is appended to the staging root, so a ".." in it could lead the copy out of
    // that root.
    if (has_parent_reference(install_location)) {
        emit finished(false, QStringLiteral("Error: The install location \"%1\" must not contain \"..\"")
                                 .arg(install_location));
        return;
    }

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString temp_dir = create_staging_directory(staging_parent, stamp);
    emit progress(QStringLiteral("Created temporary directory: ") + temp_dir);

    // The staging directory is created before this block because the handler below needs its path
    // to remove it.
    try {
        // The root mirrors the target disk: for "/Applications" the app is copied to
        // "<temp_dir>/root/Applications/Foo.app".
        const QString root_dir = temp_dir + QStringLiteral("/root");
        const QString payload_dir = payload_directory(root_dir, install_location);
        const QString dest_app = payload_dir + QLatin1Char('/') + app_name;
        const QString scripts_dir = temp_dir + QStringLiteral("/scripts");
        create_directories(payload_dir);
        mirror_existing_directory_modes(root_dir, install_location);

        emit progress(QStringLiteral("Copying application to %1...").arg(install_location));
        emit progress(QStringLiteral("Using ditto to copy %1...").arg(app_name));
        // ditto copies the contents of a source directory into the destination, so the destination
        // has to carry the bundle name itself.
        const CommandResult copy = run_command({QStringLiteral("ditto"), app_path, dest_app});
        if (copy.exit_code != 0)
            throw BuildStopped{QStringLiteral("Failed to copy app: ") + copy.stderr};

        // The scripts sit beside the root, not inside it; otherwise they would be installed as
        // part of the payload.
        create_directory(scripts_dir);
        // The Installer runs this script by its fixed name, "postinstall", and it has to be
        // executable, hence mode 0755.
        write_text_file(scripts_dir + QStringLiteral("/postinstall"), postinstall_script(install_target()), 0755);

        emit progress(QStringLiteral("Building package with pkgbuild..."));
        // The install location is "/" because the root already holds the full path below it.
        // Passing "/Applications" here would install to "/Applications/Applications/Foo.app".
        QStringList command = {QStringLiteral("pkgbuild"),     QStringLiteral("--root"),    root_dir,
                               QStringLiteral("--identifier"), package_id,                  QStringLiteral("--version"),
                               version,                        QStringLiteral("--install-location"),
                               QStringLiteral("/"),            QStringLiteral("--scripts"), scripts_dir};
        // No identity and an empty identity both mean an unsigned package.
        if (sign_identity && !sign_identity->isEmpty()) {
            command << QStringLiteral("--sign") << *sign_identity;
            emit progress(QStringLiteral("Signing with identity: ") + *sign_identity);
        }
        // pkgbuild takes the output path as its positional argument, after the options.
        command << output_path;
        // The joined text is for the log only: the command runs from the list, so a path with
        // blanks looks split here but stays one argument.
        emit progress(QStringLiteral("Running: ") + command.join(QLatin1Char(' ')));

        const CommandResult build = run_command(command);
        if (build.exit_code != 0)
            throw BuildStopped{QStringLiteral("pkgbuild failed: ") + build.stderr + QLatin1Char('\n') + build.stdout};
        emit progress(QStringLiteral("Package built successfully!"));
        emit progress(QStringLiteral("stdout: ") + build.stdout);

        // A zero exit code alone does not count as success; the file must be there before its size
        // is read.
        if (!path_exists(output_path))
            throw BuildStopped{QStringLiteral("Package file was not created")};
        emit progress(QStringLiteral("Package size: %1 MB").arg(format_megabytes(file_size(output_path))));

        emit progress(QStringLiteral("Inspecting package contents..."));
        // The inspection only adds to the log: a non-zero exit code from either query drops its
        // lines and the build still succeeds.
        const CommandResult contents = run_command(pkgutil_query::payload_files(output_path));
        if (contents.exit_code == 0) {
            emit progress(QStringLiteral("Package contents:"));
            const QStringList lines = output_lines(contents.stdout);
            for (int i = 0; i < lines.size() && i < PAYLOAD_LINES_SHOWN; ++i)
                emit progress(QStringLiteral("  ") + lines.at(i));
        }
        const CommandResult info = run_command(pkgutil_query::pkg_info_plist(output_path));
        if (info.exit_code == 0)
            emit progress(QStringLiteral("Package info retrieved"));
    } catch (const BuildStopped& stop) {
        // The result is sent before the clean-up, and the clean-up ignores errors: an exception
        // from it would reach run() and emit a second `finished`.
        emit finished(false, stop.message);
        remove_tree(temp_dir, true);
        return;
    }
    // An unexpected error above leaves the staging tree in place for inspection; a failure to
    // remove it here makes the build fail although the package exists.
    remove_tree(temp_dir, false);
    emit progress(QStringLiteral("Cleaned up temporary files"));
    emit finished(true, success_report(output_path, install_target()));
}
