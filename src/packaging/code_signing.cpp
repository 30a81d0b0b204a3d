#include "code_signing.h"

#include "macho_architectures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

bool is_code_bundle(const QString& name)
{
    static const QStringList suffixes
        = {QStringLiteral("app"),  QStringLiteral("framework"),      QStringLiteral("appex"),
           QStringLiteral("xpc"),  QStringLiteral("bundle"),         QStringLiteral("plugin"),
           QStringLiteral("kext"), QStringLiteral("systemextension")};
    return suffixes.contains(QFileInfo(name).suffix());
}

bool is_macho(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(8);
    if (head.size() < 4)
        return false;
    const auto magic = QByteArray::fromRawData(head.constData(), 4);
    static const QList<QByteArray> magics = {QByteArray("\xcf\xfa\xed\xfe", 4), QByteArray("\xce\xfa\xed\xfe", 4),
                                             QByteArray("\xfe\xed\xfa\xcf", 4), QByteArray("\xfe\xed\xfa\xce", 4)};
    // A universal binary; the same magic begins a Java class, which names no slice we know.
    if (magic == QByteArray("\xca\xfe\xba\xbe", 4) || magic == QByteArray("\xca\xfe\xba\xbf", 4))
        return !macho_architectures(file.seek(0) ? file.read(4096) : QByteArray()).isEmpty();
    return magics.contains(magic);
}

void collect(const QString& folder, QStringList& found)
{
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.isSymLink())
            continue;
        if (entry.isDir()) {
            collect(entry.filePath(), found);
            if (is_code_bundle(entry.fileName()))
                found.append(entry.filePath());
        } else if (entry.isFile() && is_macho(entry.filePath())) {
            found.append(entry.filePath());
        }
    }
}

} // namespace

QStringList code_signing_order(const QString& bundle)
{
    QStringList found;
    collect(bundle, found);
    // Deeper first; a bundle follows what lies inside it, which is deeper. Equal depths keep the
    // walk's order, files of a folder before the folder's bundles.
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    found.append(bundle);
    return found;
}

QStringList codesign_arguments(const QString& identity, bool timestamp, const QString& path)
{
    return {QStringLiteral("codesign"),
            QStringLiteral("--force"),
            QStringLiteral("--sign"),
            identity,
            QStringLiteral("--options"),
            QStringLiteral("runtime"),
            timestamp ? QStringLiteral("--timestamp") : QStringLiteral("--timestamp=none"),
            path};
}
