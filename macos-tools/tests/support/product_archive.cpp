#include "product_archive.h"

#include "digest.h"
#include "hostile_xar.h"
#include "package_info.h"
#include "xar_archive.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

void write_product(const QString& path, const std::vector<ProductComponent>& components, const QByteArray& distribution,
                   const std::vector<ResourceMember>& resources)
{
    QTemporaryDir scratch;
    QByteArray heap;
    QByteArray files;
    int id = 1;
    const auto member = [&](const QByteArray& name, const std::vector<std::uint8_t>& bytes) {
        mactools::Digest digest("sha1");
        digest.update(bytes.data(), bytes.size());
        const QByteArray sum = QByteArray::fromStdString(mactools::to_hex(digest.finish()));
        const QByteArray length = QByteArray::number(qulonglong(bytes.size()));
        files += "<file id=\"" + QByteArray::number(id++) + "\"><name>" + name
            + "</name><type>file</type><data><offset>" + QByteArray::number(qulonglong(20 + heap.size()))
            + "</offset><length>" + length + "</length><size>" + length
            + "</size><encoding style=\"application/octet-stream\"/><extracted-checksum style=\"sha1\">" + sum
            + "</extracted-checksum><archived-checksum style=\"sha1\">" + sum + "</archived-checksum></data></file>";
        heap.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    };
    for (const auto& component : components) {
        const QString component_path = scratch.filePath(QString::fromUtf8(component.folder));
        write_package(component_path, component.package);
        const mactools::xar::Archive archive(component_path.toStdString());
        files += "<file id=\"" + QByteArray::number(id++) + "\"><name>" + component.folder
            + "</name><type>directory</type>";
        for (const auto& entry : archive.toc().files) {
            std::vector<std::uint8_t> bytes = archive.read_member(entry, 64 << 20);
            if (entry.path == "PackageInfo") {
                mactools::PackageInfo info = mactools::parse_package_info(bytes.data(), bytes.size());
                info.overwrite_permissions = true;
                const std::string xml = mactools::write_package_info(info);
                bytes.assign(xml.begin(), xml.end());
            }
            member(QByteArray::fromStdString(entry.path), bytes);
        }
        files += "</file>";
    }
    member("Distribution", std::vector<std::uint8_t>(distribution.begin(), distribution.end()));
    for (const ResourceMember& resource : resources) {
        files += "<file id=\"" + QByteArray::number(id++) + "\"><name>Resources</name><type>directory</type>";
        files += "<file id=\"" + QByteArray::number(id++) + "\"><name>" + resource.folder
            + "</name><type>directory</type>";
        member(resource.name, std::vector<std::uint8_t>(resource.bytes.begin(), resource.bytes.end()));
        files += "</file></file>";
    }
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(hostile::raw_xar(files, heap));
}
