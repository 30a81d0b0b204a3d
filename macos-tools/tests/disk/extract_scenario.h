#pragma once

// Random extraction scenarios for the property test and the fuzz target: bytes are
// decoded into a sequence of cpio entries drawn from a vocabulary that knows the
// ways out of a destination (links the archive makes and re-points, links that were
// there before, "..", absolute names, hard links, device nodes), and each scenario
// is extracted beside a sentinel folder that must come out unchanged.

#include "byte_stream.h"
#include "cpio_extractor.h"
#include "cpio_writer.h"
#include "format_error.h"
#include "install_sandbox.h"
#include "posix_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace extract_scenario {

struct Step {
    mactools::cpio::Entry entry;
    std::string data;
};

// A scratch folder holding two destinations ("root" for plain extraction,
// "install" for an install through a sandbox) and the sentinel folder beside them.
struct Scratch {
    std::string base, root, install, sentinel;
};

inline const std::vector<std::string>& entry_names()
{
    static const std::vector<std::string> names = {
        ".",
        "./a",
        "./a/b",
        "./a/b/c",
        "./x",
        "./x/victim",
        "./x/victim/f",
        "./l",
        "./l/f",
        "./sub",
        "./sub/f",
        "./pre_in",
        "./pre_in/f",
        "./pre_out",
        "./pre_out/f",
        "./pre_abs/f",
        "./dangling/f",
        "../sentinel/evil",
        "./a/../../sentinel/evil",
        "/tmp/absolute-evil",
        "./dev",
        "a//b/./c",
    };
    return names;
}

// Link targets; "@" stands for the sentinel's absolute path.
inline const std::vector<std::string>& link_targets()
{
    static const std::vector<std::string> targets = {
        "a",
        "sub",
        "a/b",
        "x/victim",
        ".",
        "..",
        "../sentinel",
        "../../sentinel",
        "../../sentinel/victim",
        "@",
        "@/victim",
        "/",
        "nowhere",
        "../install",
        "pre_in",
    };
    return targets;
}

inline std::uint32_t pick_mode(std::uint8_t bits)
{
    static const std::uint32_t modes[] = {0755, 0644, 06777, 04755, 0700, 0555, 0000, 01777};
    return modes[bits % 8];
}

// Four bytes per entry: kind, name, target or inode, mode and owner.
inline std::vector<Step> decode(const std::uint8_t* data, std::size_t size, const std::string& sentinel)
{
    std::vector<Step> steps;
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        const std::uint8_t kind = data[at] % 9, name = data[at + 1], extra = data[at + 2], bits = data[at + 3];
        Step step;
        mactools::cpio::Entry& entry = step.entry;
        entry.name = entry_names()[name % entry_names().size()];
        entry.ino = 100 + at;
        entry.mtime = 1600000000;
        entry.uid = (bits >> 3) % 3 == 0 ? 0 : (bits >> 3) % 3 == 1 ? 1 : 65534;
        entry.gid = entry.uid;
        const std::uint32_t mode = pick_mode(bits);
        switch (kind) {
        case 0:
        case 1: entry.mode = S_IFDIR | mode; break;
        case 2:
        case 3:
            entry.mode = S_IFREG | mode;
            step.data = "data " + entry.name;
            break;
        case 4:
        case 5: {
            entry.mode = S_IFLNK | 0777;
            std::string target = link_targets()[extra % link_targets().size()];
            if (target[0] == '@')
                target = sentinel + target.substr(1);
            entry.link_target = target;
            break;
        }
        case 6:
        case 7:
            // Hard links: a few shared inodes.
            entry.mode = S_IFREG | mode;
            entry.ino = 10 + extra % 3;
            entry.nlink = 2;
            step.data = "linked " + std::to_string(entry.ino);
            break;
        default: {
            static const std::uint32_t special[] = {S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK};
            entry.mode = special[extra % 4] | 0666;
            entry.rdev = makedev(1, 3);
            break;
        }
        }
        entry.size = S_ISLNK(entry.mode) ? entry.link_target.size() : step.data.size();
        steps.push_back(std::move(step));
    }
    return steps;
}

inline std::vector<std::uint8_t> archive_of(const std::vector<Step>& steps)
{
    mactools::VectorSink sink;
    mactools::cpio::OdcWriter writer(sink);
    for (const Step& step : steps) {
        writer.add(step.entry);
        if (!S_ISLNK(step.entry.mode))
            writer.write_data(reinterpret_cast<const std::uint8_t*>(step.data.data()), step.data.size());
    }
    writer.finish();
    return sink.bytes;
}

inline std::string describe(const std::vector<Step>& steps)
{
    std::string out;
    for (const Step& step : steps) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%06o", step.entry.mode);
        out += std::string(mode) + " " + step.entry.name;
        if (S_ISLNK(step.entry.mode))
            out += " -> " + step.entry.link_target;
        if (step.entry.nlink > 1)
            out += " (ino " + std::to_string(step.entry.ino) + ")";
        out += "\n";
    }
    return out;
}

// What a snapshot holds of each item besides its name, mode, owner, size and content:
// the inode and change time (which tell whether it was touched), or its modification time
// and number of links (which two extractions of one archive must agree on).
enum class Detail { identity, result };

