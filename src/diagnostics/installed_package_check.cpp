// "Check Installed Packages": whether a package identifier has a receipt, what it
// installed and where, and which applications sit in /Applications.
// Nothing is written.

#include "installed_package_check.h"

#include "command_error.h"
#include "diagnostic_commands.h"
#include "guarded_command.h"
#include "line_filters.h"
#include "output_lines.h"
#include "pkgutil_queries.h"
#include "report_listing.h"
#include "run_command.h"

#include <exception>

namespace {

// Limits the listed names only; the total reported above them counts every file.
constexpr int INSTALLED_FILES_SHOWN = 50;

// Installed identifiers that look like ours, whatever their letter case.
const QStringList SIMILAR_PACKAGE_KEYWORDS = {QStringLiteral("tallowmere"), QStringLiteral("quillvane")};
// Our applications in a listing of /Applications, in these letter cases only.
const QStringList APP_KEYWORDS = {QStringLiteral("Quillvane"), QStringLiteral("Tallowmere")};
// Receipt property-list lines that say where the package went.
const QStringList VOLUME_KEYWORDS = {QStringLiteral("volume"), QStringLiteral("location")};

// Makes one call per entry, since each call to `report` becomes a separate log entry.
void report_all(const ReportEntry& report, const QStringList& entries)
{
    for (const QString& entry : entries)
        report(entry);
}

// A fallback for a mistyped or changed identifier, called by report_receipt when the receipt query
// fails. It filters the full list of installed identifiers by keyword.
void report_similar_packages(const ReportEntry& report)
{
    report(QStringLiteral("\nSearching for similar packages..."));
    const auto installed = run_guarded(pkgutil_query::pkgs(), report);
    // An empty result has already been reported by run_guarded; a non-zero exit code ends the
    // search without a further entry.
    if (!installed || installed->exit_code != 0)
        return;
    // Lower-casing applies to the test alone: "com.Tallowmere.App" matches "tallowmere" and is
    // listed with its capitals.
    const QStringList similar
        = lines_containing_any(raw_output_lines(installed->stdout), SIMILAR_PACKAGE_KEYWORDS, LetterCase::LowerCased);
    if (similar.isEmpty())
        return;
    report(QStringLiteral("Found similar packages:"));
    for (const QString& identifier : similar)
        report(QStringLiteral("  - ") + identifier);
}

// Three outcomes: the query could not run (run_guarded has reported it), a zero exit code means a
// receipt exists and its text is shown, and a non-zero one is taken as no receipt, which also
// starts the search for similar identifiers.
void report_receipt(const QString& identifier, const ReportEntry& report)
{
    report(section_heading(QStringLiteral("Checking Package Receipt"), HeadingBreak::None));
    const auto receipt = run_guarded(pkgutil_query::pkg_info(identifier), report);
    if (!receipt)
        return;
    if (receipt->exit_code == 0) {
        report(QStringLiteral("\u2713 Package IS installed!"));
        report(receipt->stdout);
        return;
    }
    report(QStringLiteral("\u2717 Package NOT found in receipts"));
    report(QStringLiteral("Error: ") + receipt->stderr);
    report_similar_packages(report);
}

// Runs its own query whatever report_receipt found, so an identifier without a receipt normally
// ends here with "Could not list installed files".
void report_installed_files(const QString& identifier, const ReportEntry& report)
{
    report(section_heading(QStringLiteral("Checking Installed Files"), HeadingBreak::Before));
    const auto installed = run_guarded(pkgutil_query::files(identifier), report);
    if (!installed)
        return;
    if (installed->exit_code != 0) {
        report(QStringLiteral("Could not list installed files"));
        return;
    }
    // With 60 files the report says "Package installed 60 files:", lists 50 of them and closes
    // with "  ... and 10 more files".
    const QStringList files = output_lines(installed->stdout);
    report(QStringLiteral("Package installed ") + QString::number(files.size()) + QStringLiteral(" files:"));
    report_all(report, capped_listing(files, INSTALLED_FILES_SHOWN, QStringLiteral("files")));
}

// Reduces the receipt's property list to the lines that mention a volume or a location. When the
// query fails with a non-zero exit code, the section consists of its heading alone.
void report_volume(const QString& identifier, const ReportEntry& report)
{
    report(section_heading(QStringLiteral("Package Volume"), HeadingBreak::Before));
    const auto plist = run_guarded(pkgutil_query::pkg_info_plist(identifier), report);
    if (!plist || plist->exit_code != 0)
        return;
    report(QStringLiteral("Package info (plist):"));
    for (const QString& line :
         lines_containing_any(raw_output_lines(plist->stdout), VOLUME_KEYWORDS, LetterCase::LowerCased))
        report(listing_entry(line));
}

// Uses run_command directly, so a CommandError passes up to report_applications, which words it
// for this section.
void list_applications(const ReportEntry& report)
{
    const CommandResult listing = run_command(diagnostic_command::list_applications());
    const QStringList lines = raw_output_lines(listing.stdout);
    // The whole output is tested once to choose between the two reports; the same keywords and
    // letter case then pick the lines, so the choice and the listing agree.
    if (contains_any(listing.stdout, APP_KEYWORDS, LetterCase::Exact)) {
        report(QStringLiteral("Found matching apps in /Applications:"));
        for (const QString& line : lines_containing_any(lines, APP_KEYWORDS, LetterCase::Exact))
            report(listing_entry(line));
        return;
    }
    // With no match, the user gets the bundles that are there instead, to spot an app under
    // another name.
    report(QStringLiteral("No matching apps found in /Applications"));
    report(QStringLiteral("\nAll .app bundles in /Applications:"));
    // The test runs on whole `ls -la` rows, so an entry shows its permissions, owner and date
    // along with the name.
    for (const QString& line : lines_containing_any(lines, {QStringLiteral(".app")}, LetterCase::Exact))
        report(listing_entry(line));
}

// Catches here because list_applications does not go through run_guarded; a failure becomes one
// entry in this section instead of leaving the diagnostic.
void report_applications(const ReportEntry& report)
{
    report(section_heading(QStringLiteral("Checking /Applications"), HeadingBreak::Before));
    try {
        list_applications(report);
    } catch (const CommandError& error) {
        report(QStringLiteral("Error checking /Applications: ") + error.description());
    } catch (const std::exception& error) {
        report(QStringLiteral("Error checking /Applications: ") + QString::fromLocal8Bit(error.what()));
    }
}

} // namespace

// The sections run in a fixed order and hand nothing to one another: each queries afresh, and a
// command that cannot be run ends its own section while the next still follows.
void report_installed_package(const QString& identifier, const ReportEntry& report)
{
    if (identifier.isEmpty()) {
        report(QStringLiteral("Please enter a package identifier to search for."));
        return;
    }

    // The trailing line break leaves a blank line before the first heading, which is why
    // report_receipt asks for a heading without a break of its own.
    report(QStringLiteral("Checking for package: ") + identifier + QLatin1Char('\n'));
    report_receipt(identifier, report);
    report_installed_files(identifier, report);
    report_volume(identifier, report);
    report_applications(report);
}
