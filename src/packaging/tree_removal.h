#pragma once

#include <string>

// Removes `path` and everything below it, as std::filesystem::remove_all does (a link is
// removed, not followed; nothing there is no error), but through folder descriptors: each
// folder is opened once, without following links, and its items are removed by name inside
// it, so a folder swapped for a link meanwhile is never followed. The files go on as many
// threads as the process has processors, since freeing a large file's pages is the kernel's
// slow part. Everything that can be removed is; then the first failure, in the order of a
// walk on one thread, is thrown as a std::system_error naming what could not be removed.
void remove_tree_through_descriptors(const std::string& path);
