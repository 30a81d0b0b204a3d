#pragma once

// Bill of materials ("BOMStore") files: the list of paths with their owners, modes,
// sizes and checksums that a component package carries as its Bom and an installed
// package leaves as its receipt.

#include "bom_pieces.h"
#include "cksum.h"
#include "entry.h"
#include "entry_table.h"
#include "format_error.h"
#include "listing.h"
#include "resource_budget.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mactools::bom {

// The longest path or link target (in bytes, "./" included) the writer accepts and the
// reader returns by default: PATH_MAX on macOS.
inline constexpr std::size_t kMaxPathLength = ResourceLimits().path_length;

// Writes a complete BOM file for these entries, in any order ("." must be among them;
// every other path must be "./" followed by names separated by single slashes, no name
// being empty, "." or "..", and its parent directory must be among the entries).
// Paths get ids depth-first with children in byte order, "." being 1, and the Paths tree
// is sorted by (parent id, name bytes). Throws FormatError naming the offending path.
// Sizes of 4 GiB and more go into the Size64 tree as well as (truncated) the record.
std::vector<std::uint8_t> write_bom(const std::vector<Entry>& entries);

// The same for entries already in a table (entry_table.h), in its order: the form for
// many entries, whose paths are never put together. Throws FormatError naming the path
// of an entry the list above would refuse, or when the table is not in its order.
//
// With `write`, the file is handed to it a piece at a time as it is laid out (about 1 MiB
// is held at most) and the header, handed on as zeros, is returned at the end to be
// written over them: the form for a Bom too large to hold.
std::vector<std::uint8_t> write_bom(const EntryTable& table,
                                    const std::function<void(const std::uint8_t*, std::size_t)>& write = {});

// Reads a BOM file and returns its Paths entries in Paths-tree order (the order lsbom
// prints). Throws FormatError naming the problem for anything malformed. Nothing the
// file states (counts, offsets, lengths, links between nodes) is trusted unchecked.
// The paths and link targets built are charged to the budget's path text, and each
// path to its entries, so a tool listing several files stays within one budget; a
// path or link target past the budget's path length is refused (LimitError).
std::vector<Entry> read_bom(const std::uint8_t* data, std::size_t size, ResourceBudget& budget);

// The same with a fresh budget of the default limits.
std::vector<Entry> read_bom(const std::uint8_t* data, std::size_t size);

// The same entries handed to `visit` one at a time, in the same order, each put together
// when its turn comes: the whole file is checked first (the same checks, the same errors,
// the same charges to the budget), so nothing is handed on from a file that read_bom()
// refuses. `count`, if given, learns the number of entries and the bytes of all their
// paths before the first is handed on.
void for_each_entry(const std::uint8_t* data, std::size_t size, ResourceBudget& budget,
                    const std::function<void(Entry&)>& visit,
                    const std::function<void(std::size_t entries, std::size_t path_bytes)>& count = {});

// The same for a Bom in memory or in a file read a piece at a time (bom_pieces.h): the form
// for a Bom too large to hold, which is never held whole. Only the index of its entries
// (about 30 bytes an entry) is kept while they are handed on.
void for_each_entry(const BomBytes& bytes, ResourceBudget& budget, const std::function<void(Entry&)>& visit,
                    const std::function<void(std::size_t entries, std::size_t path_bytes)>& count = {});

// True if the data starts with the BOMStore magic: what tells "not a BOM at all" apart
// from "a damaged BOM" in a message.
bool has_bom_magic(const std::uint8_t* data, std::size_t size);
bool has_bom_magic(const BomBytes& bytes);

} // namespace mactools::bom
