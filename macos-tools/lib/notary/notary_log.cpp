#include "notary_log.h"

#include "notary_messages.h"

#include <cstdio>
#include <map>
#include <set>

namespace mactools::notary {

namespace {

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

std::string json_or_null(const std::string& text)
{
    return text.empty() ? "null" : json_string(text);
}

// Text from the files themselves (names, certificate names) on one line: control characters
// become '?'.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

} // namespace

std::string verdict(const Report& report)
{
    if (report.findings.empty())
        return "Ready for notarization: nothing found offline that the notary service would reject ("
            + plural(report.binaries, "binary", "binaries") + " checked). This is not notarization: only Apple's "
            + "service can notarize it.";
    std::set<std::string> files;
    for (const Finding& finding : report.findings)
        files.insert(finding.path);
    return plural(report.findings.size(), "problem", "problems") + " in " + plural(files.size(), "file", "files")
        + " would stop notarization.";
}

std::string text_report(const Report& report)
{
    std::string text;
    // Findings grouped per file, files in the order they were first found.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Finding*>> by_file;
    for (const Finding& finding : report.findings) {
        auto& list = by_file[finding.path];
        if (list.empty())
            order.push_back(finding.path);
        list.push_back(&finding);
    }
    for (const std::string& path : order) {
        text += one_line(path) + "\n";
        for (const Finding* finding : by_file[path]) {
            text += "  ";
            if (!finding->architecture.empty())
                text += "[" + finding->architecture + "] ";
            text += finding->message + "\n";
            if (!finding->detail.empty())
                text += "    seen: " + one_line(finding->detail) + "\n";
            text += "    fix: " + messages::fix_for(finding->message) + "\n";
        }
    }
    for (const SignedBinary& binary : report.signed_binaries) {
        text += one_line(binary.path) + "\n  [" + binary.architecture + "] signed, no problem found (cdhash "
            + binary.cdhash + ", " + binary.hash_name;
        if (!binary.team_id.empty())
            text += ", team " + one_line(binary.team_id);
        text += ")\n";
    }
    for (const StapledTicket& ticket : report.stapled_tickets)
        text += "Stapled ticket found: " + one_line(ticket.path)
            + (ticket.judgement.empty() ? " (only Apple's service can tell whether it is valid)"
                                        : ": " + one_line(ticket.judgement))
            + "\n";
    for (const std::string& note : report.notes)
        text += "Note: " + note + "\n";
    text += verdict(report) + "\n";
    return text;
}

std::string json_log(const Report& report, const std::string& sha256)
{
    const bool rejected = !report.findings.empty();
    std::string json = "{\n";
    json += "  \"logFormatVersion\": 1,\n";
    json += "  \"jobId\": null,\n";
    json += std::string("  \"status\": ") + (rejected ? "\"Invalid\"" : "\"Not submitted\"") + ",\n";
    json += "  \"statusSummary\": "
        + json_string(rejected ? "Archive contains critical validation errors"
                               : "No problem found offline; only Apple's notary service can accept it")
        + ",\n";
    json += std::string("  \"statusCode\": ") + (rejected ? "4000" : "null") + ",\n";
    json += "  \"archiveFilename\": " + json_string(report.input_name) + ",\n";
    json += "  \"uploadDate\": null,\n";
    json += "  \"sha256\": " + json_or_null(sha256) + ",\n";
    json += "  \"ticketContents\": null,\n";
    if (!rejected) {
        json += "  \"issues\": null,\n";
    } else {
        json += "  \"issues\": [\n";
        for (std::size_t i = 0; i < report.findings.size(); ++i) {
            const Finding& finding = report.findings[i];
            json += "    {\n";
            json += "      \"severity\": \"error\",\n";
            json += "      \"code\": null,\n";
            json += "      \"path\": " + json_string(finding.path) + ",\n";
            json += "      \"message\": " + json_string(finding.message) + ",\n";
            json += "      \"docUrl\": null,\n";
            json += "      \"architecture\": " + json_or_null(finding.architecture) + "\n";
            json += i + 1 < report.findings.size() ? "    },\n" : "    }\n";
        }
        json += "  ],\n";
    }
    // What only this offline check says, apart from the service's own keys.
    json += "  \"offlineCheck\": {\n";
    json += "    \"binaries\": " + std::to_string(report.binaries) + ",\n";
    json += "    \"stapledTickets\": [";
    for (std::size_t i = 0; i < report.stapled_tickets.size(); ++i)
        json += (i ? ", " : "") + json_string(report.stapled_tickets[i].path);
    json += "],\n    \"details\": [";
    for (std::size_t i = 0; i < report.findings.size(); ++i)
        json += (i ? ", " : "") + json_string(report.findings[i].detail);
    json += "],\n    \"notChecked\": [";
    for (std::size_t i = 0; i < report.notes.size(); ++i)
        json += (i ? ", " : "") + json_string(report.notes[i]);
    json += "]\n  }\n}\n";
    return json;
}

} // namespace mactools::notary
