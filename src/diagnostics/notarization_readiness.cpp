#include "notarization_readiness.h"

#include "report_listing.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace {

const QString COMMAND = QStringLiteral("cratemoor-notary-check");
// The most problems listed; the rest are counted (the check lists no more than this either, so
// that neither it nor the log holds a list of millions).
constexpr int MOST_LISTED = 200;

// The log's "details" run parallel to its issues: what the check saw for each.
QString detail_at(const QJsonObject& log, qsizetype index)
{
    return log.value(QStringLiteral("offlineCheck"))
        .toObject()
        .value(QStringLiteral("details"))
        .toArray()
        .at(index)
        .toString();
}

// One finding, one entry: what comes from the files (the path, what was seen) cannot start an
// entry of its own.
QString issue_entry(const QJsonObject& issue, const QString& detail)
{
    QString entry = QStringLiteral("  ") + single_line(issue.value(QStringLiteral("path")).toString());
    const QString architecture = issue.value(QStringLiteral("architecture")).toString();
    if (!architecture.isEmpty())
        entry += QStringLiteral(" [%1]").arg(single_line(architecture));
    const QString message = issue.value(QStringLiteral("message")).toString();
    entry += QStringLiteral(": ") + single_line(message);
    if (!detail.isEmpty())
        entry += QStringLiteral(" (") + single_line(detail) + QLatin1Char(')');
    return entry + QStringLiteral(" Fix: ") + notarization_fix(message);
}

} // namespace

QStringList notary_check_arguments(const QString& path)
{
    return {COMMAND, QStringLiteral("--json"), QStringLiteral("--list-at-most"), QString::number(MOST_LISTED), path};
}

QString notarization_fix(const QString& message)
{
    static const QHash<QString, QString> fixes = {
        {QStringLiteral("The binary is not signed."),
         QStringLiteral(
             "Sign it with your Developer ID Application identity, with --options runtime and --timestamp.")},
        {QStringLiteral("The binary is not signed with a valid Developer ID certificate."),
         QStringLiteral("Sign it with a Developer ID Application certificate from Apple, not an ad-hoc or development "
                        "one.")},
        {QStringLiteral("The executable does not have the hardened runtime enabled."),
         QStringLiteral("Sign the executable with the hardened runtime (codesign --options runtime).")},
        {QStringLiteral("The signature does not include a secure timestamp."),
         QStringLiteral("Sign with a secure timestamp (codesign --timestamp).")},
        {QStringLiteral("The executable requests the com.apple.security.get-task-allow entitlement."),
         QStringLiteral("Sign the release build without the get-task-allow entitlement.")},
        {QStringLiteral("The signature algorithm used is too weak."),
         QStringLiteral("Sign again with a current codesign so that the signature carries SHA-256 hashes.")},
        {QStringLiteral("The binary uses an SDK older than the 10.9 SDK."),
         QStringLiteral("Build it with the macOS 10.9 SDK or later.")},
        {QStringLiteral("The signature of the binary is invalid."),
         QStringLiteral("Sign the binary again after its last change.")},
        {QStringLiteral("The archive cannot be read."),
         QStringLiteral("Make the archive again so that it can be read.")},
        {QStringLiteral("The package is not signed with a valid Developer ID Installer certificate."),
         QStringLiteral("Sign the package with your Developer ID Installer identity (fill in \"Sign package\").")},
        {QStringLiteral("The package signature does not include a secure timestamp."),
         QStringLiteral("Sign the package with a secure timestamp (productsign --timestamp).")},
    };
    return fixes.value(message,
                       QStringLiteral("See Apple's \"Resolving common notarization issues\" for this message."));
}

QString notarization_verdict(int problems)
{
    if (problems == 0)
        return QStringLiteral("Ready for notarization");
    return QStringLiteral("%1 %2 would stop notarization")
        .arg(problems)
        .arg(problems == 1 ? QStringLiteral("problem") : QStringLiteral("problems"));
}

NotarizationOutcome report_notarization_readiness(const QString& path, const ReportEntry& report)
{
    NotarizationOutcome outcome;
    report(QStringLiteral("Checking notarization readiness: ") + path);
    const QStringList command = notary_check_arguments(path);
    report(QStringLiteral("Running: ") + command.join(QLatin1Char(' ')));
    const std::optional<CommandResult> result = run_guarded(command, [&](const QString& message) {
        report(message);
        outcome.failure = message;
    });
    if (!result)
        return outcome;
    if (result->exit_code != 0 && result->exit_code != 1) {
        outcome.failure = QStringLiteral("The check could not read %1: %2").arg(path, result->stderr.trimmed());
        report(outcome.failure);
        return outcome;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result->stdout.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        outcome.failure = QStringLiteral("The check's log cannot be read: ") + error.errorString();
        report(outcome.failure);
        return outcome;
    }
    const QJsonObject log = document.object();
    const QJsonArray issues = log.value(QStringLiteral("issues")).toArray();
    const QJsonObject offline = log.value(QStringLiteral("offlineCheck")).toObject();

    report(QStringLiteral("\n=== Notarization Readiness ==="));
    report(QStringLiteral("Binaries checked: %1").arg(offline.value(QStringLiteral("binaries")).toInteger()));
    // All the problems, of which the log lists the first (an older check lists all, uncounted).
    const qint64 problems = offline.value(QStringLiteral("issueCount")).toInteger(issues.size());
    const qsizetype listed = std::min<qsizetype>(issues.size(), MOST_LISTED);
    for (qsizetype i = 0; i < listed; ++i)
        report(issue_entry(issues.at(i).toObject(), detail_at(log, i)));
    if (problems > listed)
        report(more_entry(problems - listed,
                          problems - listed == 1 ? QStringLiteral("problem") : QStringLiteral("problems")));
    const QJsonArray tickets = offline.value(QStringLiteral("stapledTickets")).toArray();
    for (qsizetype i = 0; i < tickets.size() && i < MOST_LISTED; ++i)
        report(QStringLiteral("  Stapled ticket found: ") + single_line(tickets.at(i).toString()));
    const qint64 ticket_count = offline.value(QStringLiteral("stapledTicketCount")).toInteger(tickets.size());
    if (ticket_count > std::min<qint64>(tickets.size(), MOST_LISTED))
        report(more_entry(ticket_count - std::min<qint64>(tickets.size(), MOST_LISTED),
                          QStringLiteral("stapled tickets")));
    for (const QJsonValue& note : offline.value(QStringLiteral("notChecked")).toArray())
        report(QStringLiteral("  ") + single_line(note.toString()));
    outcome.checked = true;
    outcome.problems = int(std::min<qint64>(problems, std::numeric_limits<int>::max()));
    // The exit status and the log must agree; a log that says otherwise is not trusted.
    if ((result->exit_code == 1) != (outcome.problems > 0)) {
        outcome.checked = false;
        outcome.failure = QStringLiteral("The check's exit status %1 does not match its log of %2 issues")
                              .arg(result->exit_code)
                              .arg(outcome.problems);
        report(outcome.failure);
        return outcome;
    }
    report(notarization_verdict(outcome.problems));
    return outcome;
}
