#pragma once

#include "bom_pieces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mactools {

// Holds a component's payload to the Bom it ships with, which is what pkgutil and
// the receipt later show as the installed files: every entry unpacked must be a
// path the Bom lists, with the same kind (file, folder, link, device), and every
// path the Bom lists must come out of the payload. Names are compared normalised,
// so "./a/b" in the Bom matches "a/b" or "./a/b" in the cpio. The payload may leave
// out "." (the install location itself). Memory is that of the Bom's names, not its
// paths: each entry is a fixed-size record of its folder's id, its own id and its name,
// held once in one buffer, sorted as the Bom's Paths tree is (by folder, then name).
class PayloadBomCheck {
public:
    // Parses the Bom; throws FormatError when it is damaged.
    explicit PayloadBomCheck(const bom::BomBytes& bom);

    // One payload entry (its cpio name and S_IFMT type bits); throws FormatError
    // when the Bom does not list it as that kind. Meant for ExtractOptions::on_entry.
    void check_entry(const std::string& name, std::uint32_t type);

    // After the last entry: throws FormatError naming the Bom's paths that the
    // payload never held.
    void check_complete() const;

private:
    struct Expected {
        std::uint32_t parent_id; // the Bom's id of its folder; 0 for "."
        std::uint32_t id;
        std::uint32_t name; // offset in names_
        std::uint16_t name_length;
        std::uint8_t type; // S_IFMT bits >> 12; S_IFCHR or S_IFBLK for devices
        std::uint8_t seen;
    };
    std::string_view name_of(const Expected& expected) const
    {
        return std::string_view(names_.data() + expected.name, expected.name_length);
    }
    // The entry named `name` in the folder whose id is `parent_id`, or nullptr.
    Expected* find(std::uint32_t parent_id, std::string_view name);
    // The id of the folder "a/b" of a payload entry "a/b/c", through the one looked up last.
    std::optional<std::uint32_t> folder_id(const std::vector<std::string>& parts);

    std::vector<Expected> entries_;
    std::string names_;
    std::uint32_t root_id_ = 0;
    bool has_root_ = false;
    std::string last_folder_; // "a/b"
    std::uint32_t last_folder_id_ = 0;
    bool has_last_folder_ = false;
};

} // namespace mactools
