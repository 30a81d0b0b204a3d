#include "notarization_ticket.h"

#include "byte_view.h"
#include "certificate_info.h"
#include "format_error.h"
#include "signer_classification.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mactools::signing {

namespace {

using namespace ticket_layout;

// A ticket is a few KiB: its chain of two certificates, a hash per piece of code.
constexpr std::size_t kMaxTicket = kMaxTicketBytes;
constexpr std::size_t kMaxHashes = 65536;
// The mark Apple puts in the certificate that signs tickets.
constexpr const char* kTicketSigningOid = "1.2.840.113635.100.6.1.30";

std::uint64_t little_endian(const ByteView& view, Field field, std::size_t base = 0)
{
    const std::uint8_t* bytes = view.bytes(field, base);
    std::uint64_t value = 0;
    for (std::size_t i = field.width; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

bool has_magic(const ByteView& view, Field field, const char (&magic)[4])
{
    return std::memcmp(view.bytes(field), magic, 4) == 0;
}

// The certificates of the ticket's DER SEQUENCE of them.
std::vector<crypto::SharedX509> read_certificates(const ByteView& section)
{
    const unsigned char* cursor = section.data();
    long length = 0;
    int tag = 0, klass = 0;
    const int flags = ASN1_get_object(&cursor, &length, &tag, &klass, static_cast<long>(section.size()));
    if ((flags & 0x80) != 0 || tag != V_ASN1_SEQUENCE || (flags & V_ASN1_CONSTRUCTED) == 0
        || length > static_cast<long>(section.data() + section.size() - cursor)) {
        ERR_clear_error();
        throw FormatError("the ticket's certificates are not a DER sequence");
    }
    const unsigned char* end = cursor + length;
    std::vector<crypto::SharedX509> certificates;
    while (cursor < end) {
        const unsigned char* start = cursor;
        crypto::X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(end - cursor)));
        if (!cert || cursor <= start) {
            ERR_clear_error();
            throw FormatError("a certificate of the ticket is not an X.509 certificate");
        }
        certificates.push_back(crypto::share(std::move(cert)));
    }
    if (certificates.empty())
        throw FormatError("the ticket carries no certificate");
    return certificates;
}

bool has_ticket_signing_mark(X509* cert)
{
    ASN1_OBJECT* oid = OBJ_txt2obj(kTicketSigningOid, 1);
    const bool marked = oid != nullptr && X509_get_ext_by_OBJ(cert, oid, -1) >= 0;
    ASN1_OBJECT_free(oid);
    return marked;
}

bool signature_verifies(X509* leaf, const NotarizationTicket& ticket)
{
    EVP_PKEY* key = X509_get0_pubkey(leaf);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = key != nullptr && context != nullptr
        && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1
        && EVP_DigestVerify(context, ticket.signature.data(), ticket.signature.size(), ticket.signed_bytes.data(),
                            ticket.signed_bytes.size())
            == 1;
    EVP_MD_CTX_free(context);
    ERR_clear_error();
    return ok;
}

// The common name of the certificate that issued `cert` ("Apple Root CA - G3").
std::string issuer_common_name(X509* cert)
{
    char name[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, name, sizeof name) <= 0)
        return "its issuer";
    return name;
}

NotarizationCheck result(NotarizationState state, std::string problem = {})
{
    return {state, std::move(problem)};
}

} // namespace

bool NotarizationTicket::names(std::uint8_t type, const std::vector<std::uint8_t>& hash) const
{
    for (const TicketHash& each : hashes)
        if (each.type == type && !each.prefix.empty() && each.prefix.size() <= hash.size()
            && std::equal(each.prefix.begin(), each.prefix.end(), hash.begin()))
            return true;
    return false;
}

NotarizationTicket read_ticket(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxTicket)
        throw FormatError("the ticket is larger than " + std::to_string(kMaxTicket) + " bytes");
    const ByteView ticket(data, size, "notarization ticket");
    if (!has_magic(ticket, kHeaderMagic, kMagic))
        throw FormatError("the ticket does not start with its magic");
    const std::uint64_t certificates_length = little_endian(ticket, kCertificatesLength);
    const std::uint64_t body_length = little_endian(ticket, kBodyLength);
    if (certificates_length > size || body_length > size - certificates_length
        || kHeaderSize > size - certificates_length - body_length)
        throw FormatError("the ticket's parts do not fit in it");
    NotarizationTicket read;
    read.certificates = read_certificates(ticket.slice(kHeaderSize, certificates_length, "ticket certificates"));

    const ByteView body = ticket.slice(kHeaderSize + certificates_length, body_length, "ticket body");
    if (!has_magic(body, kBodyMagicField, kBodyMagic))
        throw FormatError("the ticket's body does not start with its magic");
    const std::uint64_t hash_length = little_endian(body, kHashLength);
    const std::uint64_t count = little_endian(body, kHashCount);
    if (hash_length == 0 || hash_length > 64 || count > kMaxHashes
        || count * (1 + hash_length) > body.size() - std::min(body.size(), kBodyHeaderSize))
        throw FormatError("the ticket's hashes do not fit in its body");
    read.issued = static_cast<std::time_t>(little_endian(body, kIssued));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = kBodyHeaderSize + i * (1 + hash_length);
        const std::uint8_t* entry = body.bytes(at, 1 + hash_length);
        read.hashes.push_back({entry[0], std::vector<std::uint8_t>(entry + 1, entry + 1 + hash_length)});
    }

    const std::size_t signed_end = kHeaderSize + certificates_length + body_length;
    read.signed_bytes.assign(data, data + signed_end);
    // The signature's DER sizes it; zeros pad the rest.
    const unsigned char* cursor = data + signed_end;
    long length = 0;
    int tag = 0, klass = 0;
    const int flags = ASN1_get_object(&cursor, &length, &tag, &klass, static_cast<long>(size - signed_end));
    if ((flags & 0x80) != 0 || length > static_cast<long>(data + size - cursor)) {
        ERR_clear_error();
        throw FormatError("the ticket's signature cannot be read");
    }
    read.signature.assign(data + signed_end, cursor + length);
    for (const std::uint8_t* rest = cursor + length; rest < data + size; ++rest)
        if (*rest != 0)
            throw FormatError("the ticket holds bytes after its signature");
    return read;
}

