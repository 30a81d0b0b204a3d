#include "notary_log.h"

#include "anonymous_file.h"
#include "notary_messages.h"
#include "posix_file.h"
#include "report_text.h"

#include <unistd.h>

#include <ostream>
#include <set>
#include <sstream>
#include <vector>

namespace mactools::notary {

namespace {

std::string plural(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string json_or_null(const std::string& text)
{
    return text.empty() ? "null" : json_string(text);
}

// Replays a collected report into a writer.
void replay(const Report& report, ReportSink& sink)
{
    for (const Finding& finding : report.findings)
        sink.finding(finding);
    for (const SignedBinary& binary : report.signed_binaries)
        sink.signed_binary(binary);
    for (const StapledTicket& ticket : report.stapled_tickets)
        sink.stapled_ticket(ticket);
    sink.tally.binaries = report.binaries;
    sink.tally.archives = report.archives;
    sink.notes = report.notes;
}

} // namespace

class ScratchText {
public:
    explicit ScratchText(const std::string& folder) : folder_(folder)
    {
        if (!folder_.empty())
            file_ = anonymous_file_in(folder_);
    }

    void append(const std::string& text)
    {
        pending_ += text;
        if (file_.valid() && pending_.size() >= kFlushBytes)
            flush();
    }

    void copy_to(std::ostream& out)
    {
        if (file_.valid()) {
            flush();
            std::vector<char> piece(kFlushBytes);
            for (off_t at = 0;;) {
                const ssize_t got = ::pread(file_.get(), piece.data(), piece.size(), at);
                if (got < 0)
                    throw_errno("cannot read the scratch file in", folder_);
                if (got == 0)
                    break;
                out.write(piece.data(), got);
                at += got;
            }
        }
        out << pending_;
    }

private:
    static constexpr std::size_t kFlushBytes = 1 << 20;

    void flush()
    {
        write_all(file_.get(), reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size(), folder_);
        pending_.clear();
    }

