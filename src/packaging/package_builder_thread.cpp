#include "package_builder_thread.h"

#include "build_commands.h"
#include "build_stopped.h"
#include "bundle_path.h"
#include "code_signing.h"
#include "command_error.h"
#include "output_lines.h"
#include "package_size.h"
#include "payload_check.h"
#include "pkgutil_queries.h"
#include "postinstall_script.h"
#include "relocation_off_plist.h"
#include "run_command.h"
#include "staging_directory.h"
#include "success_report.h"

#include <QDateTime>
#include <QFileInfo>

#include <exception>
#include <future>
#include <utility>

namespace {

constexpr int PAYLOAD_LINES_SHOWN = 20;

// The component's file name inside a product archive: the bundle's name with ".pkg", every
// character but letters, digits, ".", "_" and "-" made a "-", since the Distribution names it
// in a reference that tools read as a URL.
QString component_file_name(const QString& app_name)
{
    QString name = QFileInfo(app_name).completeBaseName();
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('.') && c != QLatin1Char('_')
            && c != QLatin1Char('-'))
            c = QLatin1Char('-');
    return (name.isEmpty() ? QStringLiteral("component") : name) + QStringLiteral(".pkg");
}

} // namespace

PackageBuilderThread::PackageBuilderThread(BuildRequest request) : request(std::move(request))
{
}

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

QString PackageBuilderThread::write_pinned_component_plist(const QString& temp_dir, const QString& root_dir)
{
    const QString plist = temp_dir + QStringLiteral("/component.plist");
    const CommandResult analyze = run_command(analyze_arguments(root_dir, plist));
    if (analyze.exit_code != 0)
        throw BuildStopped{QStringLiteral("pkgbuild --analyze failed: ") + analyze.stderr + QLatin1Char('\n')
                           + analyze.stdout};
    int bundles = 0;
    try {
        bundles = turn_off_relocation_in_file(plist);
    } catch (const ComponentPlistError& error) {
        throw BuildStopped{QStringLiteral("Cannot turn off relocation: ") + QString::fromStdString(error.what())};
    }
    emit progress(QStringLiteral("Turned off relocation for %1 %2 in component.plist")
                      .arg(bundles)
                      .arg(bundles == 1 ? QStringLiteral("bundle") : QStringLiteral("bundles")));
    return plist;
}

void PackageBuilderThread::sign_staged_code(const QString& staged_app)
{
    const QStringList order = code_signing_order(staged_app);
    emit progress(QStringLiteral("Signing the app's code with identity: %1 (%2 %3, nested code first)")
                      .arg(*request.code_sign_identity)
                      .arg(order.size())
                      .arg(order.size() == 1 ? QStringLiteral("item") : QStringLiteral("items")));
    for (const QString& path : order) {
        const QStringList command = codesign_arguments(*request.code_sign_identity, request.timestamp, path);
        emit progress(QStringLiteral("Running: ") + command.join(QLatin1Char(' ')));
        const CommandResult signing = run_command(command);
        if (signing.exit_code != 0)
            throw BuildStopped{QStringLiteral("codesign failed on %1: %2").arg(path, signing.stderr)};
    }
}

QString PackageBuilderThread::list_and_check_payload(const QString& package, const QString& root_dir)
{
    // The staging tree is listed while pkgutil lists the package. An error of either surfaces
    // as it would one after the other: pkgutil's first, the tree's only once pkgutil's listing
    // is in hand (leaving the function waits for the tree's listing to end).
    std::future<QStringList> staged
        = std::async(std::launch::async, [&root_dir] { return staged_payload_paths(root_dir); });
    const CommandResult contents = run_command(pkgutil_query::payload_files(package));
    if (contents.exit_code != 0) {
        emit progress(QStringLiteral("Payload check not done: pkgutil could not list the package's payload"));
        return QStringLiteral("\nWARNING: whether every file of the app is in the package was not checked "
                              "(pkgutil could not list its payload).\n");
    }
    emit progress(QStringLiteral("Package contents:"));
    const QStringList lines = output_lines(contents.stdout);
    for (int i = 0; i < lines.size() && i < PAYLOAD_LINES_SHOWN; ++i)
        emit progress(QStringLiteral("  ") + lines.at(i));
    const PayloadComparison comparison = compare_payload(staged.get(), lines);
    for (const QString& line : payload_check_entries(comparison, PAYLOAD_LINES_SHOWN))
        emit progress(line);
    return payload_shortfall_note(comparison);
}

