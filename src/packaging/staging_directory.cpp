#include "staging_directory.h"

#include "tree_removal.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

fs::path native(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

[[noreturn]] void fail(const QString& what, const QString& path, const std::string& reason)
{
    throw std::runtime_error(
        QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(reason.c_str())).toStdString());
}

} // namespace

QString create_staging_directory(const QString& parent, const QString& stamp)
{
    QByteArray name = QFile::encodeName(parent + QStringLiteral("/pkg_build_") + stamp + QStringLiteral("_XXXXXX"));
    if (::mkdtemp(name.data()) == nullptr) // mode 0700, created atomically
        fail(QStringLiteral("Could not create directory"), QFile::decodeName(name), std::strerror(errno));
    return QFile::decodeName(name);
}

void create_directories(const QString& path)
{
    std::error_code error;
    fs::create_directories(native(path), error);
    if (error)
        fail(QStringLiteral("Could not create directory"), path, error.message());
}

void mirror_existing_directory_modes(const QString& root_dir, const InstallLocation& install_location)
{
    QString real;
    QString staged = root_dir;
    for (const QString& part : install_location.components()) {
        real += QLatin1Char('/') + part;
        staged += QLatin1Char('/') + part;
        struct stat info;
        if (::stat(QFile::encodeName(real).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        const mode_t mode = (info.st_mode & 07777) | S_IRWXU;
        if (::chmod(QFile::encodeName(staged).constData(), mode) != 0)
            fail(QStringLiteral("Could not set permissions of"), staged, std::strerror(errno));
    }
}

void create_directory(const QString& path)
{
    std::error_code error;
    fs::create_directory(native(path), error);
    if (error)
        fail(QStringLiteral("Could not create directory"), path, error.message());
}

void write_text_file(const QString& path, const QString& content, unsigned mode)
{
    const std::string bytes = content.toStdString();
    {
        std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
        if (!out)
            fail(QStringLiteral("Could not write"), path, std::strerror(errno));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            fail(QStringLiteral("Could not write"), path, std::strerror(errno));
    }
    std::error_code error;
    fs::permissions(native(path), static_cast<fs::perms>(mode), fs::perm_options::replace, error);
    if (error)
        fail(QStringLiteral("Could not set permissions of"), path, error.message());
}

void remove_tree(const QString& path, bool ignore_errors)
{
    try {
        remove_tree_through_descriptors(QFile::encodeName(path).toStdString());
    } catch (const std::system_error& error) {
        if (!ignore_errors)
            fail(QStringLiteral("Could not remove"), path, error.code().message());
    }
}

bool path_exists(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

std::uint64_t file_size(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        fail(QStringLiteral("Could not read the size of"), path, std::strerror(errno));
    return static_cast<std::uint64_t>(info.st_size);
}
