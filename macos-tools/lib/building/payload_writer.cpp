#include "payload_writer.h"

#include "anonymous_file.h"
#include "cksum.h"
#include "cpio_writer.h"
#include "digest.h"
#include "format_error.h"
#include "listed_file_opener.h"
#include "macho_scan.h"
#include "path_parts.h"
#include "payload_codecs.h"
#include "posix_file.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace mactools {

namespace {

bom::EntryType bom_type(mode_t mode)
{
    if (S_ISDIR(mode))
        return bom::EntryType::Directory;
    if (S_ISLNK(mode))
        return bom::EntryType::Symlink;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return bom::EntryType::Device;
    return bom::EntryType::File;
}

// Streams one regular file into the archive, filling the record's cksum and, for a
// Mach-O executable, its architectures, from the bytes as they pass.
void copy_file_data(const TreeItem& item, const UniqueFd& fd, cpio::OdcWriter& writer,
                    std::vector<std::uint8_t>& buffer, bom::Entry& record)
{
    // A file that one read takes in is read ahead anyway; the advice, a system call, only
    // pays off for the large ones.
    if (static_cast<std::uint64_t>(item.st.st_size) > buffer.size())
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    bom::Cksum cksum;
    bom::MachOScanner executable;
    std::uint64_t left = static_cast<std::uint64_t>(item.st.st_size);
    while (left > 0) {
        const ssize_t got
            = ::read(fd.get(), buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_errno("cannot read", item.absolute);
        if (got == 0)
            throw IoError("\"" + item.absolute + "\" shrank while it was being packaged");
        cksum.update(buffer.data(), static_cast<std::size_t>(got));
        executable.update(buffer.data(), static_cast<std::size_t>(got));
        writer.write_data(buffer.data(), static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
    }
    record.checksum = cksum.finish();
    executable.finish(record);
}

// The time an item is archived with: its own, never before the epoch, lowered to the clamp.
std::uint64_t archived_mtime(const struct stat& st, const PayloadOptions& options)
{
    auto mtime = static_cast<std::uint64_t>(std::max<std::int64_t>(0, st.st_mtime));
    if (options.clamp_mtime && static_cast<std::int64_t>(mtime) > *options.clamp_mtime)
        mtime = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *options.clamp_mtime));
    return mtime;
}

// What only reading a file's bytes tells: the cksum of each item (0 where it has no
// data), and the architectures of the few executables.
struct ReadSums {
    std::vector<std::uint32_t> checksums;
    std::vector<std::pair<std::size_t, bom::Entry>> executables; // position, kind and slices
};

// The BOM record of an item, the bytes' sums aside.
bom::Entry bom_record(const struct stat& st, std::string_view link_target, const PayloadOptions& options)
{
    bom::Entry record;
    record.type = bom_type(st.st_mode);
    record.mode = static_cast<std::uint16_t>(st.st_mode);
    record.uid = options.root_ownership ? 0 : static_cast<std::uint32_t>(st.st_uid);
    record.gid = options.root_ownership ? 0 : static_cast<std::uint32_t>(st.st_gid);
    record.mtime = static_cast<std::uint32_t>(archived_mtime(st, options));
    if (S_ISREG(st.st_mode)) {
        record.size = static_cast<std::uint64_t>(st.st_size);
    } else if (S_ISLNK(st.st_mode)) {
        record.size = link_target.size();
        record.checksum = bom::cksum(link_target.data(), link_target.size());
        record.link_target = std::string(link_target);
    } else if (record.type == bom::EntryType::Device) {
        record.device = static_cast<std::uint32_t>(st.st_rdev);
    }
    return record;
}

// `open_file(index, item)` opens the regular file `item`, the one at `index`, as scanned.
template <typename Items, typename OpenFile>
PayloadSummary write_items(const Items& items, const PayloadOptions& options, ByteSink& output, ReadSums* sums,
                           OpenFile&& open_file)
{
    PayloadSummary summary;
    DigestSink hashed("sha1", &output);
    CountingSink counted(hashed);
    const std::unique_ptr<ByteSink> compressed
        = payload_codec(options.codec).writer(counted, options.compression_level, options.threads);
    cpio::OdcWriter writer(*compressed);
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::map<std::pair<dev_t, ino_t>, std::uint64_t> link_inodes;
    std::uint64_t next_inode = 0;

    for (std::size_t index = 0; index < items.size(); ++index) {
        const TreeItem item = items[index];
        const struct stat& st = item.st;
        cpio::Entry entry;
        entry.name = item.relative;
        entry.mode = static_cast<std::uint32_t>(st.st_mode);
        const bool recommended
            = options.root_ownership || (options.recommended_for_uid && st.st_uid == *options.recommended_for_uid);
        entry.uid = recommended ? 0 : static_cast<std::uint32_t>(st.st_uid);
        entry.gid = recommended ? 0 : static_cast<std::uint32_t>(st.st_gid);
        entry.nlink = S_ISDIR(st.st_mode) ? 2 : static_cast<std::uint32_t>(st.st_nlink);
        entry.mtime = archived_mtime(st, options);
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            entry.rdev = static_cast<std::uint64_t>(st.st_rdev) & cpio::OdcWriter::kMaxSmallField;
        // Inode numbers are made up (they must fit six octal digits); hard links share one.
        const bool hard_linked = S_ISREG(st.st_mode) && st.st_nlink > 1;
        std::uint64_t inode = 0;
        if (hard_linked) {
            auto found = link_inodes.find({st.st_dev, st.st_ino});
            if (found != link_inodes.end())
                inode = found->second;
            else
                inode = link_inodes[{st.st_dev, st.st_ino}] = next_inode++ % cpio::OdcWriter::kMaxSmallField + 1;
        } else {
            inode = next_inode++ % cpio::OdcWriter::kMaxSmallField + 1;
        }
        entry.ino = inode;
        entry.link_target = item.link_target;
        entry.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;

        writer.add(entry);
        std::uint32_t checksum = 0;
        if (S_ISREG(st.st_mode)) {
            bom::Entry record;
            record.size = entry.size;
            copy_file_data(item, open_file(index, item), writer, buffer, record);
            summary.regular_file_bytes += entry.size;
            checksum = record.checksum;
            if (sums && record.executable != bom::ExecutableKind::None)
                sums->executables.emplace_back(index, std::move(record));
        }
        if (sums)
            sums->checksums.push_back(checksum);
    }
    writer.finish();
    compressed->finish();
    summary.entry_count = items.size();
    summary.compressed_size = counted.count();
    summary.compressed_sha1 = hashed.hex();
    return summary;
}

} // namespace

