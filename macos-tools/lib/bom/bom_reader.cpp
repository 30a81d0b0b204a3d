#include "bom.h"

#include "block_table.h"
#include "path_rules.h"
#include "record.h"
#include "tree_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace mactools::bom {

using layout::Header;
using layout::PathInfo;
using layout::PathKey;
using layout::Record;
using layout::Size64Key;

namespace {

// A Paths leaf entry, checked, before its path is put together: fixed-size, its name left
// in the file (in its key block) and read again when it is needed.
struct PathNode {
    std::uint32_t id = 0;
    std::uint32_t parent_id = 0;
    std::uint32_t record_block = 0;
    std::uint32_t key_block = 0;
    std::uint32_t name_length = 0;
};

// What of a key block is read: the parent id and a name one byte past the longest allowed.
std::size_t name_block_limit(std::size_t max_length)
{
    return PathKey::kNameStart + max_length + 1;
}

// What of a metadata record is read: enough for the longest link target allowed, or for
// the architectures of a universal file (more than a few dozen there are none), and no more.
std::size_t record_limit(std::size_t max_target_length)
{
    constexpr std::size_t kMostArchitectures = 64;
    return std::max(Record::kLinkStart + max_target_length + 1 + Record::kTrailingZeros,
                    Record::kFirstSlice + kMostArchitectures * Record::kSliceSize);
}

// The name in a path's key block, after the parent id: up to its NUL, or the block's end.
std::string_view stored_name(const ByteView& key, std::size_t max_length)
{
    const char* name = reinterpret_cast<const char*>(key.data() + PathKey::kNameStart);
    const std::size_t room = key.size() - PathKey::kNameStart;
    return {name, strnlen(name, std::min(room, max_length + 1))};
}

// Reads one leaf entry's path info, name and record and checks them (the name's form, its
// length, the record, whose link target is charged to the budget); the record is read
// again when the entry is handed on.
PathNode read_path_node(const BlockTable& blocks, std::uint32_t value, std::uint32_t key, ResourceBudget& budget,
                        std::string& name)
{
    PathNode node;
    {
        const BomPiece info = blocks.block(value, "path info", PathInfo::kSize);
        node.id = info.view().u32(PathInfo::path_id);
        node.record_block = info.view().u32(PathInfo::record_block);
    }
    if (node.id == 0) {
        throw FormatError("path info at block " + std::to_string(value) + " has path id 0");
    }

    const BomPiece name_block = blocks.block(key, "path name", name_block_limit(budget.limits().path_length));
    node.key_block = key;
    node.parent_id = name_block.view().u32(PathKey::parent_id);
    const std::size_t max_length = budget.limits().path_length;
    const std::string_view stored = stored_name(name_block.view(), max_length);
    budget.check_path_length(stored.size(), stored);
    if (node.parent_id == 0) {
        if (stored != kRootName) {
            throw FormatError("top entry of the Paths tree is named \"" + printable(stored) + "\", not \".\"");
        }
    } else {
        check_path_name(stored, "path id " + std::to_string(node.id));
    }
    node.name_length = static_cast<std::uint32_t>(stored.size());
    name.assign(stored);

    const BomPiece record = blocks.block(node.record_block, "metadata record", record_limit(max_length));
    const Entry entry = parse_record(record.view(), max_length);
    budget.bom_path_text().spend(entry.link_target.size());
    return node;
}

// The Paths tree's entries, checked, in a compact form: one fixed-size node per entry and
// the length of its path, which is put together from the names in the file only when the
// entry is handed on. Refuses missing parents, loops, bad names and duplicate ids and paths.
class PathIndex {
public:
    PathIndex(const BlockTable& blocks, ResourceBudget& budget) : blocks_(blocks), budget_(budget) { }

    void reserve(std::size_t count)
    {
        nodes_.reserve(count);
        dense_limit_ = 2 * count + 1024;
    }

