#include "keychain_folders.h"

#include "dir_fd_walk.h"
#include "posix_file.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace mactools::signing {

namespace {

constexpr const char* kVerifierFile = ".keychain-password";
constexpr std::size_t kMaxVerifierFile = 4096;
constexpr int kIterations = 200000;
constexpr std::size_t kSaltBytes = 16, kHashBytes = 32;

std::string hex(const unsigned char* data, std::size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

std::vector<unsigned char> derived(const std::string& password, const std::vector<unsigned char>& salt, int iterations)
{
    std::vector<unsigned char> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                          out.data())
        != 1)
        throw std::runtime_error("cannot derive the keychain's password verifier");
    return out;
}

std::vector<unsigned char> unhex(const std::string& text)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::runtime_error("the keychain's password verifier is damaged");
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The first line of a small file; nothing when it does not exist.
std::optional<std::string> first_line(const std::string& path)
{
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return std::nullopt;
    std::istringstream text(read_small_file(path, kMaxVerifierFile));
    std::string line;
    std::getline(text, line);
    return line;
}

bool is_folder(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

KeychainError no_such_keychain(const std::string& folder)
{
    return KeychainError("The specified keychain could not be found. (" + folder + ")", 50);
}

} // namespace

void create_keychain(const std::string& folder, const std::string& password)
{
    const fs::path path(folder);
    std::error_code error;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            throw KeychainError("A keychain with the same name already exists. (" + folder + ")", 48);
        throw_errno("cannot create the keychain folder", folder);
    }
    if (password.empty())
        return;
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("cannot make a salt for the keychain's password verifier");
    const std::vector<unsigned char> hash = derived(password, salt, kIterations);
    const std::string text = "pbkdf2-sha256 " + std::to_string(kIterations) + " " + hex(salt.data(), salt.size()) + " "
        + hex(hash.data(), hash.size()) + "\n";
    AtomicOutputFile out(folder + "/" + kVerifierFile, 0600);
    write_all(out.fd(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out.temp_path());
    out.commit();
}

void check_keychain_exists(const std::string& folder)
{
    if (!is_folder(folder))
        throw no_such_keychain(folder);
}

void check_keychain_password(const std::string& folder, const std::optional<std::string>& password)
{
    if (!is_folder(folder))
        throw no_such_keychain(folder);
    const std::optional<std::string> verifier = first_line(folder + "/" + kVerifierFile);
    if (!verifier)
        return;
    if (!password)
        throw std::runtime_error("the keychain " + folder
                                 + " has a password and this security asks for none at a terminal: give it with -p");
    std::istringstream fields(*verifier);
    std::string scheme, salt, hash;
    int iterations = 0;
    fields >> scheme >> iterations >> salt >> hash;
    if (scheme != "pbkdf2-sha256" || iterations < 1 || iterations > 10 * kIterations)
        throw std::runtime_error("the keychain's password verifier is damaged (" + folder + ")");
    const std::vector<unsigned char> expected = unhex(hash);
    const std::vector<unsigned char> got = derived(*password, unhex(salt), iterations);
    if (expected.size() != got.size() || CRYPTO_memcmp(expected.data(), got.data(), got.size()) != 0)
        throw KeychainError("The user name or passphrase you entered is not correct.", 51);
}

void delete_keychain(const std::string& folder)
{
    if (!is_folder(folder))
        throw no_such_keychain(folder);
    fs::path path = fs::path(folder).lexically_normal();
    if (path.filename().empty())
        path = path.parent_path();
    const std::string parent = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const UniqueFd parent_fd = open_folder(parent);
    remove_tree_at(parent_fd.get(), path.filename().string(), folder);
}

} // namespace mactools::signing
