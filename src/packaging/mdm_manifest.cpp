#include "mdm_manifest.h"

#include <QCryptographicHash>
#include <QFile>

#include <stdexcept>

namespace {

QString key(const QString& indent, const char* name)
{
    return indent + QStringLiteral("<key>") + QLatin1String(name) + QStringLiteral("</key>\n");
}

QString string(const QString& indent, const QString& value)
{
    return indent + QStringLiteral("<string>") + value.toHtmlEscaped() + QStringLiteral("</string>\n");
}

QString integer(const QString& indent, std::int64_t value)
{
    return indent + QStringLiteral("<integer>") + QString::number(value) + QStringLiteral("</integer>\n");
}

} // namespace

QStringList chunk_sha256s(const QString& path, std::int64_t chunk_bytes, std::int64_t* size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    QStringList hashes;
    std::int64_t total = 0;
    constexpr qint64 BLOCK = 1 << 20;
    do {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::int64_t in_chunk = 0;
        while (in_chunk < chunk_bytes) {
            const QByteArray block = file.read(std::min<qint64>(BLOCK, chunk_bytes - in_chunk));
            if (block.isEmpty())
                break;
            hash.addData(block);
            in_chunk += block.size();
        }
        if (file.error() != QFileDevice::NoError)
            throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        if (in_chunk == 0 && !hashes.isEmpty())
            break;
        hashes.append(QString::fromLatin1(hash.result().toHex()));
        total += in_chunk;
    } while (!file.atEnd());
    if (size != nullptr)
        *size = total;
    return hashes;
}

QString manifest_plist(const ManifestFacts& facts)
{
    const QString i3 = QStringLiteral("\t\t\t"), i4 = QStringLiteral("\t\t\t\t"), i5 = QStringLiteral("\t\t\t\t\t");
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n<dict>\n\t<key>items</key>\n\t<array>\n\t\t<dict>\n");
    text += key(i3, "assets") + i3 + QStringLiteral("<array>\n") + i4 + QStringLiteral("<dict>\n");
    text += key(i5, "kind") + string(i5, QStringLiteral("software-package"));
    text += key(i5, "sha256-size") + integer(i5, MANIFEST_CHUNK_BYTES);
    text += key(i5, "sha256s") + i5 + QStringLiteral("<array>\n");
    for (const QString& hash : facts.sha256s)
        text += string(i5 + QLatin1Char('\t'), hash);
    text += i5 + QStringLiteral("</array>\n");
    text += key(i5, "url") + string(i5, facts.url);
    text += i4 + QStringLiteral("</dict>\n") + i3 + QStringLiteral("</array>\n");
    text += key(i3, "metadata") + i3 + QStringLiteral("<dict>\n");
    text += key(i4, "bundle-identifier") + string(i4, facts.bundle_identifier);
    text += key(i4, "bundle-version") + string(i4, facts.bundle_version);
    text += key(i4, "kind") + string(i4, QStringLiteral("software"));
    text += key(i4, "sizeInBytes") + integer(i4, facts.size);
    text += key(i4, "title") + string(i4, facts.title);
    text += i3 + QStringLiteral("</dict>\n");
    return text + QStringLiteral("\t\t</dict>\n\t</array>\n</dict>\n</plist>\n");
}