    // Takes the Paths leaf entries one by one, with the name each has; a repeated id is
    // refused at once, so that a file cannot make the reader collect entries that all name
    // the same few blocks.
    void add(const PathNode& node, const std::string& name)
    {
        budget_.bom_entries().spend(1);
        const auto position = static_cast<std::uint32_t>(nodes_.size());
        bool fresh = false;
        if (node.id < dense_limit_) {
            if (node.id >= dense_.size())
                dense_.resize(
                    std::max<std::size_t>(node.id + 1, std::min<std::size_t>(2 * dense_.size(), dense_limit_)), kNone);
            fresh = dense_[node.id] == kNone;
            if (fresh)
                dense_[node.id] = position;
        } else {
            fresh = sparse_.emplace(node.id, position).second;
        }
        if (!fresh) {
            throw FormatError("path id " + std::to_string(node.id) + " appears twice in the Paths tree");
        }
        // A writer stores the Paths tree sorted by (parent id, name), where two entries of
        // the same path sit side by side: the first such pair is the first repeat.
        if (!nodes_.empty() && ordered_) {
            const auto before = std::make_pair(nodes_.back().parent_id, std::string_view(previous_name_));
            const auto here = std::make_pair(node.parent_id, std::string_view(name));
            if (before == here && !repeat_)
                repeat_ = position;
            ordered_ = before <= here;
        }
        previous_name_ = name;
        nodes_.push_back(node);
    }

    std::size_t size() const { return nodes_.size(); }
    const PathNode& node(std::size_t at) const { return nodes_[at]; }

    void check_all()
    {
        state_.assign(nodes_.size(), State::Pending);
        length_.assign(nodes_.size(), 0);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            check(i);
        }
        std::vector<State>().swap(state_);
        if (!ordered_)
            repeat_ = first_repeat_unordered();
        if (repeat_) {
            throw FormatError("path \"" + printable(path(*repeat_)) + "\" appears twice in the Paths tree");
        }
    }

    // The bytes of all the paths, after check_all().
    std::size_t path_bytes() const
    {
        std::size_t bytes = 0;
        for (const std::uint32_t length : length_)
            bytes += length;
        return bytes;
    }

    // The path of the entry at `at`, after check_all().
    std::string path(std::size_t at) const
    {
        std::string out(length_[at], '\0');
        char* end = out.data() + out.size();
        for (std::size_t here = at;;) {
            const PathNode& node = nodes_[here];
            const BomPiece key = name_block(node);
            const std::string_view name = name_in(node, key);
            end -= name.size();
            std::copy(name.begin(), name.end(), end);
            if (node.parent_id == 0)
                break;
            *--end = '/';
            here = position_of(node.parent_id);
        }
        return out;
    }

    // The position of the entry whose id is `id`, which is in the index.
    std::uint32_t position_of(std::uint32_t id) const { return find(id); }

    // The name of the entry at `at` again, from the file, checked to be the one read first.
    std::string_view name(std::size_t at, BomPiece& holder) const
    {
        holder = name_block(nodes_[at]);
        return name_in(nodes_[at], holder);
    }

private:
    enum class State : std::uint8_t { Pending, InProgress, Done };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    std::uint32_t find(std::uint32_t id) const
    {
        if (id < dense_.size())
            return dense_[id];
        if (id < dense_limit_)
            return kNone;
        const auto found = sparse_.find(id);
        return found == sparse_.end() ? kNone : found->second;
    }

    BomPiece name_block(const PathNode& node) const
    {
        return blocks_.block(node.key_block, "path name", name_block_limit(budget_.limits().path_length));
    }

    // A file read a piece at a time may be rewritten meanwhile: what is read again must be
    // what was checked.
    std::string_view name_in(const PathNode& node, const BomPiece& key) const
    {
        const std::string_view name = stored_name(key.view(), budget_.limits().path_length);
        if (name.size() != node.name_length || key.view().u32(PathKey::parent_id) != node.parent_id
            || (node.parent_id != 0 && name.find('/') != std::string_view::npos))
            throw FormatError("the bill of materials changed while it was read (path id " + std::to_string(node.id)
                              + ")");
        return name;
    }

