#pragma once

#include <string>

// Removes `path` and everything below it, as std::filesystem::remove_all does (a link is
// removed, not followed; nothing there is no error), but through folder descriptors: each
// folder is opened once, without following links, and its items are removed by name inside
// it, so a folder swapped for a link meanwhile is never followed. The files go on worker
// threads, four for each processor the process may run on (at most 32): freeing a file's pages
// is the kernel's work, and where the file system discards freed blocks inside the unlink each
// unlink waits for the disk, so several waits are kept in flight. Everything that can be
// removed is; then the first failure, in the order of a walk on one thread, is thrown as a
// std::system_error naming what could not be removed.
void remove_tree_through_descriptors(const std::string& path);
