// lsbom: lists the paths of bill-of-materials files.
//   lsbom [-s] [-f] [-d] [-l] [-b] [-c] [-m] [-x] [-p FMT] BOM…
// The options are those of lsbom_command_line.cpp.

#include "bom.h"
#include "lsbom_command_line.h"
#include "resource_budget.h"
#include "tool_cli.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

int usage_error(const std::string& message)
{
    std::cerr << "lsbom: " << message << '\n';
    return mactools::print_usage(lsbom_command_line());
}

int report(const mactools::cli::ParseError& problem)
{
    switch (problem.kind) {
    case mactools::cli::ParseError::Kind::missing_value: return usage_error(problem.argument + " needs a column list");
    case mactools::cli::ParseError::Kind::invalid_value: return usage_error(problem.message);
    default: return usage_error("unknown option " + problem.argument);
    }
}

// The bytes of something that is not a plain file (a pipe, a terminal), read whole into
// memory of its own that the kernel is asked to back with large pages: a plain file is
// read a piece at a time instead (BomBytes).
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { release(); }

    const std::uint8_t* data() const { return size_ ? data_ : nullptr; }
    std::size_t size() const { return size_; }

    // False if what `fd` reads cannot be read to its end, or holds more than `limit` bytes.
    bool read(int fd, std::size_t limit)
    {
        bool ok = reserve(65536);
        while (ok) {
            if (size_ == capacity_ && !reserve(2 * capacity_)) { // a pipe, or a file that grew
                ok = false;
                break;
            }
            const ssize_t got = ::read(fd, data_ + size_, capacity_ - size_);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            size_ += static_cast<std::size_t>(got);
            ok = size_ <= limit;
        }
        return ok;
    }

private:
    static constexpr std::size_t kLargePage = 2 << 20;

    bool reserve(std::size_t capacity)
    {
        capacity = (capacity + kLargePage - 1) / kLargePage * kLargePage;
        void* memory = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                             : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return false;
        }
        ::madvise(memory, capacity, MADV_HUGEPAGE); // a hint: without large pages it is only slower
        data_ = static_cast<std::uint8_t*>(memory);
        capacity_ = capacity;
        return true;
    }

    void release()
    {
        if (data_) {
            ::munmap(data_, capacity_);
        }
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Standard output through one buffer, written out whenever it holds a good amount.
class ListingOutput {
public:
    ~ListingOutput() { flush(); }
    std::string& buffer() { return buffer_; }
    void line_done()
    {
        buffer_ += '\n';
        if (buffer_.size() >= kChunk) {
            flush();
        }
    }
    void flush()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) {
            failed_ = true;
        }
        buffer_.clear();
    }
    bool good()
    {
        flush();
        return !failed_ && std::fflush(stdout) == 0;
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    std::string buffer_;
    bool failed_ = false;
};

// An open file descriptor, closed when it goes.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) { }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Lists one BOM file's entries that the filter selects, checked whole before its first line
// is printed, the lines then printed as its entries are put together; the exit status.
int list_bom(const std::string& file, const mactools::bom::BomBytes& bytes, mactools::ResourceBudget& budget,
             const mactools::bom::ListingOptions& options, const mactools::bom::TypeFilter& filter,
             ListingOutput& output)
{
    using namespace mactools::bom;
    try {
        if (!has_bom_magic(bytes)) {
            std::cerr << "Not a BOM file: " << file << '\n';
            return 1;
        }
        for_each_entry(bytes, budget, [&](const Entry& entry) {
            if (filter.selects(entry)) {
                append_listing_line(output.buffer(), entry, options);
                output.line_done();
            }
        });
    } catch (const mactools::LimitError& error) {
        std::cerr << "lsbom: " << file << ": " << error.what() << '\n';
        return 1;
    } catch (const mactools::FormatError& error) {
        std::cerr << "Not a BOM file: " << file << " (" << error.what() << ")\n";
        return 1;
    } catch (const std::exception& error) { // the file could not be read
        std::cerr << "lsbom: " << file << ": " << error.what() << '\n';
        return 1;
    }
    return 0;
}

// Lists the entries of each BOM file that the filter selects; the exit status.
int list_boms(const std::vector<std::string>& files, const mactools::bom::ListingOptions& options,
              const mactools::bom::TypeFilter& filter)
{
    using namespace mactools::bom;
    // One budget for every file listed: the path text printed is bounded in all.
    mactools::ResourceBudget budget;
    const auto limit = static_cast<std::size_t>(budget.limits().bom_member);
    ListingOutput output;
    for (const std::string& file : files) {
        const OpenFile opened(file);
        struct stat st { };
        if (opened.fd() < 0 || ::fstat(opened.fd(), &st) != 0 || S_ISDIR(st.st_mode)) {
            std::cerr << "Unable to open file: \"" << file << "\"\n";
            return 1;
        }
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) {
            std::cerr << "lsbom: " << file << ": larger than " << mactools::describe_size(limit)
                      << ", more than a BOM file may be\n";
            return 1;
        }
        int status = 0;
        if (S_ISREG(st.st_mode)) {
            // A plain file is read a piece at a time, never held whole.
            const BomBytes bytes(opened.fd(), static_cast<std::uint64_t>(st.st_size));
            status = list_bom(file, bytes, budget, options, filter, output);
        } else {
            FileBytes whole;
            if (!whole.read(opened.fd(), limit)) {
                std::cerr << "Unable to open file: \"" << file << "\"\n";
                return 1;
            }
            const BomBytes bytes(whole.data(), whole.size());
            status = list_bom(file, bytes, budget, options, filter, output);
        }
        if (status != 0)
            return status;
    }
    return output.good() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(lsbom_command_line(), argc, argv))
        return *status;
    using namespace mactools::bom;
    const auto parsed = mactools::cli::parse(lsbom_command_line(), argc, argv);
    if (!parsed)
        return report(*parsed.error);
    const mactools::cli::ParsedArguments& arguments = parsed.arguments;
    ListingOptions options;
    options.path_only = arguments.has("-s");
    options.with_mtime = arguments.has("-m");
    options.omit_mode = arguments.has("-x");
    options.columns = arguments.value_or("-p", options.columns);
    if (const auto architecture = arguments.value("--arch"))
        options.architecture_cpu_type = architecture_cpu_type(*architecture);
    TypeFilter filter;
    filter.files = arguments.has("-f");
    filter.directories = arguments.has("-d");
    filter.symlinks = arguments.has("-l");
    filter.block_devices = arguments.has("-b");
    filter.char_devices = arguments.has("-c");
    const std::vector<std::string>& files = arguments.positionals();
    if (files.empty()) {
        return usage_error("no BOM file given");
    }

    return list_boms(files, options, filter);
}