    void check(std::size_t start)
    {
        // Climb to the first ancestor already done (or the top), then measure back down.
        chain_.clear();
        std::size_t at = start;
        while (state_[at] != State::Done) {
            if (state_[at] == State::InProgress) {
                throw FormatError("parent ids of path id " + std::to_string(nodes_[start].id) + " form a loop");
            }
            state_[at] = State::InProgress;
            chain_.push_back(at);
            const std::uint32_t parent = nodes_[at].parent_id;
            if (parent == 0) {
                break;
            }
            const std::uint32_t found = find(parent);
            if (found == kNone) {
                BomPiece holder = name_block(nodes_[at]);
                throw FormatError("path id " + std::to_string(nodes_[at].id) + " (\""
                                  + printable(name_in(nodes_[at], holder)) + "\") names parent id "
                                  + std::to_string(parent) + ", which is not in the tree");
            }
            at = found;
        }
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            measure(*it);
            state_[*it] = State::Done;
        }
    }

    void measure(std::size_t at)
    {
        const PathNode& node = nodes_[at];
        if (node.parent_id == 0) {
            budget_.bom_path_text().spend(kRootName.size());
            length_[at] = static_cast<std::uint32_t>(kRootName.size());
            return;
        }
        const std::size_t parent = position_of(node.parent_id);
        const std::size_t length = std::size_t(length_[parent]) + 1 + node.name_length;
        if (length > budget_.limits().path_length)
            budget_.check_path_length(length, path(parent));
        budget_.bom_path_text().spend(length);
        length_[at] = static_cast<std::uint32_t>(length);
    }

    // Names hold no '/', so two entries have the same path exactly when two entries share
    // parent id and name (the two tops are both ".", under parent id 0). For a tree in any
    // other order than a writer's, the pairs are compared by a hash of each, and only those
    // whose hashes meet by their names: the position of the first entry, in the tree's
    // order, whose path an earlier one has.
    std::optional<std::uint32_t> first_repeat_unordered() const
    {
        struct Keyed {
            std::uint64_t hash;
            std::uint32_t position;
        };
        std::vector<Keyed> keyed(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            BomPiece holder;
            const std::string_view name = this->name(i, holder);
            std::uint64_t hash = 1469598103934665603ull ^ nodes_[i].parent_id;
            for (const char c : name)
                hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
            keyed[i] = {hash, static_cast<std::uint32_t>(i)};
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.position < b.position;
        });
        std::optional<std::uint32_t> first;
        for (std::size_t run = 0; run < keyed.size();) {
            std::size_t end = run + 1;
            while (end < keyed.size() && keyed[end].hash == keyed[run].hash)
                ++end;
            for (std::size_t later = run + 1; later < end; ++later) {
                for (std::size_t earlier = run; earlier < later; ++earlier) {
                    if (same_key(keyed[earlier].position, keyed[later].position)) {
                        if (!first || keyed[later].position < *first)
                            first = keyed[later].position;
                        break;
                    }
                }
            }
            run = end;
        }
        return first;
    }

    bool same_key(std::uint32_t a, std::uint32_t b) const
    {
        if (nodes_[a].parent_id != nodes_[b].parent_id)
            return false;
        BomPiece first_holder, second_holder;
        return name(a, first_holder) == name(b, second_holder);
    }

    const BlockTable& blocks_;
    std::vector<PathNode> nodes_;
    std::vector<std::uint32_t> length_;
    std::vector<State> state_;
    std::vector<std::uint32_t> dense_; // position by id, for ids below dense_limit_
    std::size_t dense_limit_ = 1024;
    std::unordered_map<std::uint32_t, std::uint32_t> sparse_; // the others
    std::vector<std::size_t> chain_;
    std::string previous_name_;
    bool ordered_ = true;
    std::optional<std::uint32_t> repeat_;
    ResourceBudget& budget_;
};

// Sizes of 4 GiB and more: the Size64 tree maps a metadata record's block to the full
// size. The tree is optional and informational, so a damaged one is ignored and the
// 32-bit sizes of the records stand.
// A tree of more entries than the Paths tree has (`paths`) is damaged too, and its walk stops
// there.
std::unordered_map<std::uint32_t, std::uint64_t> large_sizes(const BlockTable& blocks, std::size_t paths)
{
    std::unordered_map<std::uint32_t, std::uint64_t> size_of_record;
    try {
        const auto tree = blocks.variable("Size64");
        if (!tree) {
            return {};
        }
        std::size_t visited = 0;
        for_each_leaf_entry(blocks, *tree, "Size64", [&](std::uint32_t value, std::uint32_t key) {
            if (++visited > paths)
                throw FormatError("the Size64 tree has more entries than there are paths");
            const BomPiece size = blocks.block(key, "Size64 key", Size64Key::kSize + 1);
            if (size.view().size() == Size64Key::kSize) {
                size_of_record[value] = size.view().u64(Size64Key::size);
            }
        });
    } catch (const FormatError&) {
        return {};
    }
    return size_of_record;
}

} // namespace

