#include "package_check.h"

#include "certificate_info.h"
#include "cpio_reader.h"
#include "flat_package.h"
#include "notary_messages.h"
#include "payload_decoder.h"
#include "signature_check.h"
#include "timestamp_token.h"

#include <openssl/err.h>
#include <sys/stat.h>

#include <algorithm>

namespace mactools::notary {

namespace {

// What the package's own signature lacks for the service: a Developer ID Installer leaf
// (judged against the anchors when there are some) and a timestamp token.
void check_package_signature(const std::string& file, const std::string& name, const signing::TrustStore& trust,
                             const xar::Archive& archive, ReportSink& report)
{
    const signing::SignatureReport signature = signing::check_package_signature(file, trust);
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
    // The leaf and the CMS signature, read from the TOC for the marks the report does not carry.
    const xar::SignatureRef* cms_ref = nullptr;
    const xar::SignatureRef* rsa_ref = nullptr;
    for (const xar::SignatureRef& ref : archive.toc().signatures) {
        if (ref.element == "x-signature")
            cms_ref = &ref;
        if (ref.element == "signature")
            rsa_ref = &ref;
    }
    bool marked = false;
    if (rsa_ref != nullptr && !rsa_ref->certificates.empty()) {
        const auto& der = rsa_ref->certificates.front();
        const crypto::X509Ptr leaf = crypto::from_der(der.data(), der.size());
        marked = leaf && crypto::has_developer_id_installer_mark(leaf.get());
    }
    const std::string who
        = signature.chain.empty() ? std::string("its certificate") : "\"" + signature.chain.front().name + "\"";
    if (!marked)
        report.finding({name, "", messages::kPackageNotDeveloperId,
                        "signed by " + who + ", which is not a Developer ID Installer certificate"});
    else if (trust.configured() && !signing::is_trusted(signature.status))
        report.finding(
            {name, "", messages::kPackageNotDeveloperId, "signed by " + who + ": " + signing::status_text(signature)});

    if (trust.configured()) {
        if (signature.timestamp.empty())
            report.finding({name, "", messages::kPackageNoTimestamp,
                            "no timestamp token that verifies against the trust anchors"});
        return;
    }
    bool stamped = false;
    if (cms_ref != nullptr) {
        const std::vector<std::uint8_t> bytes
            = archive.read_heap(cms_ref->offset, cms_ref->size, 1 << 20, "the CMS signature");
        const unsigned char* cursor = bytes.data();
        const crypto::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(bytes.size())));
        STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
        stamped = signers != nullptr && sk_CMS_SignerInfo_num(signers) == 1
            && signing::has_timestamp_token(sk_CMS_SignerInfo_value(signers, 0));
        ERR_clear_error();
    }
    if (!stamped)
        report.finding({name, "", messages::kPackageNoTimestamp, {}});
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
        if (path.size() >= kTicket.size() && path.compare(path.size() - kTicket.size(), kTicket.size(), kTicket) == 0)
            walker.found_ticket(path);
        std::uint64_t left = entry.size;
        walker.inspect(
            path, entry.size,
            [&](std::uint8_t* into, std::size_t size) {
                const std::size_t got = reader.read_data(into, std::size_t(std::min<std::uint64_t>(size, left)));
                if (got == 0 && left > 0 && size > 0)
                    throw FormatError(path + ": the payload ends inside the file");
                left -= got;
                return got;
            },
            0);
    }
}

} // namespace

void check_package(const std::string& file, const std::string& name, const signing::TrustStore& trust,
                   const ResourceLimits& limits, ContentWalker& walker, ReportSink& report)
{
    const FlatPackage package(file, ResourceBudget(limits));
    check_package_signature(file, name, trust, package.archive(), report);
    for (const Component& component : package.components()) {
        // The service names a component package's members "<name> Contents/…".
        const std::string folder = name + "/" + (component.folder.empty() ? name + " Contents" : component.folder);
        if (component.payload != nullptr)
            walk_member(package, *component.payload, folder + "/Payload", walker);
        if (component.scripts != nullptr)
            walk_member(package, *component.scripts, folder + "/Scripts", walker);
    }
}

} // namespace mactools::notary
