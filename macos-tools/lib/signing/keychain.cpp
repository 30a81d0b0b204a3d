#include "keychain.h"

#include "certificate_info.h"
#include "pkcs12_work_bound.h"
#include "posix_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace mactools::signing {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxKeychainFile = 1024 * 1024;
constexpr std::size_t kMaxPkcs12File = 4 * 1024 * 1024;

struct KeychainFile {
    std::string path;
    std::vector<crypto::SharedX509> certificates;
    std::shared_ptr<EVP_PKEY> key; // set only when it matches the first certificate
};

KeychainFile read_keychain_file(const fs::path& file)
{
    KeychainFile read;
    read.path = file.string();
    std::string text;
    try {
        text = read_small_file(read.path, kMaxKeychainFile);
    } catch (const IoError&) {
        return read;
    }
    crypto::PemContents contents = crypto::read_pem(text);
    for (crypto::X509Ptr& cert : contents.certificates)
        read.certificates.push_back(crypto::share(std::move(cert)));
    if (contents.key && !read.certificates.empty()
        && X509_check_private_key(read.certificates.front().get(), contents.key.get()) == 1)
        read.key = std::shared_ptr<EVP_PKEY>(contents.key.release(), EVP_PKEY_free);
    ERR_clear_error();
    return read;
}

std::string judge(const Identity& identity, const std::vector<crypto::SharedX509>& others, const TrustStore& trust)
{
    std::string problem = crypto::validity_problem(identity.certificate.get());
    if (!problem.empty() || !trust.configured())
        return problem;
    switch (trust.evaluate(identity.certificate.get(), others)) {
    case ChainTrust::trusted: return {};
    case ChainTrust::expired: return "CSSMERR_TP_CERT_EXPIRED";
    case ChainTrust::not_yet_valid: return "CSSMERR_TP_CERT_NOT_VALID_YET";
    case ChainTrust::untrusted: break;
    }
    return "CSSMERR_TP_NOT_TRUSTED";
}

// Opens the keychain folder, creating it (0700, and its parents) when missing. The
// last component must be a real folder, not a symbolic link to one.
UniqueFd open_keychain_folder(const std::string& folder)
{
    std::error_code error;
    const fs::path path(folder);
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw_errno("cannot create the keychain folder", folder);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        throw_errno("cannot open the keychain folder (it must be a folder, not a link)", folder);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        throw_errno("cannot read the keychain folder", folder);
    // Another user's folder, or one others may write to, could have its identities replaced
    // behind this user's back: it is refused as it is, and left unchanged.
    if (st.st_uid != ::geteuid())
        throw std::runtime_error("the keychain folder " + folder + " belongs to another user (uid "
                                 + std::to_string(st.st_uid)
                                 + "); nothing was imported and the folder was not changed");
    if ((st.st_mode & 022) != 0)
        throw std::runtime_error("the keychain folder " + folder
                                 + " is writable by its group or by others; nothing was imported and the folder "
                                   "was not changed (make it private with chmod 700)");
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        throw_errno("cannot make the keychain folder private", folder);
    return fd;
}

std::string pem_of(const std::vector<X509*>& certs, EVP_PKEY* key)
{
    crypto::BioPtr out(BIO_new(BIO_s_mem()));
    if (!out)
        throw std::runtime_error("out of memory");
    if (key != nullptr && PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot encode the private key: " + crypto::last_error());
    for (X509* cert : certs)
        if (PEM_write_bio_X509(out.get(), cert) != 1)
            throw std::runtime_error("cannot encode a certificate: " + crypto::last_error());
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Writes `text` as `name` in the folder: a private temporary file, then a rename.
void store_file(int folder_fd, const std::string& folder, const std::string& name, const std::string& text)
{
    const std::string temp = "." + name + ".tmp";
    ::unlinkat(folder_fd, temp.c_str(), 0);
    UniqueFd fd(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        throw_errno("cannot write to the keychain", folder + "/" + temp);
    try {
        write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), folder + "/" + temp);
        if (::fsync(fd.get()) != 0)
            throw_errno("cannot write to the keychain", folder + "/" + temp);
        if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0)
            throw_errno("cannot write to the keychain", folder + "/" + name);
    } catch (...) {
        ::unlinkat(folder_fd, temp.c_str(), 0);
        throw;
    }
}

struct ProviderUnloader {
    void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};

// The "*.pem" files of a keychain folder, read, in file-name order; none when it is missing.
std::vector<KeychainFile> read_keychain_files(const std::string& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return {};
    std::vector<fs::path> files;
    fs::directory_iterator entries(folder, error);
    if (error)
        throw std::runtime_error("cannot read keychain folder " + folder + ": " + error.message());
    for (const fs::directory_entry& entry : entries)
        if (entry.path().extension() == ".pem" && entry.is_regular_file(error))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<KeychainFile> read;
    for (const fs::path& file : files)
        read.push_back(read_keychain_file(file));
    return read;
}

} // namespace

std::vector<crypto::SharedX509> read_keychain_certificates(const std::string& folder)
{
    std::vector<crypto::SharedX509> certificates;
    for (const KeychainFile& file : read_keychain_files(folder))
        certificates.insert(certificates.end(), file.certificates.begin(), file.certificates.end());
    return certificates;
}

