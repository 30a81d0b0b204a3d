#pragma once

// What the notarization check found: the problems the notary service would reject, each
// for one file (and one architecture of it), and what it saw on the way. The check hands
// each on as it finds it (ReportSink); a Report holds them all, for a caller that wants them.

#include <cstdint>
#include <string>
#include <vector>

namespace mactools::notary {

struct Finding {
    // The file as the service names it: the input's name, then the path inside it
    // ("App.pkg/App.pkg Contents/Payload/Applications/App.app/Contents/MacOS/App").
    std::string path;
    std::string architecture; // "" for a finding about the whole file or the package
    std::string message; // in the notary service's words (notary_messages.h)
    std::string detail; // what exactly was seen, in our words; "" when the message says it all
};

// A signed binary that passed every check, listed in the text report.
struct SignedBinary {
    std::string path;
    std::string architecture;
    std::string cdhash; // hex
    std::string hash_name; // of the code directory the cdhash is taken from
    std::string team_id;
};

// A notarization ticket found stapled, and what it was judged to be worth.
struct StapledTicket {
    std::string path;
    // "trusted by the Apple notary service", or what could not be checked; "" when it was not
    // judged (only Apple's service can say)
    std::string judgement;
};

// What the check counted on its way.
struct Tally {
    std::uint64_t binaries = 0; // Mach-O files looked at
    std::uint64_t archives = 0; // zip and jar archives looked into
    std::uint64_t findings = 0;
    // Files with a finding: a file's findings come one after the other, so this counts the
    // changes of path from one finding to the next.
    std::uint64_t files_with_findings = 0;
};

// Where the check puts what it finds, the moment it finds it, so that a check of millions
// of files never holds them all.
class ReportSink {
public:
    virtual ~ReportSink() = default;

    void finding(Finding finding);
    void signed_binary(SignedBinary binary) { write_signed_binary(std::move(binary)); }
    void stapled_ticket(StapledTicket ticket) { write_stapled_ticket(std::move(ticket)); }

    Tally tally;
    std::vector<std::string> notes; // what was not judged, and why

protected:
    virtual void write_finding(Finding finding) = 0;
    virtual void write_signed_binary(SignedBinary binary) = 0;
    virtual void write_stapled_ticket(StapledTicket ticket) = 0;

private:
    std::string last_path_;
};

struct Report {
    std::string input_name; // the name of the app, package or archive checked
    std::vector<Finding> findings;
    std::vector<SignedBinary> signed_binaries;
    std::vector<StapledTicket> stapled_tickets;
    std::vector<std::string> notes; // what was not judged, and why
    std::uint64_t binaries = 0; // Mach-O files looked at
    std::uint64_t archives = 0; // zip and jar archives looked into
};

inline void ReportSink::finding(Finding finding)
{
    if (tally.findings++ == 0 || finding.path != last_path_) {
        ++tally.files_with_findings;
        last_path_ = finding.path;
    }
    write_finding(std::move(finding));
}

// A sink that keeps everything in `report` (for a check whose input is known to be small).
class ReportCollector : public ReportSink {
public:
    explicit ReportCollector(Report& report) : report_(report) { }

protected:
    void write_finding(Finding finding) override { report_.findings.push_back(std::move(finding)); }
    void write_signed_binary(SignedBinary binary) override { report_.signed_binaries.push_back(std::move(binary)); }
    void write_stapled_ticket(StapledTicket ticket) override { report_.stapled_tickets.push_back(std::move(ticket)); }

private:
    Report& report_;
};

} // namespace mactools::notary
