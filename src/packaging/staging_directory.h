#pragma once

#include "install_location.h"

#include <QString>

#include <cstdint>

// File-system steps of a build. Each throws std::runtime_error with a message naming the path
// and the system's reason.

// Creates a fresh directory "<parent>/pkg_build_<stamp>_XXXXXX" (the X's made unique), readable
// only by its owner, and returns its path. It never reuses an existing directory, so two builds
// started in the same second never share one and no other user can prepare it beforehand.
QString create_staging_directory(const QString& parent, const QString& stamp);

// Creates `path` with every missing parent; existing directories are reused.
void create_directories(const QString& path);

// Gives each staged folder between `root_dir` and the payload folder of `install_location` the
// permission bits of the folder it stands for on this machine ("/" + the location's components),
// where that folder exists; the owner keeps read, write and search so that the build can fill and
// remove the tree. The installer applies the payload's folder modes to folders that already exist,
// so without this installing a package for a location under /tmp would take away /tmp's sticky,
// world-writable mode, and one under /Applications would reset its group write bit.
void mirror_existing_directory_modes(const QString& root_dir, const InstallLocation& install_location);

// Creates the directory `path` (its parent must exist); an existing directory is reused.
void create_directory(const QString& path);

// Writes `content` as UTF-8 to `path`, replacing any file there, and sets its permission bits.
void write_text_file(const QString& path, const QString& content, unsigned mode);

// Removes `path` and everything below it. Throws on failure unless `ignore_errors`.
void remove_tree(const QString& path, bool ignore_errors);

// Whether something exists at `path`, following symbolic links (a dangling link is absent).
bool path_exists(const QString& path);

// The size in bytes of the file at `path`.
std::uint64_t file_size(const QString& path);
