#include "distribution_writer.h"

#include "format_error.h"

#include <QString>
#include <QUrl>
#include <QXmlStreamReader>

#include <map>

namespace mactools {

namespace {

constexpr const char* kIndent = "    ";

std::string escaped(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

std::string attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + escaped(value) + "\"";
}

// "#Foo%20Bar.pkg" for "Foo Bar.pkg": the pkg-ref text pointing into the archive.
std::string archive_reference(const std::string& file_name)
{
    return "#" + QUrl::toPercentEncoding(QString::fromStdString(file_name), "!$&'()*+,;=@~").toStdString();
}

// The path a Distribution lists a bundle under: relative to the payload, without "./".
std::string bundle_path(const std::string& path)
{
    return path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
}

// <bundle-version> listing the package's bundles, innermost first as in product archives
// made on a Mac; an empty <bundle-version/> when it has none.
void append_bundle_versions(std::string& out, const DistributionPackage& package, int depth)
{
    std::string indent;
    for (int i = 0; i < depth; ++i)
        indent += kIndent;
    std::vector<const BundleInfo*> bundles;
    for (const BundleInfo& bundle : package.bundles)
        if (!bundle.id.empty())
            bundles.push_back(&bundle);
    if (bundles.empty()) {
        out += indent + "<bundle-version/>\n";
        return;
    }
    out += indent + "<bundle-version>\n";
    for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
        const BundleInfo& bundle = **it;
        out += indent + kIndent + "<bundle";
        if (!bundle.short_version.empty())
            out += attribute("CFBundleShortVersionString", bundle.short_version);
        if (!bundle.version.empty())
            out += attribute("CFBundleVersion", bundle.version);
        out += attribute("id", bundle.id) + attribute("path", bundle_path(bundle.path)) + "/>\n";
    }
    out += indent + "</bundle-version>\n";
}

// The pkg-ref that carries a package's sizes (when `with_sizes`) and bundle versions.
void append_package_details(std::string& out, const DistributionPackage& package, bool with_sizes)
{
    out += std::string(kIndent) + "<pkg-ref" + attribute("id", package.id);
    if (with_sizes)
        out += attribute("installKBytes", std::to_string(package.install_kbytes)) + attribute("updateKBytes", "0");
    if (!package.package_identifier.empty() && package.package_identifier != package.id)
        out += attribute("packageIdentifier", package.package_identifier);
    out += ">\n";
    append_bundle_versions(out, package, 2);
    out += std::string(kIndent) + "</pkg-ref>\n";
}

void append_product(std::string& out, const ProductDescription& product)
{
    if (product.identifier.empty() && product.version.empty())
        return;
    out += std::string(kIndent) + "<product";
    if (!product.identifier.empty())
        out += attribute("id", product.identifier);
    if (!product.version.empty())
        out += attribute("version", product.version);
    out += "/>\n";
}

// The file a pkg-ref's text names: "#Foo.pkg", "Foo.pkg" or "file:./Foo.pkg".
std::string referenced_file_name(const std::string& id, const QString& text)
{
    QString reference = text.trimmed();
    if (reference.startsWith(u'#'))
        reference.remove(0, 1);
    else if (reference.startsWith(u"file:"))
        reference.remove(0, 5);
    if (reference.startsWith(u"./"))
        reference.remove(0, 2);
    const std::string name = QUrl::fromPercentEncoding(reference.toUtf8()).toStdString();
    bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    for (const char c : name)
        plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    if (!plain)
        throw FormatError("Distribution: the pkg-ref \"" + id + "\" refers to \"" + text.trimmed().toStdString()
                          + "\", which is no package file name beside the Distribution");
    return name;
}

const DistributionPackage* package_with_id(const std::vector<DistributionPackage>& packages, const std::string& id)
{
    for (const DistributionPackage& package : packages)
        if (package.id == id)
            return &package;
    return nullptr;
}

// Where the root element's closing tag starts in `document`.
qsizetype root_closing_tag(const QString& document)
{
    QXmlStreamReader reader(document);
    int depth = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
        } else if (reader.isEndElement() && --depth == 0) {
            const qsizetype end = static_cast<qsizetype>(reader.characterOffset());
            const qsizetype closing = document.lastIndexOf(u"</", end - 1);
            if (closing >= 0)
                return closing;
            break; // the root was an empty element: nothing can be put inside it
        }
    }
    throw FormatError("Distribution: no closing tag of the root element"
                      + (reader.hasError() ? " (" + reader.errorString().toStdString() + ")" : std::string()));
}

