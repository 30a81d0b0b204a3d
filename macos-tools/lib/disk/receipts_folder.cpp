#include "receipts_folder.h"

#include "dir_fd_walk.h"
#include "format_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

namespace {
constexpr std::size_t kMaxReceiptPlist = 16u << 20;
const std::string kPlistSuffix = ".plist";
const std::string kBomSuffix = ".bom";

void make_directories(const std::string& path)
{
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        partial = path.substr(0, slash == std::string::npos ? path.size() : slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            throw_errno("cannot create the receipts folder", partial);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

bool is_regular_at(int dir_fd, const char* name)
{
    struct stat st { };
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}
} // namespace

ReceiptsFolder open_receipts_folder_at(const std::string& dir, bool create)
{
    if (create)
        make_directories(dir);
    ReceiptsFolder folder;
    folder.path = dir;
    folder.fd = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.fd.valid() && (create || errno != ENOENT))
        throw_errno("cannot open the receipts folder", dir);
    return folder;
}

ReceiptsFolder open_receipts_folder(const std::string& volume, const std::string& chosen, bool create)
{
    if (!chosen.empty())
        return open_receipts_folder_at(chosen, create);
    ReceiptsFolder folder;
    folder.path = volume;
    while (folder.path.size() > 1 && folder.path.back() == '/')
        folder.path.pop_back();
    UniqueFd volume_fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!volume_fd.valid())
        throw_errno("cannot open the volume", volume);
    folder.fd = open_receipts_below(std::move(volume_fd), folder.path, create);
    return folder;
}

UniqueFd open_receipts_below(UniqueFd volume, std::string& path, bool create)
{
    UniqueFd current = std::move(volume);
    for (const char* name : {"var", "db", "receipts"}) {
        path += (path == "/" ? "" : "/") + std::string(name);
        UniqueFd child;
        for (int attempt = 0; attempt < 2; ++attempt) {
            child = try_open_folder_at(current.get(), name);
            if (child.valid())
                break;
            if (errno != ENOENT) {
                struct stat st { };
                if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    if (S_ISLNK(st.st_mode))
                        throw IoError("\"" + path
                                      + "\" is a symbolic link; receipts are never written or read through one");
                    if (!S_ISDIR(st.st_mode))
                        throw IoError("cannot create the receipts folder \"" + path
                                      + "\": something that is not a folder is in the way");
                }
                throw_errno("cannot open the receipts folder", path);
            }
            if (!create)
                return UniqueFd();
            if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST)
                throw_errno("cannot create the receipts folder", path);
        }
        if (!child.valid())
            throw IoError("the receipts folder \"" + path + "\" keeps disappearing");
        current = std::move(child);
    }
    return current;
}

std::string receipt_plist_path(const std::string& dir, const std::string& identifier)
{
    check_identifier(identifier);
    return dir + "/" + identifier + kPlistSuffix;
}

std::string receipt_bom_path(const std::string& dir, const std::string& identifier)
{
    check_identifier(identifier);
    return dir + "/" + identifier + kBomSuffix;
}

