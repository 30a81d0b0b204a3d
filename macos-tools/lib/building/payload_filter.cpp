#include "payload_filter.h"

#include "format_error.h"

#include <cstdlib>
#include <cstring>
#include <re2/re2.h>

namespace mactools {

struct PayloadFilter::Compiled {
    std::unique_ptr<re2::RE2> regex;
    // An expression of ordinary characters and "." alone (as the defaults are), matched
    // without the regex engine, which costs more than the scan's system calls on a tree of
    // many small files. Only where a character is a byte (MB_CUR_MAX 1): "." then matches
    // any one byte, and a match anywhere in the path counts, as it does for the engine.
    bool plain = false;
    std::string pattern;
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

// An extended regular expression as regcomp(REG_EXTENDED) without REG_NEWLINE reads it
// ("^" and "$" at the ends of the path only, "." any character, a line break too), compiled
// by RE2, which matches in time linear in the path and compiles within a memory cap: a
// repetition past 1,000 (nested ones multiplied) or a program past the cap is an error, not
// gigabytes. "." is a byte where the locale's characters are bytes, a UTF-8 character where
// they are not, as for regexec.
std::unique_ptr<re2::RE2> compile(const std::string& expression)
{
    re2::RE2::Options options;
    options.set_posix_syntax(true);
    options.set_one_line(true);
    options.set_dot_nl(true);
    options.set_never_capture(true);
    options.set_log_errors(false);
    options.set_encoding(MB_CUR_MAX == 1 ? re2::RE2::Options::EncodingLatin1 : re2::RE2::Options::EncodingUTF8);
    auto regex = std::make_unique<re2::RE2>(expression, options);
    if (regex->ok())
        return regex;
    std::string reason = regex->error();
    const std::string& argument = regex->error_arg();
    if (regex->error_code() == re2::RE2::ErrorBadEscape && argument.size() == 2 && argument[1] >= '1'
        && argument[1] <= '9')
        reason = "back-references such as " + argument
            + " are not taken: matching them can take time exponential in the path";
    throw FormatError("the --filter expression \"" + expression + "\" is not a valid extended regular expression ("
                      + reason + ")");
}

} // namespace

std::vector<std::string> PayloadFilter::default_expressions()
{
    return {".svn", "CVS", ".DS_Store", ".git", ".hg"};
}

PayloadFilter::PayloadFilter(const std::vector<std::string>& expressions)
{
    for (const std::string& expression : expressions) {
        auto compiled = std::make_unique<Compiled>();
        compiled->regex = compile(expression);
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
                            : re2::RE2::PartialMatch(relative_path, *compiled->regex))
            return true;
    return false;
}

} // namespace mactools
