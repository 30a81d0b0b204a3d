#include "product_archive_writer.h"

#include "digest.h"
#include "format_error.h"
#include "posix_file.h"
#include "tree_scan.h"
#include "xar_writer.h"
#include "zlib_codec.h"

#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

namespace mactools {

namespace {

constexpr std::uint64_t kTocChecksumSize = 20;
constexpr int kMemberCompressionLevel = 6;
// A Resources file is held in memory while the archive is written.
constexpr std::size_t kMaxResourceFile = 64 * 1024 * 1024;

// One <file> element of the TOC being written.
struct TocNode {
    std::uint64_t id = 0;
    std::string name;
    bool directory = false;
    unsigned mode = 0644;
    std::optional<xar::DataRef> data; // files stored without bytes have none
    std::vector<std::size_t> children; // indexes into the node list
};

// Bytes of the heap, in heap order: a range of a component package's heap, or bytes in memory.
struct HeapPiece {
    const xar::Archive* source = nullptr;
    std::uint64_t source_offset = 0; // absolute, in the source file
    std::uint64_t length = 0;
    std::vector<std::uint8_t> bytes; // when source is null
};

class ProductLayout {
public:
    std::size_t add_node(TocNode node)
    {
        node.id = next_id_++;
        nodes_.push_back(std::move(node));
        return nodes_.size() - 1;
    }
    TocNode& node(std::size_t index) { return nodes_[index]; }
    void add_top_level(std::size_t index) { top_level_.push_back(index); }

    // Places `bytes` in the heap, zlib-compressed, and returns where they sit.
    xar::DataRef add_compressed(const std::vector<std::uint8_t>& bytes)
    {
        xar::DataRef data;
        data.size = bytes.size();
        data.extracted_style = data.archived_style = "sha1";
        data.extracted_checksum = sha1_hex(bytes.data(), bytes.size());
        HeapPiece piece;
        piece.bytes = zlib_compress(bytes.data(), bytes.size(), kMemberCompressionLevel);
        data.encoding = "application/x-gzip";
        data.archived_checksum = sha1_hex(piece.bytes.data(), piece.bytes.size());
        data.length = piece.bytes.size();
        data.offset = heap_end_;
        heap_end_ += data.length;
        pieces_.push_back(std::move(piece));
        return data;
    }

    // Places a member of `source` in the heap as it is stored there.
    xar::DataRef add_copied(const xar::Archive& source, const xar::DataRef& stored)
    {
        HeapPiece piece;
        piece.source = &source;
        piece.source_offset = source.heap_offset() + stored.offset;
        piece.length = stored.length;
        xar::DataRef data = stored;
        data.offset = heap_end_;
        heap_end_ += data.length;
        pieces_.push_back(std::move(piece));
        return data;
    }

    std::string toc_xml(const std::string& creation_time) const;
    const std::vector<HeapPiece>& pieces() const { return pieces_; }

private:
    void write_node(QXmlStreamWriter& xml, const TocNode& node) const;