// One line per item at and below `path`, links not followed: name, mode, owner,
// the detail asked for, size and content or link target.
inline void snapshot_into(const std::string& path, const std::string& shown, std::string& out,
                          Detail detail = Detail::identity)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) {
        out += shown + " missing\n";
        return;
    }
    out += shown + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (detail == Detail::identity)
        out += " i" + std::to_string(st.st_ino) + " c" + std::to_string(st.st_ctim.tv_sec) + "."
            + std::to_string(st.st_ctim.tv_nsec);
    else if (!S_ISDIR(st.st_mode)) // a folder the archive does not list keeps the time it was made
        out += " m" + std::to_string(st.st_mtim.tv_sec) + " n" + std::to_string(st.st_nlink);
    out += " s" + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode))
        out += " " + mactools::read_small_file(path, 1 << 16);
    else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t got = ::readlink(path.c_str(), target, sizeof target);
        out += " -> " + std::string(target, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    out += "\n";
    if (!S_ISDIR(st.st_mode))
        return;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(dir))
        if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
            names.push_back(item->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        snapshot_into(path + "/" + name, shown + "/" + name, out, detail);
}

inline std::string snapshot(const std::string& path, Detail detail = Detail::identity)
{
    std::string out;
    snapshot_into(path, ".", out, detail);
    return out;
}

inline void write_text(const std::string& path, const std::string& text, unsigned mode)
{
    mactools::write_file(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), mode);
}

// A fresh scratch folder: both destinations hold a folder and links that were there
// before the archive (to a folder inside, to the sentinel, absolute, dangling).
// Scratch folders go to a memory file system when there is one: a series makes and
// removes thousands of folders, which a disk with online discard makes slow.
inline std::string scratch_parent()
{
    if (::access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

inline Scratch make_scratch()
{
    Scratch scratch;
    std::string pattern = scratch_parent() + "/extract-scenario.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw mactools::IoError("cannot create a scratch folder");
    scratch.base = pattern;
    scratch.root = scratch.base + "/root";
    scratch.install = scratch.base + "/install";
    scratch.sentinel = scratch.base + "/sentinel";
    ::mkdir(scratch.sentinel.c_str(), 0755);
    ::mkdir((scratch.sentinel + "/dir").c_str(), 0755);
    write_text(scratch.sentinel + "/victim", "precious", 0644);
    write_text(scratch.sentinel + "/dir/file", "precious too", 0600);
    for (const std::string& root : {scratch.root, scratch.install}) {
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/inside").c_str(), 0755);
        ::symlink("inside", (root + "/pre_in").c_str());
        ::symlink("../sentinel", (root + "/pre_out").c_str());
        ::symlink(scratch.sentinel.c_str(), (root + "/pre_abs").c_str());
        ::symlink("nowhere", (root + "/dangling").c_str());
    }
    return scratch;
}

enum class Outcome { extracted, refused };

struct Result {
    Outcome plain = Outcome::refused;
    Outcome installed = Outcome::refused;
    std::string violation; // empty when the invariant held
};

// Extracts the archive into `root` directly and into `install` through a sandbox;
// the invariant: each either succeeds or throws FormatError/IoError, the sentinel
// and the scratch folder's own listing do not change, and no sandbox is left.
inline Result run(const Scratch& scratch, const std::vector<std::uint8_t>& archive)
{
    Result result;
    const std::string sentinel_before = snapshot(scratch.sentinel);
    const bool root_user = ::geteuid() == 0;
    auto attempt = [&](const std::function<void()>& work, Outcome& outcome) {
        try {
            work();
            outcome = Outcome::extracted;
        } catch (const mactools::FormatError&) {
        } catch (const mactools::IoError&) {
        } catch (const std::exception& e) {
            result.violation += std::string("unexpected exception: ") + e.what() + "\n";
        }
    };
    attempt(
        [&] {
            mactools::MemorySource source(archive.data(), archive.size());
            mactools::ExtractOptions options;
            options.set_owners = root_user;
            mactools::extract_cpio(source, scratch.root, options);
        },
        result.plain);
    attempt(
        [&] {
            mactools::InstallSandbox sandbox({scratch.install, scratch.install, "com.example.scenario", false});
            mactools::MemorySource source(archive.data(), archive.size());
            mactools::ExtractOptions options;
            options.set_owners = root_user;
            sandbox.extract(source, options);
            sandbox.place();
            sandbox.complete();
        },
        result.installed);
    if (snapshot(scratch.sentinel) != sentinel_before)
        result.violation += "the sentinel folder changed:\n" + snapshot(scratch.sentinel);
    std::vector<std::string> listing;
    if (DIR* dir = ::opendir(scratch.base.c_str())) {
        while (const dirent* item = ::readdir(dir))
            if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
                listing.push_back(item->d_name);
        ::closedir(dir);
    }
    std::sort(listing.begin(), listing.end());
    if (listing != std::vector<std::string>{"install", "root", "sentinel"}) {
        result.violation += "the scratch folder holds:";
        for (const std::string& name : listing)
            result.violation += " " + name;
        result.violation += "\n";
    }
    const std::string leftovers = snapshot(scratch.install + "/" + mactools::kInstallerPrivateFolder);
    if (leftovers.find('\n') != leftovers.size() - 1)
        result.violation += "the install left work in its private folder:\n" + leftovers;
    return result;
}

inline void remove_scratch(const Scratch& scratch)
{
    mactools::remove_tree(scratch.base);
}

} // namespace extract_scenario