    std::string folder_;
    UniqueFd file_;
    std::string pending_;
};

std::string verdict(const Tally& tally)
{
    if (tally.findings == 0)
        return "Ready for notarization: nothing found offline that the notary service would reject ("
            + plural(tally.binaries, "binary", "binaries") + " checked). This is not notarization: only Apple's "
            + "service can notarize it.";
    return plural(tally.findings, "problem", "problems") + " in " + plural(tally.files_with_findings, "file", "files")
        + " would stop notarization.";
}

std::string verdict(const Report& report)
{
    Tally tally;
    tally.binaries = report.binaries;
    tally.findings = report.findings.size();
    std::set<std::string> files;
    for (const Finding& finding : report.findings)
        files.insert(finding.path);
    tally.files_with_findings = files.size();
    return verdict(tally);
}

TextReportWriter::TextReportWriter(std::ostream& out, std::uint64_t most_listed) : out_(out), most_listed_(most_listed)
{
}

void TextReportWriter::heading(const std::string& path)
{
    if (headed_ && path == last_heading_)
        return;
    out_ << one_line(path) << '\n';
    last_heading_ = path;
    headed_ = true;
}

void TextReportWriter::write_finding(Finding finding)
{
    if (most_listed_ != 0 && tally.findings > most_listed_)
        return;
    heading(finding.path);
    out_ << "  ";
    if (!finding.architecture.empty())
        out_ << '[' << one_line(finding.architecture) << "] ";
    out_ << finding.message << '\n';
    if (!finding.detail.empty())
        out_ << "    seen: " << one_line(finding.detail) << '\n';
    out_ << "    fix: " << messages::fix_for(finding.message) << '\n';
}

void TextReportWriter::write_signed_binary(SignedBinary binary)
{
    heading(binary.path);
    out_ << "  [" << one_line(binary.architecture) << "] signed, no problem found (cdhash " << binary.cdhash << ", "
         << binary.hash_name;
    if (!binary.team_id.empty())
        out_ << ", team " << one_line(binary.team_id);
    out_ << ")\n";
}

void TextReportWriter::write_stapled_ticket(StapledTicket ticket)
{
    out_ << "Stapled ticket found: " << one_line(ticket.path)
         << (ticket.judgement.empty() ? " (only Apple's service can tell whether it is valid)"
                                      : ": " + one_line(ticket.judgement))
         << '\n';
    headed_ = false;
}

void TextReportWriter::finish()
{
    if (most_listed_ != 0 && tally.findings > most_listed_)
        out_ << "... and " << plural(tally.findings - most_listed_, "more problem", "more problems") << " not listed\n";
    for (const std::string& note : notes)
        out_ << "Note: " << one_line(note) << '\n';
    out_ << verdict(tally) << '\n';
}

JsonLogWriter::JsonLogWriter(std::ostream& out, const std::string& input_name, const std::string& sha256,
                             const std::string& scratch_folder, std::uint64_t most_listed)
    : out_(out), most_listed_(most_listed), details_(std::make_unique<ScratchText>(scratch_folder)),
      tickets_text_(std::make_unique<ScratchText>(scratch_folder))
{
    out_ << "{\n";
    out_ << "  \"logFormatVersion\": 1,\n";
    out_ << "  \"jobId\": null,\n";
    out_ << "  \"archiveFilename\": " << json_string(input_name) << ",\n";
    out_ << "  \"uploadDate\": null,\n";
    out_ << "  \"sha256\": " << json_or_null(sha256) << ",\n";
    out_ << "  \"ticketContents\": null,\n";
}

JsonLogWriter::~JsonLogWriter() = default;

void JsonLogWriter::write_finding(Finding finding)
{
    if (most_listed_ != 0 && listed_ >= most_listed_)
        return;
    out_ << (listed_ == 0 ? "  \"issues\": [\n" : ",\n");
    out_ << "    {\n";
    out_ << "      \"severity\": \"error\",\n";
    out_ << "      \"code\": null,\n";
    out_ << "      \"path\": " << json_string(finding.path) << ",\n";
    out_ << "      \"message\": " << json_string(finding.message) << ",\n";
    out_ << "      \"docUrl\": null,\n";
    out_ << "      \"architecture\": " << json_or_null(finding.architecture) << "\n";
    out_ << "    }";
    details_->append((listed_ == 0 ? "" : ", ") + json_string(finding.detail));
    ++listed_;
}

void JsonLogWriter::write_stapled_ticket(StapledTicket ticket)
{
    if (most_listed_ == 0 || tickets_ < most_listed_)
        tickets_text_->append((tickets_ == 0 ? "" : ", ") + json_string(ticket.path));
    ++tickets_;
}

void JsonLogWriter::finish()
{
    const bool rejected = tally.findings > 0;
    out_ << (listed_ > 0 ? "\n  ],\n" : "  \"issues\": null,\n");
    out_ << "  \"status\": " << (rejected ? "\"Invalid\"" : "\"Not submitted\"") << ",\n";
    out_ << "  \"statusSummary\": "
         << json_string(rejected ? "Archive contains critical validation errors"
                                 : "No problem found offline; only Apple's notary service can accept it")
         << ",\n";
    out_ << "  \"statusCode\": " << (rejected ? "4000" : "null") << ",\n";
    // What only this offline check says, apart from the service's own keys.
    out_ << "  \"offlineCheck\": {\n";
    out_ << "    \"binaries\": " << tally.binaries << ",\n";
    out_ << "    \"issueCount\": " << tally.findings << ",\n";
    out_ << "    \"stapledTicketCount\": " << tickets_ << ",\n";
    out_ << "    \"stapledTickets\": [";
    tickets_text_->copy_to(out_);
    out_ << "],\n    \"details\": [";
    details_->copy_to(out_);
    out_ << "],\n    \"notChecked\": [";
    for (std::size_t i = 0; i < notes.size(); ++i)
        out_ << (i ? ", " : "") << json_string(notes[i]);
    out_ << "]\n  }\n}\n";
}

std::string text_report(const Report& report)
{
    std::ostringstream out;
    TextReportWriter writer(out);
    replay(report, writer);
    writer.finish();
    return out.str();
}

std::string json_log(const Report& report, const std::string& sha256)
{
    std::ostringstream out;
    JsonLogWriter writer(out, report.input_name, sha256);
    replay(report, writer);
    writer.finish();
    return out.str();
}

} // namespace mactools::notary
