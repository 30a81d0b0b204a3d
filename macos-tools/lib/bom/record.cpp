#include "bom/record.h"

#include "bom/bom.h"

#include <string>

namespace mactools::bom {

using layout::Record;

Entry parse_record(ByteView record, std::size_t max_target_length)
{
    Entry entry;
    const std::uint8_t type = record.u8(Record::type);
    if (type < static_cast<std::uint8_t>(EntryType::File) || type > static_cast<std::uint8_t>(EntryType::Device)) {
        throw FormatError("metadata record has unknown entry type " + std::to_string(type));
    }
    entry.type = static_cast<EntryType>(type);
    const std::uint16_t flags = record.u16(Record::flags);
    if ((flags & Record::kFullRecordMask) == 0 && record.size() < Record::kCommonSize) {
        return entry; // a path-only record: nothing but the type
    }

    entry.mode = record.u16(Record::mode);
    entry.uid = record.u32(Record::uid);
    entry.gid = record.u32(Record::gid);
    entry.mtime = record.u32(Record::mtime);
    entry.size = record.u32(Record::size);

    switch (entry.type) {
    case EntryType::Directory: break;
    case EntryType::File: entry.checksum = record.u32(Record::checksum_or_device); break;
    case EntryType::Device: entry.device = record.u32(Record::checksum_or_device); break;
    case EntryType::Symlink: {
        entry.checksum = record.u32(Record::checksum_or_device);
        const std::uint32_t link_length = record.u32(Record::link_length);
        if (!record.contains(Record::kLinkStart, link_length)) {
            throw FormatError("symlink record claims a " + std::to_string(link_length) + "-byte target but holds "
                              + std::to_string(record.size()) + " bytes");
        }
        const char* target = reinterpret_cast<const char*>(record.data() + Record::kLinkStart);
        std::size_t length = 0;
        while (length < link_length && target[length] != '\0') {
            ++length;
        }
        if (length > max_target_length) {
            throw LimitError("symlink target longer than " + std::to_string(max_target_length) + " bytes");
        }
        entry.link_target.assign(target, length);
        break;
    }
    }
    return entry;
}

void append_record(ByteWriter& out, const Entry& entry)
{
    out.u8(static_cast<std::uint8_t>(entry.type));
    out.u8(1);
    out.u16(Record::kFullRecordFlags);
    out.u16(entry.mode);
    out.u32(entry.uid);
    out.u32(entry.gid);
    out.u32(entry.mtime);
    out.u32(static_cast<std::uint32_t>(entry.size)); // sizes of 4 GiB and more also go to Size64
    out.u8(1);
    switch (entry.type) {
    case EntryType::Directory: break;
    case EntryType::File: out.u32(entry.checksum); break;
    case EntryType::Device: out.u32(entry.device); break;
    case EntryType::Symlink:
        out.u32(entry.checksum);
        out.u32(static_cast<std::uint32_t>(entry.link_target.size() + 1));
        out.bytes(entry.link_target.data(), entry.link_target.size());
        out.u8(0);
        break;
    }
    out.zeros(Record::kTrailingZeros);
}

} // namespace mactools::bom
