#pragma once

// Small files that describe far more than they hold, built byte by byte (apart from the
// library's writers, which refuse to produce them): a bill of materials with a deep
// folder chain and many leaves, and a binary property list referencing one string many
// times. hostile_xar.h adds xar archives with hand-made tables of contents.

#include <QByteArray>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

inline void put_u16(QByteArray& out, std::uint16_t value)
{
    out += char(value >> 8);
    out += char(value);
}

inline void put_u32(QByteArray& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char(value >> shift);
}

inline void put_u64(QByteArray& out, std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out += char(value >> shift);
}

// A BOM whose Paths tree holds ".", then `depth` folders "./d", "./d/d", … one inside
// the next, then `leaves` files with six-character names in the deepest folder. All
// folders share one metadata record and all files another, so each leaf costs about 43
// bytes of file while its path is 2 × depth + 8 bytes long. `record_padding` zero bytes
// after the files' record make its block that much longer (a reader needs none of them).
inline QByteArray deep_bom(int depth, int leaves, int record_padding = 0)
{
    std::vector<QByteArray> blocks(1); // block 0 is the null block
    const auto add = [&](const QByteArray& bytes) {
        blocks.push_back(bytes);
        return std::uint32_t(blocks.size() - 1);
    };
    const auto record = [](std::uint8_t type, std::uint16_t mode) {
        QByteArray r;
        r += char(type);
        r += char(1);
        put_u16(r, 0x000F);
        put_u16(r, mode);
        r += QByteArray(16, '\0'); // uid, gid, mtime, size
        r += char(1);
        r += QByteArray(12, '\0'); // checksum, link length, trailing zeros
        return r;
    };
    const std::uint32_t folder_record = add(record(2, 040755));
    const std::uint32_t file_record = add(record(1, 0100644) + QByteArray(record_padding, '\0'));

    struct Leaf {
        std::uint32_t info, key;
    };
    std::vector<Leaf> entries;
    std::uint32_t id = 0;
    const auto add_path = [&](std::uint32_t parent, const QByteArray& name, std::uint32_t record_block) {
        QByteArray info;
        put_u32(info, ++id);
        put_u32(info, record_block);
        QByteArray key;
        put_u32(key, parent);
        key += name;
        key += '\0';
        entries.push_back({add(info), add(key)});
        return id;
    };
    std::uint32_t parent = add_path(0, ".", folder_record);
    for (int i = 0; i < depth; ++i)
        parent = add_path(parent, "d", folder_record);
    for (int i = 0; i < leaves; ++i)
        add_path(parent, QByteArray::number(2176782336LL + i, 36).right(6), file_record);

    // Leaf nodes of up to 510 entries chained by their next links; the first is the root.
    constexpr std::size_t kPerNode = 510;
    const std::size_t node_count = (entries.size() + kPerNode - 1) / kPerNode;
    const std::uint32_t first_node = std::uint32_t(blocks.size());
    for (std::size_t n = 0; n < node_count; ++n) {
        const std::size_t begin = n * kPerNode;
        const std::size_t end = std::min(entries.size(), begin + kPerNode);
        QByteArray node;
        put_u16(node, 1);
        put_u16(node, std::uint16_t(end - begin));
        put_u32(node, n + 1 < node_count ? first_node + std::uint32_t(n) + 1 : 0);
        put_u32(node, n > 0 ? first_node + std::uint32_t(n) - 1 : 0);
        for (std::size_t i = begin; i < end; ++i) {
            put_u32(node, entries[i].info);
            put_u32(node, entries[i].key);
        }
        add(node);
    }
    QByteArray tree("tree");
    put_u32(tree, 1);
    put_u32(tree, first_node);
    put_u32(tree, 4096);
    put_u32(tree, std::uint32_t(entries.size()));
    tree += '\0';
    const std::uint32_t tree_block = add(tree);

    QByteArray out(512, '\0');
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slot_list(1, {0, 0});
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        slot_list.push_back({std::uint32_t(out.size()), std::uint32_t(blocks[i].size())});
        out += blocks[i];
    }
    QByteArray variables;
    put_u32(variables, 1);
    put_u32(variables, tree_block);
    variables += char(5);
    variables += "Paths";
    const std::uint32_t variables_offset = std::uint32_t(out.size());
    out += variables;
    QByteArray index;
    put_u32(index, std::uint32_t(slot_list.size()));
    for (const auto& [offset, length] : slot_list) {
        put_u32(index, offset);
        put_u32(index, length);
    }
    put_u32(index, 0); // empty free list
    const std::uint32_t index_offset = std::uint32_t(out.size());
    out += index;

    QByteArray header("BOMStore");
    put_u32(header, 1);
    put_u32(header, std::uint32_t(blocks.size() - 1));
    put_u32(header, index_offset);
    put_u32(header, std::uint32_t(index.size()));
    put_u32(header, variables_offset);
    put_u32(header, std::uint32_t(variables.size()));
    out.replace(0, header.size(), header);
    return out;
}

