#include "macho_writer.h"

#include "timestamp_token.h"

#include <QCryptographicHash>

#include <openssl/cms.h>
#include <openssl/err.h>

#include <stdexcept>

namespace test_macho {

namespace {

constexpr std::uint32_t kPage = 4096;
constexpr std::uint32_t kSignatureRoom = 32 * 1024;

void put_le32(QByteArray& bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

void put_be32(QByteArray& bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * (3 - i))) & 0xFF);
}

void append_be32(QByteArray& bytes, std::uint32_t value)
{
    const int at = bytes.size();
    bytes.resize(at + 4);
    put_be32(bytes, at, value);
}

void append_le32(QByteArray& bytes, std::uint32_t value)
{
    const int at = bytes.size();
    bytes.resize(at + 4);
    put_le32(bytes, at, value);
}

QByteArray hash(std::uint8_t type, const QByteArray& data)
{
    return QCryptographicHash::hash(data, type == kSha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256);
}

// A CS_CodeDirectory of version 0x20500 over the first `code_limit` bytes of `file`, binding
// `special` (the blobs of special slots 1, 2, ... in order; an empty one hashes as zeros).
QByteArray code_directory(const Signature& signature, std::uint8_t hash_type, const QByteArray& file,
                          std::uint32_t code_limit, bool main_binary, const QList<QByteArray>& special)
{
    constexpr int kHeader = 96;
    const QByteArray identifier = signature.identifier.toUtf8() + '\0';
    const QByteArray team = signature.team_id.toUtf8() + '\0';
    const int hash_size = hash_type == kSha1 ? 20 : 32;
    const std::uint32_t pages = (code_limit + kPage - 1) / kPage;
    const int hash_offset = kHeader + identifier.size() + team.size() + int(special.size()) * hash_size;
    QByteArray cd(hash_offset, '\0');
    std::uint32_t flags = signature.signer == nullptr ? 0x2 : 0; // ad hoc
    if (signature.hardened_runtime)
        flags |= 0x10000;
    put_be32(cd, 0, 0xFADE0C02);
    put_be32(cd, 8, 0x20500);
    put_be32(cd, 12, flags);
    put_be32(cd, 16, std::uint32_t(hash_offset));
    put_be32(cd, 20, kHeader);
    put_be32(cd, 24, std::uint32_t(special.size()));
    put_be32(cd, 28, pages);
    put_be32(cd, 32, code_limit);
    cd[36] = char(hash_size);
    cd[37] = char(hash_type);
    cd[38] = 0;
    cd[39] = 12; // 4 KiB pages
    put_be32(cd, 48, std::uint32_t(kHeader + identifier.size()));
    put_be32(cd, 80, main_binary ? 1 : 0); // execSegFlags: the main binary
    put_be32(cd, 88, signature.hardened_runtime ? 0x000E0000 : 0);
    cd.replace(kHeader, identifier.size(), identifier);
    cd.replace(kHeader + identifier.size(), team.size(), team);
    for (qsizetype slot = special.size(); slot > 0; --slot)
        cd.replace(hash_offset - int(slot) * hash_size, hash_size,
                   special[slot - 1].isEmpty() ? QByteArray(hash_size, '\0') : hash(hash_type, special[slot - 1]));
    for (std::uint32_t page = 0; page < pages; ++page)
        cd += hash(hash_type, file.mid(int(page * kPage), int(std::min(kPage, code_limit - page * kPage))));
    put_be32(cd, 4, std::uint32_t(cd.size()));
    return cd;
}

QByteArray blob(std::uint32_t magic, const QByteArray& body)
{
    QByteArray out;
    append_be32(out, magic);
    append_be32(out, std::uint32_t(8 + body.size()));
    return out + body;
}

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("cannot make the test signature: ") + what + " "
                                 + mactools::crypto::last_error());
}

// The CMS blob: detached SignedData over `directory`, by `signature.signer`.
QByteArray cms_signature(const Signature& signature, const QByteArray& directory)
{
    STACK_OF(X509)* extra = sk_X509_new_null();
    for (const TestCert& cert : signature.chain)
        sk_X509_push(extra, cert.cert.get());
    mactools::crypto::BioPtr content(BIO_new_mem_buf(directory.constData(), int(directory.size())));
    mactools::crypto::CmsPtr cms(CMS_sign(signature.signer->cert.get(), signature.signer->key.get(), extra,
                                          content.get(), CMS_DETACHED | CMS_BINARY));
    sk_X509_free(extra);
    check(cms != nullptr, "CMS_sign");
    if (signature.timestamp_authority != nullptr) {
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
        std::vector<std::uint8_t> signed_value(value->data, value->data + value->length);
        if (signature.timestamp_damage == TimestampDamage::over_other_bytes)
            signed_value.push_back(0);
        std::vector<std::uint8_t> token
            = make_timestamp_token(*signature.timestamp_authority, signed_value, std::time(nullptr));
        if (signature.timestamp_damage == TimestampDamage::byte_changed)
            token[token.size() - 40] ^= 0x01; // inside the authority's signature value, at the token's end
        mactools::signing::add_timestamp_token(signer, token);
    }
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    check(length > 0, "DER");
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

QByteArray super_blob(const QList<QPair<std::uint32_t, QByteArray>>& blobs)
{
    QByteArray index;
    QByteArray data;
    const int header = 12 + 8 * blobs.size();
    for (const auto& [slot, bytes] : blobs) {
        append_be32(index, slot);
        append_be32(index, std::uint32_t(header + data.size()));
        data += bytes;
    }
    QByteArray out;
    append_be32(out, 0xFADE0CC0);
    append_be32(out, std::uint32_t(header + data.size()));
    append_be32(out, std::uint32_t(blobs.size()));
    return out + index + data;
}

} // namespace

