#include "test_ticket.h"

#include <openssl/evp.h>

namespace {

void append_le(QByteArray& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A DER length for `size` content bytes.
QByteArray der_length(qsizetype size)
{
    if (size < 0x80)
        return QByteArray(1, char(size));
    QByteArray bytes;
    for (qsizetype rest = size; rest > 0; rest >>= 8)
        bytes.prepend(char(rest & 0xff));
    return char(0x80 | bytes.size()) + bytes;
}

} // namespace

QByteArray make_ticket(const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& hashes,
                       std::time_t issued, const TestCert& signer, const QList<TestCert>& chain)
{
    QByteArray certificates = signer.der();
    for (const TestCert& cert : chain)
        certificates += cert.der();
    certificates = char(0x30) + der_length(certificates.size()) + certificates;
    QByteArray body("g8tk");
    append_le(body, 2, 2);
    append_le(body, 20, 2);
    append_le(body, hashes.size(), 4);
    append_le(body, 0, 4);
    append_le(body, std::uint64_t(issued), 8);
    for (const auto& [type, hash] : hashes) {
        body.append(char(type));
        std::vector<std::uint8_t> cut = hash;
        cut.resize(20);
        body.append(reinterpret_cast<const char*>(cut.data()), 20);
    }
    QByteArray ticket("s8ch");
    append_le(ticket, 1, 4);
    append_le(ticket, std::uint64_t(certificates.size()), 4);
    append_le(ticket, std::uint64_t(body.size()), 4);
    ticket += certificates + body;

    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    QByteArray signature;
    const auto* data = reinterpret_cast<const unsigned char*>(ticket.constData());
    if (context != nullptr && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, signer.key.get()) == 1
        && EVP_DigestSign(context, nullptr, &length, data, std::size_t(ticket.size())) == 1) {
        signature.resize(qsizetype(length));
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       std::size_t(ticket.size()));
        signature.resize(qsizetype(length));
    }
    EVP_MD_CTX_free(context);
    return ticket + signature + QByteArray(2, '\0');
}

TestCert make_ticket_signer(const TestCert& issuer, bool marked)
{
    CertificateFields fields{QStringLiteral("Software Ticket Signing"), -1, 30};
    fields.ticket_signing_mark = marked;
    fields.elliptic_key = true;
    return make_leaf(fields, issuer);
}