NotarizationCheck check_ticket(const std::vector<std::uint8_t>& bytes, std::uint8_t type,
                               const std::vector<std::uint8_t>& hash, const TrustStore& trust)
{
    return check_ticket(bytes, std::vector<TicketHash>{{type, hash}}, trust);
}

NotarizationCheck check_ticket(const std::vector<std::uint8_t>& bytes, const std::vector<TicketHash>& hashes,
                               const TrustStore& trust)
{
    NotarizationTicket ticket;
    try {
        ticket = read_ticket(bytes.data(), bytes.size());
    } catch (const FormatError& error) {
        return result(NotarizationState::invalid, error.what());
    }
    X509* leaf = ticket.certificates.front().get();
    if (!signature_verifies(leaf, ticket))
        return result(NotarizationState::invalid, "its signature does not verify");
    if (std::none_of(hashes.begin(), hashes.end(),
                     [&](const TicketHash& hash) { return ticket.names(hash.type, hash.prefix); }))
        return result(NotarizationState::other_code, "it names other code");
    if (!trust.configured())
        return result(NotarizationState::unchecked, "its chain could not be checked: no trust anchors are set up");
    const std::vector<crypto::SharedX509> intermediates(ticket.certificates.begin() + 1, ticket.certificates.end());
    // Judged when the service issued it: its signing certificate lives about a year.
    const ChainEvaluation chain = trust.evaluate_chain(leaf, intermediates, ticket.issued);
    if (chain.trust != ChainTrust::trusted)
        return result(NotarizationState::unchecked,
                      "its chain could not be checked: \"" + issuer_common_name(ticket.certificates.back().get())
                          + "\" is not among the trust anchors");
    if (!is_one_of_roots(chain.chain.back().get(), trust.apple_roots()) || !has_ticket_signing_mark(leaf))
        return result(NotarizationState::unchecked, "its chain does not end in one of Apple's roots");
    return result(NotarizationState::trusted);
}

std::optional<std::vector<std::uint8_t>> stapled_ticket(const xar::Archive& archive)
{
    const std::uint64_t file_size = archive.heap_offset() + archive.heap_size();
    if (archive.heap_size() < kTrailerSize)
        return std::nullopt;
    std::uint8_t trailer[kTrailerSize];
    const ssize_t got = ::pread(archive.fd(), trailer, sizeof trailer, static_cast<off_t>(file_size - kTrailerSize));
    if (got != static_cast<ssize_t>(sizeof trailer))
        return std::nullopt;
    const ByteView view(trailer, sizeof trailer, "ticket trailer");
    if (!has_magic(view, kTrailerMagicField, kTrailerMagic))
        return std::nullopt;
    // stapler leaves a trailer of no length where the heap ends; the ticket and its own follow it.
    const std::uint64_t length = little_endian(view, kTrailerLength);
    if (little_endian(view, kTrailerType) != kTrailerOfTicket || length == 0)
        return std::nullopt;
    if (length > kMaxTicket || length > archive.heap_size() - kTrailerSize)
        throw FormatError("the stapled ticket's trailer names " + std::to_string(length)
                          + " bytes, which do not fit behind the heap");
    std::vector<std::uint8_t> ticket(length);
    const off_t at = static_cast<off_t>(file_size - kTrailerSize - length);
    std::size_t done = 0;
    while (done < ticket.size()) {
        const ssize_t n = ::pread(archive.fd(), ticket.data() + done, ticket.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw FormatError("the stapled ticket cannot be read");
        done += static_cast<std::size_t>(n);
    }
    return ticket;
}

std::uint8_t ticket_hash_type(const std::string& checksum_style)
{
    if (checksum_style == "sha1")
        return kTicketHashSha1;
    if (checksum_style == "sha256")
        return kTicketHashSha256;
    return 0;
}

std::string notarization_text(const NotarizationCheck& check)
{
    switch (check.state) {
    case NotarizationState::absent: return {};
    case NotarizationState::trusted: return "trusted by the Apple notary service";
    case NotarizationState::unchecked: return "a ticket is stapled, but " + check.problem;
    case NotarizationState::other_code: return "the stapled ticket names other code";
    case NotarizationState::invalid: return "the stapled ticket is not valid (" + check.problem + ")";
    }
    return {};
}

} // namespace mactools::signing
