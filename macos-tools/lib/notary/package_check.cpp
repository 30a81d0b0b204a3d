#include "package_check.h"

#include "cpio_reader.h"
#include "flat_package.h"
#include "notarization_ticket.h"
#include "notary_messages.h"
#include "payload_decoder.h"
#include "signature_check.h"

#include <sys/stat.h>

#include <algorithm>

namespace mactools::notary {

namespace {

// What the package's own signature lacks for the service: a Developer ID Installer signer
// (judged against the anchors when there are some: Apple's Developer ID authority on the
// issuer and one of Apple's roots, never a root the user trusts) and a timestamp token.
void check_package_signature(const std::string& name, const signing::TrustStore& trust, const xar::Archive& archive,
                             ReportSink& report)
{
    const signing::SignatureReport signature = signing::check_package_signature(archive, trust);
    if (signature.status == signing::SignatureStatus::none) {
        report.finding({name, "", messages::kPackageNotDeveloperId, "the package is not signed"});
        report.finding({name, "", messages::kPackageNoTimestamp, "the package is not signed"});
        return;
    }
    if (signature.status == signing::SignatureStatus::damaged
        || signature.status == signing::SignatureStatus::invalid) {
        report.finding({name, "", messages::kPackageNotDeveloperId, signing::status_text(signature)});
        return;
    }
    const std::string who
        = signature.chain.empty() ? std::string("its certificate") : "\"" + signature.chain.front().name + "\"";
    if (!signature.developer_id_installer_leaf)
        report.finding({name, "", messages::kPackageNotDeveloperId,
                        "signed by " + who + ", which is not a Developer ID Installer certificate"});
    else if (trust.configured() && signature.status == signing::SignatureStatus::trusted)
        report.finding({name, "", messages::kPackageNotDeveloperId,
                        "signed by " + who
                            + ", whose chain ends in an anchor of this system but not in Apple's "
                              "Developer ID authority under one of Apple's roots"});
    else if (trust.configured() && signature.status != signing::SignatureStatus::developer_id)
        report.finding(
            {name, "", messages::kPackageNotDeveloperId, "signed by " + who + ": " + signing::status_text(signature)});

    if (trust.configured()) {
        if (signature.timestamp.empty())
            report.finding({name, "", messages::kPackageNoTimestamp,
                            "no timestamp token that verifies against the trust anchors"});
    } else if (signature.timestamp_state == signing::TimestampState::absent) {
        report.finding({name, "", messages::kPackageNoTimestamp, {}});
    }
    if (signature.notarization.state != signing::NotarizationState::absent)
        report.stapled_ticket({name, signing::notarization_text(signature.notarization)});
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
        std::uint64_t left = entry.size;
        const ReadMore more = [&](std::uint8_t* into, std::size_t size) {
            const std::size_t got = reader.read_data(into, std::size_t(std::min<std::uint64_t>(size, left)));
            if (got == 0 && left > 0 && size > 0)
                throw FormatError(path + ": the payload ends inside the file");
            left -= got;
            return got;
        };
        if (is_app_ticket(path))
            walker.found_ticket(path, more);
        else
            walker.inspect(path, entry.size, more, 0);
    }
}

} // namespace

void check_package(const std::string& file, const std::string& name, const signing::TrustStore& trust,
                   const ResourceLimits& limits, ContentWalker& walker, ReportSink& report)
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