void PackageBuilderThread::build()
{
    emit progress(QStringLiteral("Starting package build..."));

    const QString app_name = request.bundle_name();
    if (!is_bundle_name(app_name)) {
        emit finished(false,
                      QStringLiteral("Error: The application path \"%1\" does not name an application bundle")
                          .arg(request.app_path));
        return;
    }
    const InstallLocation& location = request.install_location;
    if (location.has_parent_reference()) {
        emit finished(
            false, QStringLiteral("Error: The install location \"%1\" must not contain \"..\"").arg(location.text()));
        return;
    }
    const QString install_target = location.target_as_typed(app_name);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString temp_dir = create_staging_directory(staging_parent, stamp);
    emit progress(QStringLiteral("Created temporary directory: ") + temp_dir);

    QString shortfall; // the end report's note on entries missing from the payload
    QString report_tail; // the end report's lines on the product archive and its manifest
    try {
        const QString root_dir = temp_dir + QStringLiteral("/root");
        const QString payload_dir = location.payload_directory(root_dir);
        const QString dest_app = payload_dir + QLatin1Char('/') + app_name;
        const QString scripts_dir = temp_dir + QStringLiteral("/scripts");
        create_directories(payload_dir);
        mirror_existing_directory_modes(root_dir, location);

        emit progress(QStringLiteral("Copying application to %1...").arg(location.text()));
        emit progress(QStringLiteral("Using ditto to copy %1...").arg(app_name));
        const CommandResult copy = run_command(ditto_arguments(request, dest_app));
        if (copy.exit_code != 0)
            throw BuildStopped{QStringLiteral("Failed to copy app: ") + copy.stderr};

        if (request.code_sign_identity)
            sign_staged_code(dest_app);

        create_directory(scripts_dir);
        const QString user_postinstall = copy_user_scripts(scripts_dir);
        write_text_file(scripts_dir + QStringLiteral("/postinstall"),
                        postinstall_script(install_target, user_postinstall), 0755);

        const QString component_plist
            = request.always_install_here ? write_pinned_component_plist(temp_dir, root_dir) : QString();

        // A product archive wraps a component package built in the staging tree; the product,
        // not the component, is signed.
        const QString package_path = request.product
            ? temp_dir + QStringLiteral("/packages/") + component_file_name(app_name)
            : request.output_path;
        if (request.product)
            create_directories(temp_dir + QStringLiteral("/packages"));
        emit progress(QStringLiteral("Building package with pkgbuild..."));
        const QStringList command = pkgbuild_arguments(request, root_dir, scripts_dir, component_plist, package_path);
        if (request.signs() && !request.product)
            emit progress(QStringLiteral("Signing with identity: ") + *request.sign_identity);
        emit progress(QStringLiteral("Running: ") + command.join(QLatin1Char(' ')));

        const CommandResult build = run_command(command);
        if (build.exit_code != 0)
            throw BuildStopped{QStringLiteral("pkgbuild failed: ") + build.stderr + QLatin1Char('\n') + build.stdout};
        emit progress(QStringLiteral("Package built successfully!"));
        emit progress(QStringLiteral("stdout: ") + build.stdout);

        const QString& output_path = package_path;
        if (!path_exists(output_path))
            throw BuildStopped{QStringLiteral("Package file was not created")};
        emit progress(QStringLiteral("Package size: %1 MB").arg(format_megabytes(file_size(output_path))));

        emit progress(QStringLiteral("Inspecting package contents..."));
        shortfall = list_and_check_payload(output_path, root_dir);
        const CommandResult info = run_command(pkgutil_query::pkg_info_plist(output_path));
        if (info.exit_code == 0)
            emit progress(QStringLiteral("Package info retrieved"));
        if (request.product)
            report_tail = build_product(temp_dir, package_path, dest_app);
    } catch (const BuildStopped& stop) {
        remove_unfinished_outputs();
        emit finished(false, stop.message);
        remove_tree(temp_dir, true);
        return;
    } catch (...) {
        // A product or manifest half made is no use to anyone; the staging tree stays for inspection.
        remove_unfinished_outputs();
        throw;
    }
    // An unexpected error above leaves the staging tree in place for inspection; a failure to
    // remove it here makes the build fail although the package exists.
    remove_tree(temp_dir, false);
    emit progress(QStringLiteral("Cleaned up temporary files"));
    emit finished(true, success_report(request.output_path, install_target) + report_tail + shortfall);
}