// A BOM whose Paths tree is a chain of `nodes` leaf nodes laid over one another: node i's
// 12-byte header sits 12 bytes after node i-1's and its block runs to the end of them all,
// so each node claims up to 65,535 entries (the headers after its own, read as entries)
// from bytes it shares with every other; or, without `with_entries`, none, each node a long
// block read for nothing. About 20 bytes of file per node.
inline QByteArray overlapping_leaves_bom(std::uint32_t nodes, bool with_entries = true)
{
    constexpr std::uint32_t kHeader = 12, kEntry = 8, kMaxCount = 65535;
    const std::uint32_t start = 512, first_block = 1;
    const std::uint32_t end = start + nodes * kHeader;
    QByteArray out(int(start), '\0');
    for (std::uint32_t i = 0; i < nodes; ++i) {
        const std::uint32_t after = end - (start + i * kHeader) - kHeader;
        put_u16(out, 1);
        put_u16(out, with_entries ? std::uint16_t(std::min(kMaxCount, after / kEntry)) : 0);
        put_u32(out, i + 1 < nodes ? first_block + i + 1 : 0);
        put_u32(out, 0);
    }
    QByteArray tree("tree");
    put_u32(tree, 1);
    put_u32(tree, first_block);
    put_u32(tree, 4096);
    put_u32(tree, 1);
    tree += '\0';
    const std::uint32_t tree_offset = std::uint32_t(out.size());
    out += tree;
    QByteArray variables;
    put_u32(variables, 1);
    put_u32(variables, first_block + nodes);
    variables += char(5);
    variables += "Paths";
    const std::uint32_t variables_offset = std::uint32_t(out.size());
    out += variables;
    QByteArray index;
    put_u32(index, nodes + 2);
    put_u32(index, 0);
    put_u32(index, 0);
    for (std::uint32_t i = 0; i < nodes; ++i) {
        put_u32(index, start + i * kHeader);
        put_u32(index, end - (start + i * kHeader));
    }
    put_u32(index, tree_offset);
    put_u32(index, std::uint32_t(tree.size()));
    put_u32(index, 0); // empty free list
    const std::uint32_t index_offset = std::uint32_t(out.size());
    out += index;
    QByteArray header("BOMStore");
    put_u32(header, 1);
    put_u32(header, nodes + 1);
    put_u32(header, index_offset);
    put_u32(header, std::uint32_t(index.size()));
    put_u32(header, variables_offset);
    put_u32(header, std::uint32_t(variables.size()));
    out.replace(0, header.size(), header);
    return out;
}

// A binary property list whose top object is an array of `references` references to
// one ASCII string of `string_size` bytes.
inline QByteArray shared_string_bplist(std::uint32_t references, std::uint32_t string_size)
{
    QByteArray out("bplist00");
    const std::uint32_t array_offset = std::uint32_t(out.size());
    out += char(0xAF);
    out += char(0x12);
    put_u32(out, references);
    for (std::uint32_t i = 0; i < references; ++i)
        put_u16(out, 1);
    const std::uint32_t string_offset = std::uint32_t(out.size());
    out += char(0x5F);
    out += char(0x12);
    put_u32(out, string_size);
    out += QByteArray(int(string_size), 's');
    const std::uint64_t table = std::uint64_t(out.size());
    for (const std::uint32_t offset : {array_offset, string_offset}) {
        put_u32(out, offset);
    }
    out += QByteArray(6, '\0');
    out += char(4); // offset size
    out += char(2); // reference size
    put_u64(out, 2);
    put_u64(out, 0);
    put_u64(out, table);
    return out;
}

} // namespace hostile
