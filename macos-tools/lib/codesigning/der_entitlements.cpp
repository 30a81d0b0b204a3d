#include "der_entitlements.h"

#include "format_error.h"

#include <algorithm>

namespace mactools::codesigning {

namespace {

void put_length(std::vector<std::uint8_t>& out, std::size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::vector<std::uint8_t> digits;
    for (std::size_t n = length; n != 0; n >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

std::vector<std::uint8_t> tagged(std::uint8_t tag, const std::vector<std::uint8_t>& content)
{
    std::vector<std::uint8_t> out{tag};
    put_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

std::vector<std::uint8_t> integer(std::int64_t value)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 7; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    // Minimal two's complement: drop leading bytes that only repeat the sign.
    while (bytes.size() > 1
           && ((bytes[0] == 0 && (bytes[1] & 0x80) == 0) || (bytes[0] == 0xFF && (bytes[1] & 0x80) != 0)))
        bytes.erase(bytes.begin());
    return tagged(0x02, bytes);
}

std::vector<std::uint8_t> encode(const plist::Value& value, int depth);

std::vector<std::uint8_t> dictionary(const plist::Value& value, int depth)
{
    std::vector<const plist::DictEntry*> entries;
    for (const plist::DictEntry& entry : value.dict)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const plist::DictEntry* a, const plist::DictEntry* b) { return a->key < b->key; });
    std::vector<std::uint8_t> content;
    for (const plist::DictEntry* entry : entries) {
        std::vector<std::uint8_t> pair = tagged(0x0C, std::vector<std::uint8_t>(entry->key.begin(), entry->key.end()));
        const std::vector<std::uint8_t> encoded = encode(entry->value, depth + 1);
        pair.insert(pair.end(), encoded.begin(), encoded.end());
        const std::vector<std::uint8_t> sequence = tagged(0x30, pair);
        content.insert(content.end(), sequence.begin(), sequence.end());
    }
    return tagged(0xB0, content);
}

std::vector<std::uint8_t> encode(const plist::Value& value, int depth)
{
    if (depth > 32)
        throw FormatError("the entitlements nest too deeply");
    switch (value.kind) {
    case plist::Value::Kind::Boolean: return tagged(0x01, {static_cast<std::uint8_t>(value.boolean ? 0xFF : 0x00)});
    case plist::Value::Kind::Integer: return integer(value.integer);
    case plist::Value::Kind::String:
        return tagged(0x0C, std::vector<std::uint8_t>(value.text.begin(), value.text.end()));
    case plist::Value::Kind::Array: {
        std::vector<std::uint8_t> content;
        for (const plist::Value& item : value.array) {
            const std::vector<std::uint8_t> encoded = encode(item, depth + 1);
            content.insert(content.end(), encoded.begin(), encoded.end());
        }
        return tagged(0x30, content);
    }
    case plist::Value::Kind::Dict: return dictionary(value, depth);
    default: throw FormatError("the entitlements hold a value (a date, data or a real number) that has no DER form");
    }
}

} // namespace

std::vector<std::uint8_t> der_entitlements(const plist::Value& entitlements)
{
    if (entitlements.kind != plist::Value::Kind::Dict)
        throw FormatError("the entitlements are not a dictionary");
    std::vector<std::uint8_t> content = integer(1);
    const std::vector<std::uint8_t> body = dictionary(entitlements, 0);
    content.insert(content.end(), body.begin(), body.end());
    return tagged(0x70, content);
}

} // namespace mactools::codesigning
