// The checks that run before a build is launched. A request that lacks a value is refused; when
// something already sits where the package will put the app, the user may have it removed (with
// administrator privileges), keep it, or cancel.

#include "build_preflight.h"

#include "bundle_path.h"
#include "command_error.h"
#include "product_checks.h"
#include "removal_command.h"
#include "run_command.h"
#include "staging_directory.h"

#include <utility>

namespace {

PreflightVerdict refuse(const QString& text)
{
    return {PreflightVerdict::Step::Refuse, text};
}

// The text of the first required field that is empty, or an empty text when all are filled.
QString missing_field_warning(const BuildRequest& request)
{
    const std::pair<const QString&, const char*> required[] = {
        {request.app_path, "Please select an application bundle"},
        {request.output_path, "Please specify output location"},
        {request.package_id, "Please specify package identifier"},
        {request.version, "Please specify version"},
    };
    for (const auto& [value, warning] : required) {
        if (value.isEmpty())
            return QString::fromLatin1(warning);
    }
    return QString();
}

} // namespace

PreflightVerdict check_build_request(const BuildRequest& request)
{
    const QString missing = missing_field_warning(request);
    if (!missing.isEmpty())
        return refuse(missing);

    // A path without a bundle name ("/", ".", "Foo.app/..") would make the target the install
    // location itself or its parent: never offer that for removal.
    const QString app_name = request.bundle_name();
    if (!is_bundle_name(app_name))
        return refuse(QStringLiteral("The application path does not name an application bundle: ") + request.app_path);

    const InstallLocation& location = request.install_location;
    if (location.is_empty())
        return refuse(QStringLiteral("Please specify custom install location"));
    // The build refuses such a location, so nothing may be removed for it beforehand.
    if (location.has_parent_reference())
        return refuse(QStringLiteral("The install location must not contain \"..\": ") + location.text());

    if (const QString problem = extra_choices_problem(request); !problem.isEmpty())
        return refuse(problem);

    const QString target = location.target(app_name);
    if (path_exists(target))
        return {PreflightVerdict::Step::AskToRemove, target};
    return {PreflightVerdict::Step::Launch, QString()};
}

std::optional<QString> remove_existing_app(const QString& target)
{
    CommandResult removal;
    try {
        removal = run_command(removal_command(target));
    } catch (const CommandError& error) {
        return QStringLiteral("Failed to remove existing app: ") + error.description();
    }
    if (removal.exit_code != 0)
        return QStringLiteral("Failed to remove existing app: ") + removal.stderr;
    return std::nullopt;
}