    std::vector<TocNode> nodes_;
    std::vector<std::size_t> top_level_;
    std::vector<HeapPiece> pieces_;
    std::uint64_t next_id_ = 1;
    std::uint64_t heap_end_ = kTocChecksumSize;
};

void text_element(QXmlStreamWriter& xml, const char* name, const std::string& value)
{
    xml.writeTextElement(QString::fromLatin1(name), QString::fromStdString(value));
}

void write_checksum(QXmlStreamWriter& xml, const char* element, const std::string& style, const std::string& hex)
{
    xml.writeStartElement(element);
    xml.writeAttribute("style", QString::fromStdString(style));
    xml.writeCharacters(QString::fromStdString(hex));
    xml.writeEndElement();
}

void ProductLayout::write_node(QXmlStreamWriter& xml, const TocNode& node) const
{
    xml.writeStartElement("file");
    xml.writeAttribute("id", QString::number(node.id));
    if (node.data) {
        const xar::DataRef& data = *node.data;
        xml.writeStartElement("data");
        text_element(xml, "length", std::to_string(data.length));
        text_element(xml, "offset", std::to_string(data.offset));
        text_element(xml, "size", std::to_string(data.size));
        xml.writeEmptyElement("encoding");
        xml.writeAttribute("style", QString::fromStdString(data.encoding));
        write_checksum(xml, "extracted-checksum", data.extracted_style, data.extracted_checksum);
        write_checksum(xml, "archived-checksum", data.archived_style, data.archived_checksum);
        xml.writeEndElement();
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", node.mode & 07777);
    text_element(xml, "group", "wheel");
    text_element(xml, "gid", "0");
    text_element(xml, "user", "root");
    text_element(xml, "uid", "0");
    text_element(xml, "mode", mode);
    text_element(xml, "type", node.directory ? "directory" : "file");
    text_element(xml, "name", node.name);
    for (const std::size_t child : node.children)
        write_node(xml, nodes_[child]);
    xml.writeEndElement();
}

// Layout as in product archives made on a Mac: one-space indentation, the creation
// time and the TOC checksum, then the members.
std::string ProductLayout::toc_xml(const std::string& creation_time) const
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
    text_element(xml, "size", std::to_string(kTocChecksumSize));
    xml.writeEndElement();
    for (const std::size_t index : top_level_)
        write_node(xml, nodes_[index]);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out.toStdString();
}

std::size_t add_folder(ProductLayout& layout, const std::string& name, unsigned mode)
{
    TocNode folder;
    folder.name = name;
    folder.directory = true;
    folder.mode = mode;
    return layout.add_node(std::move(folder));
}

// Reads a member's stored bytes through once and compares them with its archived
// checksum, so that a damaged component is refused rather than copied; the bytes are
// not decoded, so any encoding is copied.
void check_stored_bytes(const xar::Archive& package, const xar::FileEntry& file)
{
    const xar::DataRef& data = *file.data;
    if (data.archived_style.empty() || !Digest::is_supported(data.archived_style))
        throw FormatError("\"" + package.path() + "\": the member \"" + file.path
                          + "\" has no archived checksum this tool can check (style \"" + data.archived_style + "\")");
    FileRangeSource stored(package.fd(), package.heap_offset() + data.offset, data.length, package.path());
    Digest digest(data.archived_style);
    std::vector<std::uint8_t> buffer(256 * 1024);
    while (const std::size_t got = stored.read(buffer.data(), buffer.size()))
        digest.update(buffer.data(), got);
    if (to_hex(digest.finish()) != data.archived_checksum)
        throw FormatError("\"" + package.path() + "\": the member \"" + file.path
                          + "\" does not match its archived checksum; the package is damaged");
}

// The component's members in the order of their bytes in its heap, as they are copied.
std::size_t add_component(ProductLayout& layout, const ProductComponent& component)
{
    const std::size_t folder = add_folder(layout, component.folder, 0700);
    std::vector<const xar::FileEntry*> members;
    for (const xar::FileEntry& file : component.package->toc().files) {
        if (file.type != "file" || file.path.find('/') != std::string::npos)
            throw FormatError("\"" + component.package->path() + "\" holds \"" + file.path
                              + "\", which a component package does not: only top-level files are copied");
        members.push_back(&file);
    }
    std::stable_sort(members.begin(), members.end(), [](const xar::FileEntry* a, const xar::FileEntry* b) {
        return (a->data ? a->data->offset : 0) < (b->data ? b->data->offset : 0);
    });
    for (const xar::FileEntry* file : members) {
        TocNode member;
        member.name = file->name;
        member.mode = file->mode.value_or(0644);
        if (file->data) {
            check_stored_bytes(*component.package, *file);
            member.data = layout.add_copied(*component.package, *file->data);
        }
        const std::size_t index = layout.add_node(std::move(member)); // may move the nodes
        layout.node(folder).children.push_back(index);
    }
    return folder;
}

std::size_t add_resources(ProductLayout& layout, const std::string& resources_dir)
{
    const std::size_t top = add_folder(layout, "Resources", 0755);
    std::map<std::string, std::size_t> folders{{".", top}};
    for (const TreeItem& item : scan_tree(resources_dir, TreeScanOptions{{".DS_Store"}})) {
        if (item.relative == ".")
            continue;
        const std::size_t slash = item.relative.rfind('/');
        const std::size_t parent = folders.at(item.relative.substr(0, slash));
        const std::string name = item.relative.substr(slash + 1);
        std::size_t index = 0;
        if (S_ISDIR(item.st.st_mode)) {
            index = add_folder(layout, name, item.st.st_mode & 07777);
            folders[item.relative] = index;
        } else if (S_ISREG(item.st.st_mode)) {
            const std::string text = read_small_file(item.absolute, kMaxResourceFile);
            TocNode file;
            file.name = name;
            file.mode = item.st.st_mode & 07777;
            file.data = layout.add_compressed(std::vector<std::uint8_t>(text.begin(), text.end()));
            index = layout.add_node(std::move(file));
        } else {
            throw FormatError("resources: \"" + item.absolute
                              + "\" is neither a file nor a folder; a product archive's Resources hold only those");
        }
        layout.node(parent).children.push_back(index);
    }
    return top;
}

} // namespace

void write_product_archive(const ProductArchiveContents& contents, int out_fd, const std::string& out_path)
{
    ProductLayout layout;
    std::vector<std::size_t> folders;
    for (const ProductComponent& component : contents.components)
        folders.push_back(add_component(layout, component));
    if (!contents.resources_dir.empty())
        folders.push_back(add_resources(layout, contents.resources_dir));
    TocNode distribution;
    distribution.name = "Distribution";
    distribution.data
        = layout.add_compressed(std::vector<std::uint8_t>(contents.distribution.begin(), contents.distribution.end()));
    layout.add_top_level(layout.add_node(std::move(distribution)));
    for (const std::size_t folder : folders)
        layout.add_top_level(folder);

    const std::string toc = layout.toc_xml(contents.creation_time);
    const std::vector<std::uint8_t> toc_compressed
        = zlib_compress(reinterpret_cast<const std::uint8_t*>(toc.data()), toc.size(), 9);
    Digest sha1("sha1");
    sha1.update(toc_compressed.data(), toc_compressed.size());
    const std::vector<std::uint8_t> toc_checksum = sha1.finish();
    const std::vector<std::uint8_t> header = xar::sha1_archive_header(toc_compressed.size(), toc.size());
    write_all(out_fd, header.data(), header.size(), out_path);
    write_all(out_fd, toc_compressed.data(), toc_compressed.size(), out_path);
    write_all(out_fd, toc_checksum.data(), toc_checksum.size(), out_path);
    for (const HeapPiece& piece : layout.pieces()) {
        if (piece.source)
            copy_file_region(piece.source->fd(), piece.source_offset, piece.length, out_fd, piece.source->path(),
                             out_path);
        else
            write_all(out_fd, piece.bytes.data(), piece.bytes.size(), out_path);
    }
}

} // namespace mactools
