#include "xar_toc.h"

#include <QXmlStreamWriter>

namespace mactools::xar {

namespace {
void text_element(QXmlStreamWriter& xml, const char* name, const std::string& value)
{
    xml.writeTextElement(QString::fromLatin1(name), QString::fromStdString(value));
}
} // namespace

// Layout as Apple's tools write it: one-space indentation, creation time and
// checksum first, then one <file> per member with its <data>.
std::string write_toc(const std::string& creation_time, const std::vector<MemberToWrite>& members)
{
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
    for (const MemberToWrite& member : members) {
        xml.writeStartElement("file");
        xml.writeAttribute("id", QString::number(id++));
        text_element(xml, "name", member.name);
        text_element(xml, "type", "file");
        text_element(xml, "mode", "0644");
        text_element(xml, "uid", "0");
        text_element(xml, "gid", "0");
        xml.writeStartElement("data");
        text_element(xml, "length", std::to_string(member.data.length));
        text_element(xml, "offset", std::to_string(member.data.offset));
        text_element(xml, "size", std::to_string(member.data.size));
        xml.writeEmptyElement("encoding");
        xml.writeAttribute("style", QString::fromStdString(member.data.encoding));
        xml.writeStartElement("extracted-checksum");
        xml.writeAttribute("style", "sha1");
        xml.writeCharacters(QString::fromStdString(member.data.extracted_checksum));
        xml.writeEndElement();
        xml.writeStartElement("archived-checksum");
        xml.writeAttribute("style", "sha1");
        xml.writeCharacters(QString::fromStdString(member.data.archived_checksum));
        xml.writeEndElement();
        xml.writeEndElement(); // data
        xml.writeEndElement(); // file
    }
    xml.writeEndElement(); // toc
    xml.writeEndElement(); // xar
    xml.writeEndDocument();
    return out.toStdString();
}

} // namespace mactools::xar
