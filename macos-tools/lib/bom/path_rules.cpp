#include "path_rules.h"

#include "bom.h"
#include "format_error.h"

namespace mactools::bom {

void check_path_name(std::string_view name, const std::string& where)
{
    if (name.empty()) {
        throw FormatError("empty name in " + where);
    }
    if (name == "." || name == "..") {
        throw FormatError("name \"" + std::string(name) + "\" not allowed in " + where);
    }
    if (name.find('/') != std::string_view::npos) {
        throw FormatError("name \"" + printable(name) + "\" holds a slash in " + where);
    }
    if (name.find('\0') != std::string_view::npos) {
        throw FormatError("name holds a NUL byte in " + where);
    }
}

void check_path(std::string_view path)
{
    const std::string where = "path \"" + printable(path) + "\"";
    if (path.size() > kMaxPathLength) {
        throw FormatError(where + " is longer than " + std::to_string(kMaxPathLength) + " bytes");
    }
    if (path == kRootName) {
        return;
    }
    if (path.substr(0, 2) != "./") {
        throw FormatError(where + " does not start with \"./\"");
    }
    std::size_t start = 2;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view name
            = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        check_path_name(name, where);
        if (slash == std::string_view::npos) {
            return;
        }
        start = slash + 1;
    }
}

std::string_view parent_path(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash);
}

std::string_view base_name(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

} // namespace mactools::bom
