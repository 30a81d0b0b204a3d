#include "package_check.h"

#include "cpio_reader.h"
#include "flat_package.h"
#include "notarization_ticket.h"
#include "notary_messages.h"
#include "payload_decoder.h"
#include "signature_check.h"

#include <sys/stat.h>

namespace mactools::notary {

namespace {

// What the package's own signature lacks for the service: a Developer ID Installer signer
// (judged against the anchors when there are some: Apple's Developer ID authority on the
// issuer and one of Apple's roots, never a root the user trusts) and a timestamp token.
void check_package_signature(const std::string& name, const signing::TrustStore& trust, const xar::Archive& archive,
                             Report& report)
{
    const signing::SignatureReport signature = signing::check_package_signature(archive, trust);
    if (signature.status == signing::SignatureStatus::none) {
        report.findings.push_back({name, "", messages::kPackageNotDeveloperId, "the package is not signed"});
        report.findings.push_back({name, "", messages::kPackageNoTimestamp, "the package is not signed"});
        return;
    }
    if (signature.status == signing::SignatureStatus::damaged
        || signature.status == signing::SignatureStatus::invalid) {
        report.findings.push_back({name, "", messages::kPackageNotDeveloperId, signing::status_text(signature)});
        return;
    }
    const std::string who
        = signature.chain.empty() ? std::string("its certificate") : "\"" + signature.chain.front().name + "\"";
    if (!signature.developer_id_installer_leaf)
        report.findings.push_back({name, "", messages::kPackageNotDeveloperId,
                                   "signed by " + who + ", which is not a Developer ID Installer certificate"});
    else if (trust.configured() && signature.status == signing::SignatureStatus::trusted)
        report.findings.push_back({name, "", messages::kPackageNotDeveloperId,
                                   "signed by " + who
                                       + ", whose chain ends in an anchor of this system but not in Apple's "
                                         "Developer ID authority under one of Apple's roots"});
    else if (trust.configured() && signature.status != signing::SignatureStatus::developer_id)
        report.findings.push_back(
            {name, "", messages::kPackageNotDeveloperId, "signed by " + who + ": " + signing::status_text(signature)});

    if (trust.configured()) {
        if (signature.timestamp.empty())
            report.findings.push_back({name, "", messages::kPackageNoTimestamp,
                                       "no timestamp token that verifies against the trust anchors"});
    } else if (signature.timestamp_state == signing::TimestampState::absent) {
        report.findings.push_back({name, "", messages::kPackageNoTimestamp, {}});
    }
    if (signature.notarization.state != signing::NotarizationState::absent)
        report.stapled_tickets.push_back({name, signing::notarization_text(signature.notarization)});
}

// Every file of one cpio member (Payload or Scripts), named `prefix` + its path.
void walk_member(const FlatPackage& package, const xar::FileEntry& member, const std::string& prefix,
                 ContentWalker& walker)
{
    auto source = package.archive().open_member(member);
    PayloadDecoder decoded(*source);
    cpio::Reader reader(decoded);
    cpio::Entry entry;
    while (reader.next(entry)) {
        walker.count_entry();
        if ((entry.mode & S_IFMT) != S_IFREG || entry.size == 0)
            continue;
        std::string inner = entry.name;
        while (inner.rfind("./", 0) == 0)
            inner.erase(0, 2);
        const std::string path = prefix + "/" + inner;
        static const std::string kTicket = ".app/Contents/CodeResources";
        if (path.size() >= kTicket.size() && path.compare(path.size() - kTicket.size(), kTicket.size(), kTicket) == 0) {
            // A ticket is small: read no more than one may be (and a byte to tell it is more).
            std::vector<std::uint8_t> ticket(std::min<std::uint64_t>(entry.size, signing::kMaxTicketBytes + 1));
            std::size_t done = 0;
            while (done < ticket.size()) {
                const std::size_t got = reader.read_data(ticket.data() + done, ticket.size() - done);
                if (got == 0)
                    break;
                done += got;
            }
            ticket.resize(done);
            walker.count_bytes(done);
            walker.found_ticket(path, std::move(ticket));
            continue;
        }
        std::vector<std::uint8_t> bytes(kSniffBytes);
        bytes.resize(reader.read_data(bytes.data(), bytes.size()));
        if (sniff_content(bytes.data(), bytes.size()) == ContentKind::other)
            continue;
        if (entry.size > walker.file_limit())
            throw LimitError(path + " is larger than " + describe_size(walker.file_limit())
                             + ", the most one file may be");
        walker.count_bytes(entry.size);
        const std::size_t head = bytes.size();
        bytes.resize(entry.size);
        std::size_t done = head;
        while (done < bytes.size()) {
            const std::size_t got = reader.read_data(bytes.data() + done, bytes.size() - done);
            if (got == 0)
                throw FormatError(path + ": the payload ends inside the file");
            done += got;
        }
        walker.inspect(path, bytes, 0);
    }
}

} // namespace

void check_package(const std::string& file, const std::string& name, const signing::TrustStore& trust,
                   const ResourceLimits& limits, ContentWalker& walker, Report& report)
{
    const FlatPackage package(file, ResourceBudget(limits));
    check_package_signature(name, trust, package.archive(), report);
    for (const Component& component : package.components()) {
        // The service names a component's members "<component> Contents/…", inside a product
        // archive as in a component package (which is its own component).
        const std::string folder = name + "/" + (component.folder.empty() ? name : component.folder) + " Contents";
        if (component.payload != nullptr)
            walk_member(package, *component.payload, folder + "/Payload", walker);
        if (component.scripts != nullptr)
            walk_member(package, *component.scripts, folder + "/Scripts", walker);
    }
}

} // namespace mactools::notary
