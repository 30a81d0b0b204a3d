#include "signed_package_surgery.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

namespace {

quint64 big_endian_u64(const QByteArray& bytes, int offset)
{
    return qFromBigEndian<quint64>(bytes.constData() + offset);
}

} // namespace

PackageParts split_package(const QByteArray& file)
{
    PackageParts parts;
    if (file.size() < 28 || !file.startsWith("xar!"))
        return parts;
    parts.header = file.left(28);
    const qint64 compressed = qint64(big_endian_u64(file, 8));
    const quint64 inflated = big_endian_u64(file, 16);
    parts.toc_compressed = file.mid(28, compressed);
    QByteArray with_length(4, '\0');
    qToBigEndian<quint32>(quint32(inflated), with_length.data());
    parts.toc_xml = qUncompress(with_length + parts.toc_compressed);
    parts.heap = file.mid(28 + compressed);
    return parts;
}

QPair<qint64, qint64> PackageParts::slot(const char* element) const
{
    const QRegularExpression pattern(
        QStringLiteral("<%1 style=\"[A-Z]+\">\\s*<offset>(\\d+)</offset>\\s*<size>(\\d+)</size>")
            .arg(QLatin1String(element)));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(toc_xml));
    if (!match.hasMatch())
        return {-1, -1};
    return {match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

QByteArray PackageParts::slot_bytes(const char* element) const
{
    const auto [offset, size] = slot(element);
    return offset < 0 ? QByteArray() : heap.mid(offset, size);
}

QByteArray PackageParts::reassembled() const
{
    const QByteArray compressed = qCompress(toc_xml, 9).mid(4);
    QByteArray fixed = header;
    qToBigEndian<quint64>(quint64(compressed.size()), fixed.data() + 8);
    qToBigEndian<quint64>(quint64(toc_xml.size()), fixed.data() + 16);
    QByteArray new_heap = heap;
    new_heap.replace(0, 20, QCryptographicHash::hash(compressed, QCryptographicHash::Sha1));
    return fixed + compressed + new_heap;
}

qsizetype der_length(const QByteArray& bytes)
{
    if (bytes.size() < 2 || bytes[0] != 0x30)
        return 0;
    const auto first = quint8(bytes[1]);
    if (first < 0x80)
        return 2 + first;
    const int count = first & 0x7f;
    if (count > 4 || bytes.size() < 2 + count)
        return 0;
    qsizetype length = 0;
    for (int i = 0; i < count; ++i)
        length = length * 256 + quint8(bytes[2 + i]);
    return 2 + count + length;
}