std::vector<Identity> read_identities(const std::string& folder, const TrustStore& trust)
{
    const std::vector<KeychainFile> read = read_keychain_files(folder);
    std::vector<crypto::SharedX509> every_certificate;
    for (const KeychainFile& file : read)
        every_certificate.insert(every_certificate.end(), file.certificates.begin(), file.certificates.end());

    std::vector<Identity> identities;
    for (const KeychainFile& file : read) {
        if (!file.key)
            continue;
        Identity identity;
        identity.certificate = file.certificates.front();
        identity.chain.assign(file.certificates.begin() + 1, file.certificates.end());
        identity.key = file.key;
        identity.file = file.path;
        const std::optional<std::string> name = crypto::display_name(identity.certificate.get());
        identity.summary.sha1_hex = crypto::fingerprint_hex(identity.certificate.get(), EVP_sha1());
        if (!name || identity.summary.sha1_hex.empty())
            continue;
        identity.summary.name = *name;
        identity.summary.invalid_reason = judge(identity, every_certificate, trust);
        identities.push_back(std::move(identity));
    }
    return identities;
}

ImportResult import_pkcs12(const std::string& folder, const std::string& p12_path, const std::string& password)
{
    // Keys exported by older systems use ciphers OpenSSL 3 keeps in its legacy provider.
    // It is needed only while the file is decrypted, and unloaded after: a provider
    // left loaded is memory libcrypto's exit handler does not give back.
    const std::unique_ptr<OSSL_PROVIDER, ProviderUnloader> legacy(OSSL_PROVIDER_try_load(nullptr, "legacy", 1));
    const std::string bytes = read_small_file(p12_path, kMaxPkcs12File);
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<PKCS12, crypto::Freer<PKCS12, PKCS12_free>> p12(
        d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
    if (!p12) {
        ERR_clear_error();
        throw std::runtime_error("SecKeychainItemImport: Unknown format in import. (\"" + p12_path
                                 + "\" is not a PKCS#12 file)");
    }
    // The iteration counts are bounded before any key is derived from the password.
    check_pkcs12_mac_work(p12.get());
    if (PKCS12_verify_mac(p12.get(), password.c_str(), static_cast<int>(password.size())) != 1
        && !(password.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1)) {
        ERR_clear_error();
        throw std::runtime_error("SecKeychainItemImport: MAC verification failed during PKCS12 import (wrong "
                                 "password?)");
    }
    check_pkcs12_encryption_work(p12.get(), password);
    EVP_PKEY* raw_key = nullptr;
    X509* raw_cert = nullptr;
    STACK_OF(X509)* raw_others = nullptr;
    if (PKCS12_parse(p12.get(), password.c_str(), &raw_key, &raw_cert, &raw_others) != 1) {
        const std::string reason = crypto::last_error();
        throw std::runtime_error("SecKeychainItemImport: cannot read \"" + p12_path + "\" (" + reason + ")");
    }
    const crypto::KeyPtr key(raw_key);
    const crypto::X509Ptr cert(raw_cert);
    std::vector<crypto::X509Ptr> others;
    while (raw_others != nullptr && sk_X509_num(raw_others) > 0)
        others.emplace_back(sk_X509_shift(raw_others));
    sk_X509_free(raw_others);

    // Every file is made before the first is stored: one the keychain would not read back
    // (past its size limit) refuses the import whole.
    ImportResult result;
    std::vector<std::pair<std::string, std::string>> files; // name, text
    if (cert && key) {
        std::vector<X509*> chain{cert.get()};
        for (const crypto::X509Ptr& other : others)
            chain.push_back(other.get());
        files.emplace_back(crypto::fingerprint_hex(cert.get(), EVP_sha1()) + ".pem", pem_of(chain, key.get()));
        result.identities = 1;
    } else {
        if (cert)
            others.insert(others.begin(), crypto::X509Ptr(X509_dup(cert.get())));
        for (const crypto::X509Ptr& other : others)
            files.emplace_back(crypto::fingerprint_hex(other.get(), EVP_sha1()) + ".pem",
                               pem_of({other.get()}, nullptr));
        result.certificates = static_cast<int>(files.size());
    }
    if (files.empty())
        throw std::runtime_error("\"" + p12_path + "\" holds no certificate; nothing was imported");
    for (const auto& [name, text] : files)
        if (text.size() > kMaxKeychainFile)
            throw std::runtime_error(
                "\"" + p12_path + "\" holds " + (cert && key ? "an identity" : "a certificate") + " with "
                + std::to_string(cert && key ? 1 + others.size() : 1) + " certificate(s) that would take "
                + std::to_string(text.size()) + " bytes in the keychain, more than the "
                + std::to_string(kMaxKeychainFile >> 20)
                + " MiB one keychain item may take; nothing was imported (leave out the certificates the identity "
                  "does not need)");
    const UniqueFd folder_fd = open_keychain_folder(folder);
    for (const auto& [name, text] : files)
        store_file(folder_fd.get(), folder, name, text);
    return result;
}

} // namespace mactools::signing