namespace {

// The receipt file `name` in the open folder, never through a link, and its size; nothing
// when it does not exist. A link, a non-regular file or one that cannot be opened throws.
std::optional<std::pair<UniqueFd, std::uint64_t>> open_receipt_file(const ReceiptsFolder& folder,
                                                                    const std::string& name, const std::string& path)
{
    if (!folder.fd.valid())
        return std::nullopt;
    // O_NONBLOCK: a FIFO planted in place of the receipt must not hang the reader.
    UniqueFd fd(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::nullopt;
        if (errno == ELOOP)
            throw IoError("the receipt \"" + path + "\" is a symbolic link; it is not read through");
        throw_errno("cannot open the receipt", path);
    }
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        throw_errno("cannot examine the receipt", path);
    if (!S_ISREG(st.st_mode))
        throw IoError("the receipt \"" + path + "\" is not a regular file");
    return std::make_pair(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

} // namespace

std::optional<Receipt> load_receipt(const ReceiptsFolder& folder, const std::string& identifier)
{
    const std::string path = receipt_plist_path(folder.path, identifier);
    const auto opened = open_receipt_file(folder, identifier + kPlistSuffix, path);
    if (!opened)
        return std::nullopt;
    return parse_receipt(read_small_fd(opened->first.get(), kMaxReceiptPlist, path), identifier, path);
}

std::optional<std::pair<UniqueFd, std::uint64_t>> open_receipt_bom(const ReceiptsFolder& folder,
                                                                   const std::string& identifier)
{
    check_identifier(identifier);
    return open_receipt_file(folder, identifier + kBomSuffix, receipt_bom_path(folder.path, identifier));
}

std::optional<Receipt> load_receipt(const std::string& dir, const std::string& identifier)
{
    check_identifier(identifier);
    return load_receipt(open_receipts_folder_at(dir, false), identifier);
}

PendingReceipt::PendingReceipt(ReceiptsFolder folder, const Receipt& receipt, const std::vector<std::uint8_t>& bom)
    : PendingReceipt(std::move(folder), receipt,
                     [&bom](int fd, const std::string& path) { write_all(fd, bom.data(), bom.size(), path); })
{
}

PendingReceipt::PendingReceipt(ReceiptsFolder folder, const Receipt& receipt, const BomWriter& write_bom)
    : folder_(std::move(folder)), identifier_(receipt.identifier)
{
    check_identifier(receipt.identifier);
    check_version(receipt.version);
    if (!folder_.fd.valid())
        throw IoError("the receipts folder \"" + folder_.path + "\" is not open");
    const std::string xml = receipt_xml(receipt);
    try {
        stage(kBomSuffix.c_str(), write_bom);
        stage(kPlistSuffix.c_str(), [&xml](int fd, const std::string& path) {
            write_all(fd, reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), path);
        });
    } catch (...) {
        remove_staged();
        throw;
    }
}

PendingReceipt::~PendingReceipt()
{
    if (!committed_)
        remove_staged();
}

void PendingReceipt::remove_staged()
{
    for (const std::string& name : staged_)
        if (!name.empty())
            ::unlinkat(folder_.fd.get(), name.c_str(), 0);
}

void PendingReceipt::stage(const char* suffix, const std::function<void(int fd, const std::string& path)>& write)
{
    // A hidden name, which list_receipts() passes over, unrelated to the identifier
    // so that it fits a file name whatever the identifier's length.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".staged-%08x%08x%s", random(), random(), suffix);
        UniqueFd fd(::openat(folder_.fd.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            throw_errno("cannot create a receipt file in", folder_.path);
        }
        staged_.push_back(name);
        const std::string path = folder_.path + "/" + name;
        write(fd.get(), path);
        if (::fchmod(fd.get(), 0644) != 0)
            throw_errno("cannot set the mode of", path);
        if (::fsync(fd.get()) != 0)
            throw_errno("cannot flush", path);
        return;
    }
    throw IoError("cannot find a free temporary name in the receipts folder \"" + folder_.path + "\"");
}

void PendingReceipt::commit()
{
    // The Bom first: a receipt whose .plist is there always has its .bom.
    const std::string finals[] = {identifier_ + kBomSuffix, identifier_ + kPlistSuffix};
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        if (::renameat(folder_.fd.get(), staged_[i].c_str(), folder_.fd.get(), finals[i].c_str()) != 0)
            throw_errno("cannot move the receipt into place as", folder_.path + "/" + finals[i]);
        staged_[i].clear();
    }
    committed_ = true;
}

void write_receipt(const std::string& dir, const Receipt& receipt, const std::vector<std::uint8_t>& bom)
{
    check_identifier(receipt.identifier);
    PendingReceipt pending(open_receipts_folder_at(dir, true), receipt, bom);
    pending.commit();
}

std::vector<std::string> list_receipts(const std::string& dir)
{
    std::vector<std::string> ids;
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        if (errno == ENOENT)
            return ids;
        throw_errno("cannot read the receipts folder", dir);
    }
    while (const dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name.size() <= kPlistSuffix.size()
            || name.compare(name.size() - kPlistSuffix.size(), kPlistSuffix.size(), kPlistSuffix) != 0)
            continue;
        std::string id = name.substr(0, name.size() - kPlistSuffix.size());
        try {
            check_identifier(id);
        } catch (const FormatError&) {
            continue;
        }
        if (is_regular_at(::dirfd(handle), entry->d_name))
            ids.push_back(std::move(id));
    }
    ::closedir(handle);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool forget_receipt(const std::string& dir, const std::string& identifier)
{
    // unlink() removes a planted link itself, never what it points to.
    const std::string plist_path = receipt_plist_path(dir, identifier);
    if (::unlink(plist_path.c_str()) != 0) {
        if (errno == ENOENT)
            return false;
        throw_errno("cannot remove", plist_path);
    }
    const std::string bom_path = receipt_bom_path(dir, identifier);
    if (::unlink(bom_path.c_str()) != 0 && errno != ENOENT)
        throw_errno("cannot remove", bom_path);
    return true;
}

} // namespace mactools
