#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mactools {

// pkgbuild's --filter: extended regular expressions (POSIX ERE, as re_format(7) describes
// them) matched against each path of the root as the payload names it ("./a/b"). A path
// any of them matches is left out of the payload and the Bom, and so is everything
// below a folder that matches. Matching takes time linear in the path (RE2), so
// back-references, which no such engine matches, are refused, as is an expression whose
// compiled form would pass RE2's memory cap.
class PayloadFilter {
public:
    // The filters that apply without --filter. The manual names ".svn" and "CVS" folders
    // and ".DS_Store" files; a Mac also leaves out ".git" and ".hg", and, because these
    // are regular expressions matched anywhere in the path, any name they match, such as
    // "chg" (".hg": any byte, then "hg") or ".gitignore".
    static std::vector<std::string> default_expressions();

    // Compiles `expressions`; throws FormatError naming the first one that is not a valid
    // extended regular expression.
    explicit PayloadFilter(const std::vector<std::string>& expressions);
    ~PayloadFilter();
    PayloadFilter(PayloadFilter&&) noexcept;
    PayloadFilter& operator=(PayloadFilter&&) noexcept;

    bool excludes(const std::string& relative_path) const;

private:
    struct Compiled;
    std::vector<std::unique_ptr<Compiled>> compiled_;
};

} // namespace mactools