// The text of the pkg-ref whose start the reader has just read, read up to its end;
// `on_bundle_version` is called for a <bundle-version> inside it.
template <typename OnBundleVersion>
QString pkg_ref_text(QXmlStreamReader& reader, const OnBundleVersion& on_bundle_version)
{
    QString text;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isCharacters())
            text += reader.text();
        else if (reader.isStartElement() && reader.name() == u"bundle-version")
            on_bundle_version();
        else if (reader.isEndElement() && reader.name() == u"pkg-ref")
            break;
    }
    return text;
}

// The content of each pkg-ref that names a package file other than as "#…": the offsets
// (in UTF-16 units of `document`) where its text starts and ends, and the file it names.
struct FileReference {
    qsizetype start;
    qsizetype end;
    std::string file_name;
};

std::vector<FileReference> file_references(const QString& document)
{
    std::vector<FileReference> found;
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != u"pkg-ref")
            continue;
        const std::string id = reader.attributes().value("id").toString().toStdString();
        const qsizetype start = static_cast<qsizetype>(reader.characterOffset());
        const QString text = pkg_ref_text(reader, [] {});
        if (text.trimmed().isEmpty() || text.trimmed().startsWith(u'#'))
            continue;
        const qsizetype end = document.lastIndexOf(u"</", static_cast<qsizetype>(reader.characterOffset()) - 1);
        if (end >= start)
            found.push_back({start, end, referenced_file_name(id, text)});
    }
    if (reader.hasError())
        throw FormatError("Distribution: malformed XML (" + reader.errorString().toStdString() + ")");
    return found;
}

} // namespace

DistributionOutline read_distribution_outline(const std::string& xml)
{
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    if (!reader.readNextStartElement())
        throw FormatError("Distribution: malformed XML (" + reader.errorString().toStdString() + ")");
    if (reader.name() != u"installer-gui-script" && reader.name() != u"installer-script")
        throw FormatError("Distribution: the root element is <" + reader.name().toString().toStdString()
                          + ">, not <installer-gui-script>");
    DistributionOutline outline;
    std::map<std::string, std::string> file_of_id;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == u"product") {
            outline.has_product = true;
        } else if (reader.isStartElement() && reader.name() == u"pkg-ref") {
            const std::string id = reader.attributes().value("id").toString().toStdString();
            if (id.empty())
                throw FormatError("Distribution: a pkg-ref has no id");
            if (reader.attributes().hasAttribute("installKBytes"))
                outline.ids_with_sizes.insert(id);
            const QString text = pkg_ref_text(reader, [&outline, &id] { outline.ids_with_bundle_versions.insert(id); });
            if (text.trimmed().isEmpty())
                continue;
            const std::string file_name = referenced_file_name(id, text);
            const auto known = file_of_id.find(id);
            if (known != file_of_id.end() && known->second != file_name)
                throw FormatError("Distribution: the pkg-ref \"" + id + "\" refers to both \"" + known->second
                                  + "\" and \"" + file_name + "\"");
            file_of_id[id] = file_name;
            bool listed = false;
            for (const OutlinePackageRef& ref : outline.packages)
                listed = listed || ref.file_name == file_name;
            if (!listed)
                outline.packages.push_back({id, file_name});
        }
    }
    if (reader.hasError())
        throw FormatError("Distribution: malformed XML (" + reader.errorString().toStdString() + ")");
    return outline;
}

std::string host_architectures(const std::vector<DistributionPackage>& packages,
                               const ProductRequirements& requirements)
{
    if (!requirements.architectures.empty()) {
        std::string listed;
        for (const std::string& architecture : requirements.architectures)
            listed += (listed.empty() ? "" : ",") + architecture;
        return listed;
    }
    bool x86_64 = false, arm64 = false;
    for (const DistributionPackage& package : packages) {
        x86_64 = x86_64 || package.architectures.count("x86_64");
        arm64 = arm64 || package.architectures.count("arm64");
    }
    if (x86_64 == arm64)
        return "x86_64,arm64";
    return x86_64 ? "x86_64" : "arm64";
}

