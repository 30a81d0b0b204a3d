#include "package_info.h"

#include "bom/path_rules.h"
#include "format_error.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace mactools {

namespace {
QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

void bundle_refs(QXmlStreamWriter& xml, const char* element, const std::vector<BundleInfo>& bundles)
{
    xml.writeStartElement(element);
    for (const BundleInfo& bundle : bundles) {
        if (bundle.id.empty())
            continue;
        xml.writeEmptyElement("bundle");
        xml.writeAttribute("id", q(bundle.id));
    }
    xml.writeEndElement();
}

bool is_true(const QStringView value)
{
    return value == u"true";
}

// `text` as a message shows it: control bytes written as \xNN, a long text cut short.
std::string shown(const std::string& text)
{
    constexpr std::size_t kShown = 80;
    return bom::printable(std::string_view(text).substr(0, kShown)) + (text.size() > kShown ? "..." : "");
}

// The common rules for identifiers and versions; `what` is "identifier" or "version".
void check_label(const std::string& text, const char* what, std::size_t max_length)
{
    const std::string quoted = "the package " + std::string(what) + " \"" + shown(text) + "\"";
    if (text.empty())
        throw FormatError("the package " + std::string(what) + " is empty");
    if (text.size() > max_length)
        throw FormatError(quoted + " is " + std::to_string(text.size()) + " bytes long; at most "
                          + std::to_string(max_length) + " are allowed");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            throw FormatError(quoted + " holds a control character");
        if (c == '/')
            throw FormatError(quoted + " holds a \"/\"");
    }
}
} // namespace

void check_identifier(const std::string& identifier)
{
    check_label(identifier, "identifier", kMaxIdentifierLength);
    if (identifier.front() == '.')
        throw FormatError("the package identifier \"" + shown(identifier) + "\" starts with \".\"");
}

void check_version(const std::string& version)
{
    check_label(version, "version", kMaxVersionLength);
}

std::string write_package_info(const PackageInfo& info)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement("pkg-info");
    xml.writeAttribute("overwrite-permissions", info.overwrite_permissions ? "true" : "false");
    xml.writeAttribute("relocatable", info.relocatable ? "true" : "false");
    xml.writeAttribute("identifier", q(info.identifier));
    xml.writeAttribute("postinstall-action", q(info.postinstall_action));
    xml.writeAttribute("version", q(info.version));
    xml.writeAttribute("format-version", "2");
    xml.writeAttribute("generator-version", q(info.generator_version));
    xml.writeAttribute("install-location", q(info.install_location));
    xml.writeAttribute("auth", q(info.auth));
    if (info.has_payload) {
        xml.writeEmptyElement("payload");
        xml.writeAttribute("numberOfFiles", QString::number(info.number_of_files));
        xml.writeAttribute("installKBytes", QString::number(info.install_kbytes));
    }
    for (const BundleInfo& bundle : info.bundles) {
        xml.writeEmptyElement("bundle");
        xml.writeAttribute("path", q(bundle.path));
        if (!bundle.id.empty())
            xml.writeAttribute("id", q(bundle.id));
        if (!bundle.short_version.empty())
            xml.writeAttribute("CFBundleShortVersionString", q(bundle.short_version));
        if (!bundle.version.empty())
            xml.writeAttribute("CFBundleVersion", q(bundle.version));
    }
    bundle_refs(xml, "bundle-version", info.bundles);
    bundle_refs(xml, "upgrade-bundle", info.bundles);
    xml.writeEmptyElement("update-bundle");
    xml.writeEmptyElement("atomic-update-bundle");
    bundle_refs(xml, "strict-identifier", info.bundles);
    xml.writeEmptyElement("relocate");
    if (info.has_preinstall || info.has_postinstall) {
        xml.writeStartElement("scripts");
        if (info.has_preinstall) {
            xml.writeEmptyElement("preinstall");
            xml.writeAttribute("file", "./preinstall");
        }
        if (info.has_postinstall) {
            xml.writeEmptyElement("postinstall");
            xml.writeAttribute("file", "./postinstall");
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out.toStdString();
}

PackageInfo parse_package_info(const std::uint8_t* data, std::size_t size)
{
    QXmlStreamReader xml(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!xml.readNextStartElement() || xml.name() != u"pkg-info")
        throw FormatError("PackageInfo: root element is not <pkg-info>");
    PackageInfo info;
    const auto attributes = xml.attributes();
    info.identifier = attributes.value("identifier").toString().toStdString();
    if (attributes.hasAttribute("version"))
        info.version = attributes.value("version").toString().toStdString();
    if (attributes.hasAttribute("install-location"))
        info.install_location = attributes.value("install-location").toString().toStdString();
    info.auth = attributes.value("auth").toString().toStdString();
    info.postinstall_action = attributes.value("postinstall-action").toString().toStdString();
    info.generator_version = attributes.value("generator-version").toString().toStdString();
    info.relocatable = is_true(attributes.value("relocatable"));
    info.overwrite_permissions = is_true(attributes.value("overwrite-permissions"));
    info.has_payload = false;
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        if (name == u"payload") {
            info.has_payload = true;
            info.number_of_files = xml.attributes().value("numberOfFiles").toULongLong();
            info.install_kbytes = xml.attributes().value("installKBytes").toULongLong();
            xml.skipCurrentElement();
        } else if (name == u"bundle") {
            BundleInfo bundle;
            bundle.path = xml.attributes().value("path").toString().toStdString();
            bundle.id = xml.attributes().value("id").toString().toStdString();
            bundle.short_version = xml.attributes().value("CFBundleShortVersionString").toString().toStdString();
            bundle.version = xml.attributes().value("CFBundleVersion").toString().toStdString();
            info.bundles.push_back(bundle);
            xml.skipCurrentElement();
        } else if (name == u"scripts") {
            while (xml.readNextStartElement()) {
                if (xml.name() == u"preinstall")
                    info.has_preinstall = true;
                else if (xml.name() == u"postinstall")
                    info.has_postinstall = true;
                xml.skipCurrentElement();
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        throw FormatError("PackageInfo: malformed XML (" + xml.errorString().toStdString() + ")");
    if (info.identifier.empty())
        throw FormatError("PackageInfo: no identifier");
    return info;
}

} // namespace mactools
