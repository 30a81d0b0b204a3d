// The worker's steps beyond the component package: the user's scripts, the product archive
// and the manifest for device management.

#include "build_commands.h"
#include "build_stopped.h"
#include "distribution_document.h"
#include "macho_architectures.h"
#include "mdm_manifest.h"
#include "package_builder_thread.h"
#include "package_size.h"
#include "run_command.h"
#include "staging_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace {

// The name the user's postinstall takes beside ours, which runs it.
const QString USER_POSTINSTALL = QStringLiteral("postinstall-user");

QString read_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return QString::fromUtf8(file.readAll());
}

void copy_file(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile source(from);
    if (!source.copy(to))
        throw BuildStopped{
            QStringLiteral("Cannot copy %1 into the product's resources: %2").arg(from, source.errorString())};
}

QString manifest_path(const QString& output_path)
{
    return output_path + QStringLiteral(".plist");
}

} // namespace

QString PackageBuilderThread::copy_user_scripts(const QString& scripts_dir)
{
    if (request.scripts_folder.isEmpty())
        return {};
    emit progress(QStringLiteral("Copying your scripts from %1...").arg(request.scripts_folder));
    const CommandResult copy = run_command(scripts_copy_arguments(request.scripts_folder, scripts_dir));
    if (copy.exit_code != 0)
        throw BuildStopped{QStringLiteral("Failed to copy your scripts: ") + copy.stderr};
    const QString theirs = scripts_dir + QStringLiteral("/postinstall");
    if (!QFileInfo::exists(theirs))
        return {};
    if (!QFile::rename(theirs, scripts_dir + QLatin1Char('/') + USER_POSTINSTALL))
        throw BuildStopped{QStringLiteral("Cannot set your postinstall script aside in ") + scripts_dir};
    emit progress(QStringLiteral("Your postinstall runs after the generated one"));
    return USER_POSTINSTALL;
}

QString PackageBuilderThread::build_product(const QString& temp_dir, const QString& component,
                                            const QString& staged_app)
{
    const ProductOptions& options = *request.product;
    emit progress(QStringLiteral("Building distribution package (product archive) with productbuild..."));

    QStringList architectures = options.architectures;
    if (architectures.isEmpty()) {
        architectures = bundle_architectures(staged_app);
        emit progress(architectures.isEmpty()
                          ? QStringLiteral("Architectures: no Mach-O executable found in the app; none required")
                          : QStringLiteral("Architectures of the app's Mach-O slices: ")
                              + architectures.join(QStringLiteral(", ")));
    } else {
        emit progress(QStringLiteral("Architectures: ") + architectures.join(QStringLiteral(", ")));
    }

    QString requirements;
    if (const QString plist = requirements_plist(options.minimum_macos, architectures); !plist.isEmpty()) {
        requirements = temp_dir + QStringLiteral("/requirements.plist");
        write_text_file(requirements, plist, 0644);
    }
    const QString distribution = temp_dir + QStringLiteral("/Distribution");
    const QStringList synthesize = synthesize_arguments(requirements, component, distribution);
    emit progress(QStringLiteral("Running: ") + synthesize.join(QLatin1Char(' ')));
    const CommandResult synthesized = run_command(synthesize);
    if (synthesized.exit_code != 0)
        throw BuildStopped{QStringLiteral("productbuild --synthesize failed: ") + synthesized.stderr + QLatin1Char('\n')
                           + synthesized.stdout};

    const QString resources = temp_dir + QStringLiteral("/resources");
    create_directory(resources);
    const auto chosen = chosen_resources(options);
    for (const auto& [element, source] : chosen)
        copy_file(source, resources + QLatin1Char('/') + resource_file_name(element, source));
    try {
        write_text_file(
            distribution,
            fill_in_distribution(read_text(distribution), options.title, chosen, QFileInfo(component).fileName()),
            0644);
    } catch (const std::runtime_error& error) {
        throw BuildStopped{QStringLiteral("Cannot fill in the Distribution: ") + QString::fromStdString(error.what())};
    }
    emit progress(QStringLiteral("Distribution filled in: %1 page and background %2%3")
                      .arg(chosen.size())
                      .arg(chosen.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                           options.title.isEmpty() ? QString() : QStringLiteral(", title \"%1\"").arg(options.title)));

    const QStringList command = productbuild_arguments(request, distribution, resources, QFileInfo(component).path());
    if (request.signs())
        emit progress(QStringLiteral("Signing the product archive with identity: ") + *request.sign_identity);
    emit progress(QStringLiteral("Running: ") + command.join(QLatin1Char(' ')));
    const CommandResult built = run_command(command);
    if (built.exit_code != 0)
        throw BuildStopped{QStringLiteral("productbuild failed: ") + built.stderr + QLatin1Char('\n') + built.stdout};
    if (!path_exists(request.output_path))
        throw BuildStopped{QStringLiteral("Product archive was not created")};
    product_written = true;
    const QString size = format_megabytes(file_size(request.output_path));
    emit progress(QStringLiteral("Product archive size: %1 MB").arg(size));

    QString report
        = QStringLiteral("\nDistribution package (product archive): %1 MB, holding the component package %2\n")
              .arg(size, QFileInfo(component).fileName());
    if (!options.download_url.isEmpty())
        report += QStringLiteral("MDM manifest: ") + write_manifest() + QLatin1Char('\n');
    return report;
}

QString PackageBuilderThread::write_manifest()
{
    const ProductOptions& options = *request.product;
    const QString path = manifest_path(request.output_path);
    emit progress(QStringLiteral("Writing the MDM manifest %1...").arg(path));
    ManifestFacts facts;
    facts.url = options.download_url;
    facts.sha256s = chunk_sha256s(request.output_path, MANIFEST_CHUNK_BYTES, &facts.size);
    facts.bundle_identifier = request.package_id;
    facts.bundle_version = request.version;
    facts.title = options.title.isEmpty() ? QFileInfo(request.bundle_name()).completeBaseName() : options.title;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(manifest_plist(facts).toUtf8()) < 0 || !file.commit())
        throw BuildStopped{QStringLiteral("Cannot write the MDM manifest %1: %2").arg(path, file.errorString())};
    emit progress(QStringLiteral("MDM manifest written: %1 (%2 %3 of the package)")
                      .arg(path)
                      .arg(facts.sha256s.size())
                      .arg(facts.sha256s.size() == 1 ? QStringLiteral("checksum") : QStringLiteral("checksums")));
    return path;
}

void PackageBuilderThread::remove_unfinished_outputs()
{
    if (!product_written)
        return;
    QFile::remove(request.output_path);
    product_written = false;
}
