#include "installer_system_facts.h"

#include <cctype>
#include <deque>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mactools {

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == separator) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// Compares runs of digits by value without converting them, so any length works.
int compare_digits(std::string a, std::string b)
{
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_part(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const bool digit_a = i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]));
        const bool digit_b = j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]));
        if (digit_a && digit_b) {
            const std::size_t end_a = a.find_first_not_of("0123456789", i);
            const std::size_t end_b = b.find_first_not_of("0123456789", j);
            const std::string run_a = a.substr(i, end_a == std::string::npos ? std::string::npos : end_a - i);
            const std::string run_b = b.substr(j, end_b == std::string::npos ? std::string::npos : end_b - j);
            if (const int order = compare_digits(run_a, run_b))
                return order;
            i += run_a.size();
            j += run_b.size();
            continue;
        }
        if (i >= a.size() || j >= b.size())
            return i >= a.size() ? -1 : 1;
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    return 0;
}

} // namespace

std::optional<std::variant<double, std::string>> script_sysctl(const std::string& name)
{
    static const std::map<std::string, std::variant<double, std::string>> facts = {
        {"hw.machine", std::string("x86_64")},
        {"hw.model", std::string("MacBookPro16,1")},
        {"hw.optional.arm64", 0.0},
        {"hw.optional.x86_64", 1.0},
        {"hw.cpu64bit_capable", 1.0},
        {"hw.cputype", 7.0}, // CPU_TYPE_X86
        {"hw.ncpu", 8.0},
        {"hw.physicalcpu", 8.0},
        {"hw.logicalcpu", 8.0},
        {"hw.memsize", 17179869184.0},
        {"kern.ostype", std::string("Darwin")},
        {"kern.osrelease", std::string("24.0.0")},
        {"kern.osversion", std::string(kScriptProductBuildVersion)},
        {"sysctl.proc_translated", 0.0},
    };
    const auto found = facts.find(name);
    if (found == facts.end())
        return std::nullopt;
    return found->second;
}

int compare_versions(const std::string& a, const std::string& b)
{
    const std::vector<std::string> parts_a = split(a, '.');
    const std::vector<std::string> parts_b = split(b, '.');
    for (std::size_t i = 0; i < std::max(parts_a.size(), parts_b.size()); ++i) {
        const std::string part_a = i < parts_a.size() && !parts_a[i].empty() ? parts_a[i] : "0";
        const std::string part_b = i < parts_b.size() && !parts_b[i].empty() ? parts_b[i] : "0";
        if (const int order = compare_part(part_a, part_b))
            return order;
    }
    return 0;
}

bool exists_below_root(const std::string& root, const std::string& path)
{
    std::deque<std::string> pending;
    for (auto& part : split(path, '/'))
        pending.push_back(part);
    std::vector<std::string> resolved; // components below root, none of them a link
    int links = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!resolved.empty())
                resolved.pop_back();
            continue;
        }
        std::string candidate = root;
        for (const auto& r : resolved)
            candidate += "/" + r;
        candidate += "/" + part;
        struct stat st { };
        if (::lstat(candidate.c_str(), &st) != 0)
            return false;
        if (!S_ISLNK(st.st_mode)) {
            resolved.push_back(part);
            continue;
        }
        if (++links > 40)
            return false;
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return false;
        target.resize(static_cast<std::size_t>(length));
        if (!target.empty() && target.front() == '/')
            resolved.clear();
        const std::vector<std::string> link_parts = split(target, '/');
        pending.insert(pending.begin(), link_parts.begin(), link_parts.end());
    }
    return true;
}

} // namespace mactools
