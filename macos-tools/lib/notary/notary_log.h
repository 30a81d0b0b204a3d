#pragma once

// The check's report in two forms: text for people (findings grouped per file, the fix for
// each, then a one-line verdict) and JSON in the shape of the notary service's log
// (logFormatVersion, jobId, status, statusSummary, statusCode, archiveFilename, uploadDate,
// sha256, ticketContents, issues with severity, code, path, message, docUrl, architecture),
// so that a CI job can compare it with a real log. Both are written as the check goes, so
// that neither the check nor its reader holds a report of millions of findings; text from
// the files themselves is escaped (report_text.h).

#include "notary_findings.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace mactools::notary {

// The text report, written to `out` as the check hands findings on; finish() writes the
// notes and the verdict. At most `most_listed` findings are written (0: all); the others are
// counted, and the report says how many were left out.
class TextReportWriter : public ReportSink {
public:
    explicit TextReportWriter(std::ostream& out, std::uint64_t most_listed = 0);
    void finish();

protected:
    void write_finding(Finding finding) override;
    void write_signed_binary(SignedBinary binary) override;
    void write_stapled_ticket(StapledTicket ticket) override;

private:
    void heading(const std::string& path);

    std::ostream& out_;
    std::uint64_t most_listed_;
    std::string last_heading_;
    bool headed_ = false;
};

// Text that waits until the end of the log: in a nameless file, or in memory.
class ScratchText;

// The notary log's JSON written to `out` as the check goes: the service's keys, the issues as
// they are found, then the status (which only the end can tell; a JSON object's keys have no
// order) and the check's own keys at finish(). The issues' details and the stapled tickets
// wait in a nameless file in `scratch_folder` until then ("" keeps them in memory). At most
// `most_listed` issues are listed (0: all); "offlineCheck" says how many there are in all.
// `sha256` is the input file's digest in hex, "" for a folder (the log then holds null).
class JsonLogWriter : public ReportSink {
public:
    JsonLogWriter(std::ostream& out, const std::string& input_name, const std::string& sha256,
                  const std::string& scratch_folder = {}, std::uint64_t most_listed = 0);
    ~JsonLogWriter() override;
    void finish();

protected:
    void write_finding(Finding finding) override;
    void write_signed_binary(SignedBinary) override { }
    void write_stapled_ticket(StapledTicket ticket) override;

private:
    std::ostream& out_;
    std::uint64_t most_listed_;
    std::uint64_t listed_ = 0;
    std::uint64_t tickets_ = 0;
    std::unique_ptr<ScratchText> details_;
    std::unique_ptr<ScratchText> tickets_text_;
};

// The whole report at once, for a Report already collected.
std::string text_report(const Report& report);
std::string json_log(const Report& report, const std::string& sha256);

// "Ready for notarization: ..." or "N problems in M files would stop notarization."
std::string verdict(const Tally& tally);
std::string verdict(const Report& report);

} // namespace mactools::notary
