#pragma once
// Integers from JSON that arrives from files and the page. JSON numbers may
// be 64-bit (signed or unsigned); they are range-checked on that full value
// before anyone narrows them, so that 4294967306 never passes as 10.
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace orl {

// The value of a JSON integer (signed or unsigned, not floating) that fits
// int64; nothing for every other value.
inline std::optional<std::int64_t> JsonInteger(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

// The member `key` of an object as an integer in lo..hi, narrowed only after
// the check; nothing when absent, not an integer or out of range.
inline std::optional<int> JsonIntegerIn(const nlohmann::json& object, const char* key, std::int64_t lo, std::int64_t hi)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    const std::optional<std::int64_t> v = JsonInteger(*it);
    if (!v || *v < lo || *v > hi)
        return std::nullopt;
    return static_cast<int>(*v);
}

} // namespace orl