PayloadSummary write_payload(TreeListing& items, const PayloadOptions& options, ByteSink& output)
{
    ReadSums sums;
    sums.checksums.reserve(items.size());
    PayloadSummary summary;
    {
        ListedFileOpener files(items);
        summary = write_items(items, options, output, &sums,
                              [&](std::size_t index, const TreeItem& item) { return files.open(index, item.st); });
    }
    // The records are put together once the payload's buffers are gone.
    auto executable = sums.executables.begin();
    for (std::size_t index = 0; index < items.size(); ++index) {
        bom::Entry record = bom_record(items.stat_of(index), items.link_target(index), options);
        if (S_ISREG(items.mode(index))) {
            record.checksum = sums.checksums[index];
            if (executable != sums.executables.end() && executable->first == index) {
                record.executable = executable->second.executable;
                record.slices = std::move(executable->second.slices);
                ++executable;
            }
        }
        summary.bom_entries.add(items.parent(index), items.name(index), record);
        if (index % 4096 == 0)
            items.release_before(index);
    }
    items.clear();
    return summary;
}

PayloadSummary write_payload(const std::vector<TreeItem>& items, const PayloadOptions& options, ByteSink& output)
{
    return write_items(items, options, output, nullptr,
                       [](std::size_t, const TreeItem& item) { return open_scanned_file(item.absolute, item.st); });
}

UniqueFd anonymous_file_beside(const std::string& output_path)
{
    return anonymous_file_in(parent_folder(output_path));
}

} // namespace mactools
