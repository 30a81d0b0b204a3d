#pragma once

// xar archives with hand-made tables of contents and headers, for readers that must
// refuse what the library's writer never produces.

#include "digest.h"
#include "hostile_inputs.h"
#include "zlib_codec.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace hostile {

// A xar archive with this text inside its <toc> after a SHA-1 <checksum> at heap offset
// 0 (20 bytes), and `heap` after that checksum (so member offsets start at 20).
inline QByteArray raw_xar(const QByteArray& toc_body, const QByteArray& heap)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar><toc>"
                           "<checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>"
        + toc_body + "</toc></xar>\n";
    const std::vector<std::uint8_t> compressed
        = mactools::zlib_compress(reinterpret_cast<const std::uint8_t*>(xml.constData()), std::size_t(xml.size()));
    mactools::Digest digest("sha1");
    digest.update(compressed.data(), compressed.size());
    const std::vector<std::uint8_t> checksum = digest.finish();

    QByteArray out("xar!");
    put_u16(out, 28);
    put_u16(out, 1);
    put_u64(out, compressed.size());
    put_u64(out, std::uint64_t(xml.size()));
    put_u32(out, 1); // SHA-1
    out.append(reinterpret_cast<const char*>(compressed.data()), qsizetype(compressed.size()));
    out.append(reinterpret_cast<const char*>(checksum.data()), qsizetype(checksum.size()));
    out += heap;
    return out;
}

// A <file> element for a member stored raw at `offset` (relative to the heap) in
// `length` bytes.
inline QByteArray raw_member(int id, const QByteArray& path_name, std::uint64_t offset, std::uint64_t length)
{
    return "<file id=\"" + QByteArray::number(id) + "\"><name>" + path_name
        + "</name><type>file</type><data>"
          "<offset>"
        + QByteArray::number(qulonglong(offset)) + "</offset><length>" + QByteArray::number(qulonglong(length))
        + "</length><size>" + QByteArray::number(qulonglong(length))
        + "</size><encoding style=\"application/octet-stream\"/></data></file>";
}

// The first 28 bytes of a xar archive claiming a TOC of `stored` bytes that inflates to
// `inflated` bytes, with a SHA-1 TOC checksum.
inline QByteArray xar_header(std::uint64_t stored, std::uint64_t inflated)
{
    QByteArray out("xar!");
    put_u16(out, 28);
    put_u16(out, 1);
    put_u64(out, stored);
    put_u64(out, inflated);
    put_u32(out, 1);
    return out;
}

// Writes `bytes`, then extends the file (sparsely: nothing more is written) to `size`.
inline bool write_sparse(const QString& path, const QByteArray& bytes, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.resize(size);
}

} // namespace hostile
