#pragma once

// Test-side view of a BOM file's raw bytes, written apart from the library's reader so
// that tests can find and damage particular blocks.

#include <QByteArray>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bomtest {

inline std::uint32_t get_u32(const QByteArray& bytes, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::uint16_t get_u16(const QByteArray& bytes, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void set_u32(QByteArray& bytes, int at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * (3 - i)));
    }
}

inline void set_u16(QByteArray& bytes, int at, std::uint16_t value)
{
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value);
}

struct Block {
    int offset;
    int length;
};

inline int index_offset(const QByteArray& bytes)
{
    return static_cast<int>(get_u32(bytes, 16));
}

inline int slot_position(const QByteArray& bytes, std::uint32_t index)
{
    return index_offset(bytes) + 4 + 8 * static_cast<int>(index);
}

inline Block block(const QByteArray& bytes, std::uint32_t index)
{
    const int at = slot_position(bytes, index);
    return {static_cast<int>(get_u32(bytes, at)), static_cast<int>(get_u32(bytes, at + 4))};
}

inline std::uint32_t variable(const QByteArray& bytes, const std::string& name)
{
    int at = static_cast<int>(get_u32(bytes, 24));
    const std::uint32_t count = get_u32(bytes, at);
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t index = get_u32(bytes, at);
        const int length = static_cast<unsigned char>(bytes[at + 4]);
        if (bytes.mid(at + 5, length).toStdString() == name) {
            return index;
        }
        at += 5 + length;
    }
    return 0;
}

inline std::uint32_t paths_root(const QByteArray& bytes)
{
    return get_u32(bytes, block(bytes, variable(bytes, "Paths")).offset + 8);
}

// The (value, key) block pairs of a node.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> node_entries(const QByteArray& bytes, std::uint32_t node)
{
    const Block b = block(bytes, node);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (int i = 0; i < get_u16(bytes, b.offset + 2); ++i) {
        entries.emplace_back(get_u32(bytes, b.offset + 12 + 8 * i), get_u32(bytes, b.offset + 16 + 8 * i));
    }
    return entries;
}

inline bool is_leaf(const QByteArray& bytes, std::uint32_t node)
{
    return get_u16(bytes, block(bytes, node).offset) == 1;
}

} // namespace bomtest