bool has_bom_magic(const std::uint8_t* data, std::size_t size)
{
    return size >= Header::magic.width && std::memcmp(data, Header::kMagic, Header::magic.width) == 0;
}

bool has_bom_magic(const BomBytes& bytes)
{
    if (bytes.size() < Header::magic.width)
        return false;
    const BomPiece start = bytes.piece(0, Header::magic.width, "header");
    return has_bom_magic(start.view().data(), start.view().size());
}

std::vector<Entry> read_bom(const std::uint8_t* data, std::size_t size)
{
    ResourceBudget budget;
    return read_bom(data, size, budget);
}

std::vector<Entry> read_bom(const std::uint8_t* data, std::size_t size, ResourceBudget& budget)
{
    std::vector<Entry> entries;
    for_each_entry(
        data, size, budget, [&entries](Entry& entry) { entries.push_back(std::move(entry)); },
        [&entries](std::size_t count, std::size_t) { entries.reserve(count); });
    return entries;
}

void for_each_entry(const std::uint8_t* data, std::size_t size, ResourceBudget& budget,
                    const std::function<void(Entry&)>& visit,
                    const std::function<void(std::size_t entries, std::size_t path_bytes)>& count)
{
    const BomBytes bytes(data, size);
    for_each_entry(bytes, budget, visit, count);
}

void for_each_entry(const BomBytes& bytes, ResourceBudget& budget, const std::function<void(Entry&)>& visit,
                    const std::function<void(std::size_t entries, std::size_t path_bytes)>& count)
{
    const BlockTable blocks(bytes);
    const auto paths = blocks.variable("Paths");
    if (!paths) {
        throw FormatError("no Paths variable in the variables table");
    }

    PathIndex index(blocks, budget);
    // The leaf entries are counted first (only the tree's nodes are read for that), so that
    // the nodes are not moved again and again as their vector grows. The count stops where
    // the budget does: leaf nodes laid over one another can claim far more entries than the
    // file holds bytes, and each visit is work.
    const std::uint64_t allowed = budget.bom_entries().limit() - budget.bom_entries().used();
    std::uint64_t leaves = 0;
    for_each_leaf_entry(blocks, *paths, "Paths", [&](std::uint32_t, std::uint32_t) {
        if (++leaves > allowed)
            budget.bom_entries().spend(leaves);
    });
    index.reserve(static_cast<std::size_t>(leaves));
    std::string name;
    for_each_leaf_entry(blocks, *paths, "Paths", [&](std::uint32_t value, std::uint32_t key) {
        const PathNode node = read_path_node(blocks, value, key, budget, name);
        index.add(node, name);
    });
    index.check_all();

    // Everything is checked: the entries are put together and handed on one at a time. The
    // Paths tree holds the entries of one folder side by side, so the folder's path is put
    // together once for all of them.
    const std::unordered_map<std::uint32_t, std::uint64_t> size_of_record = large_sizes(blocks, index.size());
    if (count)
        count(index.size(), index.path_bytes());
    const std::size_t max_length = budget.limits().path_length;
    std::uint32_t folder_id = 0;
    std::string folder_path;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const PathNode& node = index.node(i);
        BomPiece record = blocks.block(node.record_block, "metadata record", record_limit(max_length));
        Entry entry = parse_record(record.view(), max_length);
        if (node.parent_id == 0) {
            entry.path = index.path(i);
        } else {
            if (node.parent_id != folder_id) {
                folder_path = index.path(index.position_of(node.parent_id));
                folder_id = node.parent_id;
            }
            BomPiece holder;
            const std::string_view own = index.name(i, holder);
            entry.path.reserve(folder_path.size() + 1 + own.size());
            entry.path = folder_path;
            entry.path += '/';
            entry.path += own;
        }
        entry.id = node.id;
        entry.parent_id = node.parent_id;
        const auto found = size_of_record.find(node.record_block);
        // Only a size that agrees with the record's low 32 bits is taken.
        if (found != size_of_record.end() && static_cast<std::uint32_t>(found->second) == entry.size) {
            entry.size = found->second;
        }
        visit(entry);
    }
}

} // namespace mactools::bom
