#include "xar_toc.h"

#include "format_error.h"

#include <QXmlStreamWriter>

#include <cstdio>

#include <map>
#include <memory>

namespace mactools::xar {

namespace {

void text_element(QXmlStreamWriter& xml, const char* name, const std::string& value)
{
    xml.writeTextElement(QString::fromLatin1(name), QString::fromStdString(value));
}

std::string octal_mode(std::uint32_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// A <file> element to be written: a member, or a folder only its children's paths name.
struct TocNode {
    std::string name;
    const MemberToWrite* member = nullptr;
    std::vector<std::unique_ptr<TocNode>> children;
    std::map<std::string, TocNode*> by_name;

    TocNode& child(const std::string& part)
    {
        auto found = by_name.find(part);
        if (found != by_name.end())
            return *found->second;
        children.push_back(std::make_unique<TocNode>());
        children.back()->name = part;
        return *(by_name[part] = children.back().get());
    }
};

std::vector<std::string> path_parts(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (parts.back().empty() || parts.back() == "." || parts.back() == "..")
            throw FormatError("xar member path \"" + path + "\" has an empty, \".\" or \"..\" part");
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

TocNode build_tree(const std::vector<MemberToWrite>& members)
{
    TocNode root;
    for (const MemberToWrite& member : members) {
        TocNode* node = &root;
        for (const std::string& part : path_parts(member.name)) {
            if (node->member && !node->member->directory)
                throw FormatError("xar member \"" + node->member->name + "\" is a file but holds \"" + member.name
                                  + "\"");
            node = &node->child(part);
        }
        if (node->member)
            throw FormatError("xar member path \"" + member.name + "\" is given twice");
        if (!member.directory && !node->children.empty())
            throw FormatError("xar member \"" + member.name + "\" is a file but holds other members");
        node->member = &member;
    }
    return root;
}

void write_data(QXmlStreamWriter& xml, const DataRef& data)
{
    xml.writeStartElement("data");
    text_element(xml, "length", std::to_string(data.length));
    text_element(xml, "offset", std::to_string(data.offset));
    text_element(xml, "size", std::to_string(data.size));
    xml.writeEmptyElement("encoding");
    xml.writeAttribute("style", QString::fromStdString(data.encoding));
    xml.writeStartElement("extracted-checksum");
    xml.writeAttribute("style", "sha1");
    xml.writeCharacters(QString::fromStdString(data.extracted_checksum));
    xml.writeEndElement();
    xml.writeStartElement("archived-checksum");
    xml.writeAttribute("style", "sha1");
    xml.writeCharacters(QString::fromStdString(data.archived_checksum));
    xml.writeEndElement();
    xml.writeEndElement(); // data
}

void write_file(QXmlStreamWriter& xml, const TocNode& node, std::uint64_t& id)
{
    const bool directory = !node.member || node.member->directory;
    xml.writeStartElement("file");
    xml.writeAttribute("id", QString::number(id++));
    text_element(xml, "name", node.name);
    text_element(xml, "type", directory ? "directory" : "file");
    text_element(xml, "mode", octal_mode(node.member ? node.member->mode : 0755));
    text_element(xml, "uid", "0");
    text_element(xml, "gid", "0");
    if (!directory)
        write_data(xml, node.member->data);
    for (const auto& child : node.children)
        write_file(xml, *child, id);
    xml.writeEndElement(); // file
}

} // namespace

// Layout as Apple's tools write it: one-space indentation, creation time and
// checksum first, then one <file> per member with its <data>.
std::string write_toc(const std::string& creation_time, const std::vector<MemberToWrite>& members)
{
    const TocNode root = build_tree(members);
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeStartElement("xar");
    xml.writeStartElement("toc");
    text_element(xml, "creation-time", creation_time);
    xml.writeStartElement("checksum");
    xml.writeAttribute("style", "sha1");
    text_element(xml, "offset", "0");
    text_element(xml, "size", "20");
    xml.writeEndElement();
    std::uint64_t id = 1;
    for (const auto& child : root.children)
        write_file(xml, *child, id);
    xml.writeEndElement(); // toc
    xml.writeEndElement(); // xar
    xml.writeEndDocument();
    return out.toStdString();
}

} // namespace mactools::xar
