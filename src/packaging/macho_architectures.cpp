#include "macho_architectures.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

namespace {

constexpr quint32 FAT_MAGIC = 0xcafebabe;
constexpr quint32 FAT_MAGIC_64 = 0xcafebabf;
constexpr quint32 MH_MAGIC = 0xfeedface;
constexpr quint32 MH_MAGIC_64 = 0xfeedfacf;
// Java class files share the universal magic; their "count" is a class-file version, far above this.
constexpr quint32 MOST_SLICES = 32;
constexpr qint64 HEADER_BYTES = 8 + MOST_SLICES * 32;

QString cpu_name(quint32 cpu_type)
{
    switch (cpu_type) {
    case 7: return QStringLiteral("i386");
    case 0x01000007: return QStringLiteral("x86_64");
    case 0x0100000c: return QStringLiteral("arm64");
    default: return {};
    }
}

void add(QStringList& names, const QString& name)
{
    if (!name.isEmpty() && !names.contains(name))
        names.append(name);
}

} // namespace

QStringList macho_architectures(const QByteArray& header)
{
    if (header.size() < 8)
        return {};
    const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
    const quint32 big = qFromBigEndian<quint32>(bytes);
    const quint32 little = qFromLittleEndian<quint32>(bytes);
    QStringList names;
    if (big == FAT_MAGIC || big == FAT_MAGIC_64) {
        const quint32 count = qFromBigEndian<quint32>(bytes + 4);
        const qsizetype entry = big == FAT_MAGIC ? 20 : 32;
        if (count > MOST_SLICES)
            return {};
        for (quint32 i = 0; i < count && 8 + (i + 1) * entry <= header.size(); ++i)
            add(names, cpu_name(qFromBigEndian<quint32>(bytes + 8 + i * entry)));
    } else if (little == MH_MAGIC || little == MH_MAGIC_64) {
        add(names, cpu_name(qFromLittleEndian<quint32>(bytes + 4)));
    } else if (big == MH_MAGIC || big == MH_MAGIC_64) {
        add(names, cpu_name(qFromBigEndian<quint32>(bytes + 4)));
    }
    return names;
}

QStringList bundle_architectures(const QString& bundle)
{
    QStringList names;
    const QDir folder(bundle + QStringLiteral("/Contents/MacOS"));
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            for (const QString& name : macho_architectures(file.read(HEADER_BYTES)))
                add(names, name);
    }
    names.sort();
    return names;
}
