#include "tree_reader.h"

#include <cstring>
#include <string>
#include <vector>

namespace mactools::bom {

using layout::TreeHeader;
using layout::TreeNode;

namespace {

struct Node {
    bool is_leaf = false;
    std::uint16_t count = 0;
    std::uint32_t next = 0;
    BomPiece piece;
    const ByteView& bytes() const { return piece.view(); }
};

// Reads the node's header, then its entries and no more of its block: a node costs what it
// holds, however long the block it claims.
Node read_node(const BlockTable& blocks, std::uint32_t index, const std::string& tree_name)
{
    std::uint16_t is_leaf = 0, count = 0;
    std::uint32_t next = 0;
    {
        const BomPiece header = blocks.block(index, "tree node", TreeNode::kFirstEntry);
        const ByteView& bytes = header.view();
        is_leaf = bytes.u16(TreeNode::is_leaf);
        count = bytes.u16(TreeNode::entry_count);
        next = bytes.u32(TreeNode::next_block);
    }
    if (is_leaf > 1) {
        throw FormatError(tree_name + " tree node at block " + std::to_string(index) + " has leaf flag "
                          + std::to_string(is_leaf));
    }
    const std::size_t needed = TreeNode::kFirstEntry + std::size_t{count} * TreeNode::kEntrySize;
    const std::uint32_t length = blocks.block_length(index, "tree node");
    if (length < needed) {
        throw FormatError(tree_name + " tree node at block " + std::to_string(index) + " claims "
                          + std::to_string(count) + " entries but its block has " + std::to_string(length) + " bytes");
    }
    return Node{is_leaf == 1, count, next, blocks.block(index, "tree node", needed)};
}

class VisitedBlocks {
public:
    explicit VisitedBlocks(std::uint32_t slot_count) : seen_(slot_count, false) { }
    // False if the block was seen before. The index is already checked against the table.
    bool mark(std::uint32_t index)
    {
        if (seen_[index]) {
            return false;
        }
        seen_[index] = true;
        return true;
    }

private:
    std::vector<bool> seen_;
};

} // namespace

void for_each_leaf_entry(const BlockTable& blocks, std::uint32_t tree_block, const char* tree_name,
                         const std::function<void(std::uint32_t value, std::uint32_t key)>& visit)
{
    const std::string name(tree_name);
    const BomPiece header_piece = blocks.block(tree_block, "tree header", TreeHeader::kSize);
    const ByteView& header = header_piece.view();
    header.require(0, TreeHeader::kSize);
    if (std::memcmp(header.data() + TreeHeader::magic.offset, TreeHeader::kMagic, TreeHeader::magic.width) != 0) {
        throw FormatError(name + " tree header lacks the \"tree\" magic");
    }
    const std::uint32_t version = header.u32(TreeHeader::version);
    if (version != TreeHeader::kVersion) {
        throw FormatError(name + " tree has unsupported version " + std::to_string(version));
    }

    VisitedBlocks visited(blocks.slot_count());
    std::uint32_t index = header.u32(TreeHeader::root_block);
    Node node = read_node(blocks, index, name);
    visited.mark(index);
    while (!node.is_leaf) {
        if (node.count == 0) {
            throw FormatError(name + " tree index node at block " + std::to_string(index) + " has no entries");
        }
        index = node.bytes().u32(TreeNode::entry_value, TreeNode::kFirstEntry);
        node = read_node(blocks, index, name);
        if (!visited.mark(index)) {
            throw FormatError(name + " tree index nodes form a cycle at block " + std::to_string(index));
        }
    }

    while (true) {
        for (std::size_t i = 0; i < node.count; ++i) {
            const std::size_t at = TreeNode::kFirstEntry + i * TreeNode::kEntrySize;
            visit(node.bytes().u32(TreeNode::entry_value, at), node.bytes().u32(TreeNode::entry_key, at));
        }
        if (node.next == 0) {
            return;
        }
        index = node.next;
        node = read_node(blocks, index, name);
        if (!node.is_leaf) {
            throw FormatError(name + " tree leaf chain reaches the index node at block " + std::to_string(index));
        }
        if (!visited.mark(index)) {
            throw FormatError(name + " tree leaves form a cycle at block " + std::to_string(index));
        }
    }
}

} // namespace mactools::bom
