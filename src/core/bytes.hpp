// Byte spans, and the loading and storing of 16-, 32- and 64-bit units in a chosen byte
// order: the one place where multi-byte units meet bytes. Free of Python types.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace bitrove {

// A read-only view of bytes owned elsewhere.
using ByteSpan = std::span<const std::uint8_t>;

namespace bytes {

template <class Unit>
concept CodeUnit = std::is_same_v<Unit, std::uint16_t> || std::is_same_v<Unit, std::uint32_t> ||
                   std::is_same_v<Unit, std::uint64_t>;

// `unit` with its bytes in reverse order.
template <CodeUnit Unit>
constexpr Unit swapped(Unit unit) noexcept {
    if constexpr (sizeof(Unit) == 2) return __builtin_bswap16(unit);
    if constexpr (sizeof(Unit) == 4) return __builtin_bswap32(unit);
    if constexpr (sizeof(Unit) == 8) return __builtin_bswap64(unit);
}

// The unit in the machine's own byte order at `p` (no alignment needed).
template <CodeUnit Unit>
inline Unit load_native(const std::uint8_t* p) noexcept {
    Unit unit;
    std::memcpy(&unit, p, sizeof unit);
    return unit;
}

// The unit at `p` stored least significant byte first when `Little`, else most significant first.
template <CodeUnit Unit, bool Little>
inline Unit load(const std::uint8_t* p) noexcept {
    const Unit unit = load_native<Unit>(p);
    if constexpr ((std::endian::native == std::endian::little) != Little) return swapped(unit);
    return unit;
}

// Stores `unit` at `out` in the byte order that `load` reads; returns the position after it.
template <CodeUnit Unit, bool Little>
inline std::uint8_t* store(std::uint8_t* out, Unit unit) noexcept {
    if constexpr ((std::endian::native == std::endian::little) != Little) unit = swapped(unit);
    std::memcpy(out, &unit, sizeof unit);
    return out + sizeof unit;
}

}  // namespace bytes

}  // namespace bitrove
