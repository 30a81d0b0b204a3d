/*
 * Reads a folder of PEM files as a list of signing identities, and works out which folder to use
 * by default. The .pem files are collected, sorted and passed one by one to identity_of, which
 * takes the first certificate and derives its fingerprint, name and validity. A file that yields
 * no certificate, fingerprint or name is left out without an error, while an expired certificate
 * stays in with its reason. OpenSSL objects are held by unique_ptr, so early returns free them.
 */
#include "signing_identity.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace mactools::security {

namespace {

namespace fs = std::filesystem;

struct FreeX509 {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using X509Ptr = std::unique_ptr<X509, FreeX509>;
using BioPtr = std::unique_ptr<BIO, FreeBio>;

// The first certificate in a PEM file; other blocks (a private key, say) are passed over.
X509Ptr read_first_certificate(const fs::path& file)
{
    // Null when the file cannot be opened, which the caller treats like a file without a
    // certificate.
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio)
        return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::optional<std::string> sha1_fingerprint(X509* cert)
{
    // Sized for the largest digest OpenSSL makes; SHA-1 fills 20 bytes, which become 40 hex
    // digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1)
        return std::nullopt;
    static const char HEX[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives "AF".
        hex += HEX[digest[i] >> 4];
        hex += HEX[digest[i] & 0x0f];
    }
    return hex;
}

// The subject's common name; the whole subject in one line when it has none.
std::optional<std::string> subject_name(X509* cert)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    if (subject == nullptr)
        return std::nullopt;
    // The -1 starts the search at the first entry; a negative result means there is no common
    // name.
    const int position = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (position >= 0) {
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, position));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length < 0)
            return std::nullopt;
        // Built with an explicit length, so a zero byte inside the name does not cut it short. The
        // buffer belongs to OpenSSL and is freed once copied.
        std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        return name;
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    // Dropping ASN1_STRFLGS_ESC_MSB keeps non-ASCII characters as UTF-8 instead of escaping their
    // bytes.
    if (!out || X509_NAME_print_ex(out.get(), subject, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return std::nullopt;
    char* text = nullptr;
    // The text still belongs to the BIO, so it is copied into a string before out is destroyed.
    const long length = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<std::size_t>(std::max(length, 0L)));
}

std::string validity_problem(X509* cert)
{
    // X509_cmp_current_time returns 0 for a time it cannot read. Including 0 here reports such a
    // certificate as expired instead of letting it pass as valid.
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
        return "CSSMERR_TP_CERT_EXPIRED";
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0)
        return "CSSMERR_TP_CERT_NOT_VALID_YET";
    return {};
}

std::optional<SigningIdentity> identity_of(const fs::path& file)
{
    const X509Ptr cert = read_first_certificate(file);
    if (!cert)
        return std::nullopt;
    const std::optional<std::string> fingerprint = sha1_fingerprint(cert.get());
    const std::optional<std::string> name = subject_name(cert.get());
    if (!fingerprint || !name)
        return std::nullopt;
    // The third field is empty for a certificate within its dates.
    return SigningIdentity{*fingerprint, *name, validity_problem(cert.get())};
}

} // namespace

std::vector<SigningIdentity> read_keychain_folder(const std::string& folder)
{
    std::error_code error;
    // A missing folder is an empty keychain, not an error; one that exists but cannot be opened
    // throws below.
    if (!fs::is_directory(folder, error))
        return {};

    std::vector<fs::path> files;
    fs::directory_iterator entries(folder, error);
    if (error)
        throw std::runtime_error("cannot read keychain folder " + folder + ": " + error.message());
    for (const fs::directory_entry& entry : entries) {
        // The comparison is case-sensitive, so "a.PEM" is passed over.
        if (entry.path().extension() == ".pem" && entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting keeps the numbering of a listing stable
    // between runs.
    std::sort(files.begin(), files.end());

    std::vector<SigningIdentity> identities;
    for (const fs::path& file : files) {
        if (std::optional<SigningIdentity> identity = identity_of(file))
            identities.push_back(*identity);
    }
    return identities;
}

std::string default_keychain_folder()
{
    // A variable set to an empty string counts as unset, here and in the two lookups below.
    if (const char* folder = std::getenv("CRATEMOOR_KEYCHAIN_DIR"); folder != nullptr && *folder != '\0')
        return folder;
    std::string data_home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
        data_home = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        data_home = std::string(home) + "/.local/share";
    else
        throw std::runtime_error("no keychain folder: set CRATEMOOR_KEYCHAIN_DIR or HOME");
    return data_home + "/cratemoor/keychain";
}

} // namespace mactools::security
