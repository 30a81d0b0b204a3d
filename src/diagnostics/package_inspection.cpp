// "Inspect Package": the payload files, the information record and the bill of materials of a
// package file. Nothing is written.

#include "package_inspection.h"

#include "diagnostic_commands.h"
#include "guarded_command.h"
#include "output_lines.h"
#include "pkgutil_queries.h"
#include "report_listing.h"

namespace {

// Both limits cut the listing short, not the query: the tool's full output is read first.
constexpr int PAYLOAD_FILES_SHOWN = 50;
constexpr int BOM_ENTRIES_SHOWN = 30;

// Sends the entries one by one, in order, so that each becomes its own log entry.
void report_all(const ReportEntry& report, const QStringList& entries)
{
    for (const QString& entry : entries)
        report(entry);
}

// Unlike report_structure, this section also reports a non-zero exit code, quoting the tool's
// error output.
void report_contents(const QString& package, const ReportEntry& report)
{
    report(section_heading(QStringLiteral("Package Contents"), HeadingBreak::Before));
    const auto contents = run_guarded(pkgutil_query::payload_files(package), report);
    if (!contents)
        return;
    if (contents->exit_code != 0) {
        report(QStringLiteral("Error reading contents: ") + contents->stderr);
        return;
    }
    // The total is taken before the cut: 75 files give "Total files: 75", 50 names and a line for
    // the other 25.
    const QStringList files = output_lines(contents->stdout);
    report(QStringLiteral("Total files: ") + QString::number(files.size()));
    report_all(report, capped_listing(files, PAYLOAD_FILES_SHOWN, QStringLiteral("files")));
}

// The record goes out as a single entry with its line breaks, not line by line as the listings do.
void report_info(const QString& package, const ReportEntry& report)
{
    report(section_heading(QStringLiteral("Package Info"), HeadingBreak::Before));
    const auto info = run_guarded(pkgutil_query::pkg_info(package), report);
    if (!info)
        return;
    if (info->exit_code == 0)
        report(info->stdout);
    else
        report(QStringLiteral("Error reading info: ") + info->stderr);
}

// Works in two steps: the first query prints the path of a bill-of-materials file, and lsbom then
// lists that file. The second depends on the first, so a failure there ends the section; a
// non-zero exit code from either adds no entry.
void report_structure(const QString& package, const ReportEntry& report)
{
    report(section_heading(QStringLiteral("Expanded Package Structure"), HeadingBreak::Before));
    const auto bom_query = run_guarded(pkgutil_query::bom(package), report);
    if (!bom_query || bom_query->exit_code != 0)
        return;
    // The output is used as a file path, so the line break that ends it has to go or lsbom would
    // look for a file with that break in its name.
    const QString bom = bom_query->stdout.trimmed();
    report(QStringLiteral("BOM file: ") + bom);
    const auto listing = run_guarded(diagnostic_command::lsbom(bom), report);
    if (!listing || listing->exit_code != 0)
        return;
    report_all(report, capped_listing(output_lines(listing->stdout), BOM_ENTRIES_SHOWN, QStringLiteral("entries")));
}

} // namespace

// The sections share only the package path, so one that fails does not keep the later ones from
// running.
void report_package_inspection(const QString& package, const ReportEntry& report)
{
    report(QStringLiteral("Inspecting package: ") + package);
    report_contents(package, report);
    report_info(package, report);
    report_structure(package, report);
}
