#pragma once

#include <string>

namespace mactools {

// A path taken apart at its last slash, as the tools name what they were given. None of these
// look at the disk.

// `path` without its trailing slashes; a lone "/" stays.
std::string without_trailing_slashes(std::string path);

// The folder that holds what `path` names: "." when it has no slash, "/" when its only slash
// is the first character, otherwise everything before its last slash.
std::string parent_folder(const std::string& path);

// What follows `path`'s last slash (all of it when it has none; "" when it ends in one).
std::string last_component(const std::string& path);

// The name of what `path` names, trailing slashes ignored: "a/b/Foo.app/" gives "Foo.app".
inline std::string name_of(const std::string& path)
{
    return last_component(without_trailing_slashes(path));
}

} // namespace mactools