std::vector<std::uint8_t> sha1_and_sha256()
{
    std::vector<std::uint8_t> types;
    types.push_back(kSha1);
    types.push_back(kSha256);
    return types;
}

QByteArray entitlements(bool get_task_allow)
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n<dict>\n"
                             "\t<key>com.apple.security.cs.allow-jit</key>\n\t<true/>\n")
        + (get_task_allow ? QByteArrayLiteral("\t<key>com.apple.security.get-task-allow</key>\n\t<true/>\n")
                          : QByteArray())
        + QByteArrayLiteral("</dict>\n</plist>\n");
}

QByteArray thin(const SliceLayout& layout)
{
    const Signature& signature = layout.signature;
    QByteArray commands;
    std::uint32_t count = 0;
    if (layout.sdk) {
        if (layout.old_style_version) {
            append_le32(commands, 0x24); // LC_VERSION_MIN_MACOSX
            append_le32(commands, 16);
            append_le32(commands, 0x000A0600); // minimum 10.6
            append_le32(commands, *layout.sdk);
        } else {
            append_le32(commands, 0x32); // LC_BUILD_VERSION
            append_le32(commands, 24);
            append_le32(commands, 1); // macOS
            append_le32(commands, 0x000B0000); // minimum 11.0
            append_le32(commands, *layout.sdk);
            append_le32(commands, 0); // no tools
        }
        ++count;
    }
    const int signature_command = commands.size();
    if (signature.present) {
        append_le32(commands, 0x1D); // LC_CODE_SIGNATURE
        append_le32(commands, 16);
        append_le32(commands, 0); // dataoff, filled in below
        append_le32(commands, kSignatureRoom);
        ++count;
    }
    QByteArray file(32, '\0');
    put_le32(file, 0, 0xFEEDFACF);
    put_le32(file, 4, layout.cpu_type);
    put_le32(file, 8, layout.cpu_subtype);
    put_le32(file, 12, layout.file_type);
    put_le32(file, 16, count);
    put_le32(file, 20, std::uint32_t(commands.size()));
    file += commands;
    // Two pages and a bit of "code": a pattern that differs from page to page.
    const int code_end = 2 * int(kPage) + 1000;
    while (file.size() < code_end)
        file += char((file.size() * 7 + file.size() / int(kPage)) & 0xFF);
    if (!signature.present)
        return file;
    while (file.size() % 16 != 0)
        file += '\0';
    const std::uint32_t code_limit = std::uint32_t(file.size());
    put_le32(file, 32 + signature_command + 8, code_limit);

    QList<QPair<std::uint32_t, QByteArray>> blobs;
    QByteArray requirements;
    append_be32(requirements, 0); // no requirement
    const QByteArray requirements_blob = blob(0xFADE0C01, requirements);
    // Special slots as codesign binds them: the requirements (2) and the entitlements (5).
    QList<QByteArray> special{QByteArray(), requirements_blob};
    blobs.append({2u, requirements_blob});
    if (signature.entitlements) {
        const QByteArray entitlements_blob = blob(0xFADE7171, *signature.entitlements);
        special << QByteArray() << QByteArray() << entitlements_blob;
        blobs.append({5u, entitlements_blob});
    }
    QByteArray primary;
    for (std::size_t i = 0; i < signature.hash_types.size(); ++i) {
        const QByteArray cd = code_directory(signature, signature.hash_types[i], file, code_limit,
                                             layout.file_type == kExecute, special);
        if (i == 0)
            primary = cd;
        blobs.append({i == 0 ? 0u : 0x1000u + std::uint32_t(i - 1), cd});
    }
    blobs.append({0x10000u, blob(0xFADE0B01, signature.signer ? cms_signature(signature, primary) : QByteArray())});
    // The SuperBlob lists code directories first by slot type, as codesign writes it.
    std::sort(blobs.begin(), blobs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray signature_bytes = super_blob(blobs);
    if (signature_bytes.size() > int(kSignatureRoom))
        throw std::runtime_error("the test signature does not fit its room");
    signature_bytes.resize(int(kSignatureRoom), '\0');
    file += signature_bytes;
    if (signature.change_code_after_signing)
        file[int(kPage) + 10] = char(file[int(kPage) + 10] ^ 0x5A);
    return file;
}

QByteArray universal(const QList<SliceLayout>& slices)
{
    QByteArray header;
    append_be32(header, 0xCAFEBABE);
    append_be32(header, std::uint32_t(slices.size()));
    QByteArray body;
    QList<QByteArray> made;
    for (const SliceLayout& layout : slices)
        made.append(thin(layout));
    int offset = int(kPage);
    for (int i = 0; i < slices.size(); ++i) {
        append_be32(header, slices[i].cpu_type);
        append_be32(header, slices[i].cpu_subtype);
        append_be32(header, std::uint32_t(offset));
        append_be32(header, std::uint32_t(made[i].size()));
        append_be32(header, 12); // 2^12 alignment
        offset += (made[i].size() + int(kPage) - 1) / int(kPage) * int(kPage);
    }
    QByteArray file = header;
    for (const QByteArray& slice : made) {
        file.resize((file.size() + int(kPage) - 1) / int(kPage) * int(kPage), '\0');
        file += slice;
    }
    return file;
}

} // namespace test_macho
