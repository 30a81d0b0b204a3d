#include "payload_filter.h"

#include "format_error.h"

#include <cstdlib>
#include <cstring>
#include <regex.h>

namespace mactools {

struct PayloadFilter::Compiled {
    regex_t regex{};
    // An expression of ordinary characters and "." alone (as the defaults are), matched
    // without the regex engine, which costs more than the scan's system calls on a tree of
    // many small files. Only where a character is a byte (MB_CUR_MAX 1): "." then matches
    // any one byte, and a match anywhere in the path counts, as regexec has it.
    bool plain = false;
    std::string pattern;
    ~Compiled() { ::regfree(&regex); }
};

namespace {

bool is_plain(const std::string& expression)
{
    if (expression.empty() || MB_CUR_MAX != 1)
        return false;
    for (const char c : expression) {
        const bool ordinary = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '/' || c == ' ' || c == '.';
        if (!ordinary)
            return false;
    }
    return true;
}

bool matches_plain(const std::string& pattern, const std::string& text)
{
    if (pattern.size() > text.size())
        return false;
    // A match holds the pattern's first ordinary character at the same distance from its
    // start: only where that character occurs (memchr finds them) is the rest compared.
    const std::size_t anchor = pattern.find_first_not_of('.');
    if (anchor == std::string::npos)
        return true; // dots alone: any bytes of that length
    const std::size_t last_start = text.size() - pattern.size();
    for (std::size_t from = anchor; from <= last_start + anchor;) {
        const void* hit = std::memchr(text.data() + from, pattern[anchor], last_start + anchor + 1 - from);
        if (hit == nullptr)
            return false;
        const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) - anchor;
        std::size_t at = 0;
        while (at < pattern.size() && (pattern[at] == '.' || pattern[at] == text[start + at]))
            ++at;
        if (at == pattern.size())
            return true;
        from = start + anchor + 1;
    }
    return false;
}

} // namespace

std::vector<std::string> PayloadFilter::default_expressions()
{
    return {".svn", "CVS", ".DS_Store", ".git", ".hg"};
}

PayloadFilter::PayloadFilter(const std::vector<std::string>& expressions)
{
    for (const std::string& expression : expressions) {
        regex_t regex{};
        const int error = ::regcomp(&regex, expression.c_str(), REG_EXTENDED | REG_NOSUB);
        if (error != 0) {
            char reason[256];
            ::regerror(error, &regex, reason, sizeof reason);
            throw FormatError("the --filter expression \"" + expression
                              + "\" is not a valid extended regular expression (" + reason + ")");
        }
        auto compiled = std::make_unique<Compiled>();
        compiled->regex = regex;
        compiled->plain = is_plain(expression);
        compiled->pattern = expression;
        compiled_.push_back(std::move(compiled));
    }
}

PayloadFilter::~PayloadFilter() = default;
PayloadFilter::PayloadFilter(PayloadFilter&&) noexcept = default;
PayloadFilter& PayloadFilter::operator=(PayloadFilter&&) noexcept = default;

bool PayloadFilter::excludes(const std::string& relative_path) const
{
    for (const auto& compiled : compiled_)
        if (compiled->plain ? matches_plain(compiled->pattern, relative_path)
                            : ::regexec(&compiled->regex, relative_path.c_str(), 0, nullptr, 0) == 0)
            return true;
    return false;
}

} // namespace mactools
