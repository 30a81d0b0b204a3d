#pragma once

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