namespace {

// <options>, then the <volume-check> of the requirements' OS versions when they name any.
void append_options(std::string& out, const std::vector<DistributionPackage>& packages,
                    const ProductRequirements& requirements)
{
    const std::string i1 = kIndent, i2 = i1 + kIndent, i3 = i2 + kIndent;
    out += i1 + "<options customize=\"never\" require-scripts=\"false\""
        + attribute("hostArchitectures", host_architectures(packages, requirements)) + "/>\n";
    if (requirements.os_versions.empty())
        return;
    out += i1 + "<volume-check>\n" + i2 + "<allowed-os-versions>\n";
    for (const std::string& version : requirements.os_versions)
        out += i3 + "<os-version" + attribute("min", version) + "/>\n";
    out += i2 + "</allowed-os-versions>\n" + i1 + "</volume-check>\n";
}

// The outline every synthesized Distribution has: one line "default" holding a line per
// package, and each package's invisible choice.
void append_outline(std::string& out, const std::vector<DistributionPackage>& packages)
{
    const std::string i1 = kIndent, i2 = i1 + kIndent, i3 = i2 + kIndent;
    out += i1 + "<choices-outline>\n" + i2 + "<line choice=\"default\">\n";
    for (const DistributionPackage& package : packages)
        out += i3 + "<line" + attribute("choice", package.id) + "/>\n";
    out += i2 + "</line>\n" + i1 + "</choices-outline>\n";
    out += i1 + "<choice id=\"default\"/>\n";
    for (const DistributionPackage& package : packages)
        out += i1 + "<choice" + attribute("id", package.id) + " visible=\"false\">\n" + i2 + "<pkg-ref"
            + attribute("id", package.id) + "/>\n" + i1 + "</choice>\n";
}

} // namespace

std::string synthesize_distribution(const std::vector<DistributionPackage>& packages, const ProductDescription& product,
                                    const ProductRequirements& requirements)
{
    const std::string i1 = kIndent;
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<installer-gui-script minSpecVersion=\"1\">\n";
    if (!product.title.empty())
        out += i1 + "<title>" + escaped(product.title) + "</title>\n";
    for (const DistributionPackage& package : packages)
        out += i1 + "<pkg-ref" + attribute("id", package.id) + "/>\n";
    append_product(out, product);
    append_options(out, packages, requirements);
    append_outline(out, packages);
    for (const DistributionPackage& package : packages)
        out += i1 + "<pkg-ref" + attribute("id", package.id) + attribute("version", package.version)
            + " onConclusion=\"none\">" + escaped(package.file_name) + "</pkg-ref>\n";
    out += "</installer-gui-script>\n";
    return out;
}

std::string product_distribution(const std::vector<DistributionPackage>& packages, const ProductDescription& product,
                                 const ProductRequirements& requirements)
{
    const std::string i1 = kIndent;
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                      "<installer-gui-script minSpecVersion=\"1\">\n";
    if (!product.title.empty())
        out += i1 + "<title>" + escaped(product.title) + "</title>\n";
    append_options(out, packages, requirements);
    for (const DistributionPackage& package : packages)
        out += i1 + "<pkg-ref" + attribute("id", package.id) + attribute("version", package.version) + ">"
            + escaped(archive_reference(package.file_name)) + "</pkg-ref>\n";
    append_outline(out, packages);
    for (const DistributionPackage& package : packages)
        append_package_details(out, package, true);
    append_product(out, product);
    out += "</installer-gui-script>"; // without a final newline, as in product archives made on a Mac
    return out;
}

std::string complete_distribution(const std::string& xml, const DistributionOutline& outline,
                                  const std::vector<DistributionPackage>& packages, const ProductDescription& product)
{
    std::string added;
    for (const OutlinePackageRef& ref : outline.packages) {
        const DistributionPackage* package = package_with_id(packages, ref.id);
        if (!package || outline.ids_with_bundle_versions.count(ref.id))
            continue;
        append_package_details(added, *package, !outline.ids_with_sizes.count(ref.id));
    }
    if (!outline.has_product)
        append_product(added, product);
    if (added.empty())
        return xml;
    const QString document = QString::fromUtf8(xml.data(), static_cast<qsizetype>(xml.size()));
    const qsizetype closing = root_closing_tag(document);
    qsizetype line_start = closing;
    while (line_start > 0 && (document[line_start - 1] == u' ' || document[line_start - 1] == u'\t'))
        --line_start;
    const bool own_line = line_start == 0 || document[line_start - 1] == u'\n';
    // The bytes before the insertion point are kept as they are, not decoded and encoded again.
    const std::size_t at = static_cast<std::size_t>(document.left(own_line ? line_start : closing).toUtf8().size());
    return xml.substr(0, at) + (own_line ? "" : "\n") + added + xml.substr(at);
}

std::string with_embedded_references(const std::string& xml)
{
    const QString document = QString::fromUtf8(xml.data(), static_cast<qsizetype>(xml.size()));
    const std::vector<FileReference> references = file_references(document);
    if (references.empty())
        return xml;
    // Only the references change: the bytes around them are copied as they are.
    std::string out;
    std::size_t copied = 0;
    for (const FileReference& reference : references) {
        const auto start = static_cast<std::size_t>(document.left(reference.start).toUtf8().size());
        const auto end = static_cast<std::size_t>(document.left(reference.end).toUtf8().size());
        out += xml.substr(copied, start - copied) + escaped(archive_reference(reference.file_name));
        copied = end;
    }
    return out + xml.substr(copied);
}

} // namespace mactools
