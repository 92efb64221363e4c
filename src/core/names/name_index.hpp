// A hash index over a constant table of names, built at compile time: finding a name costs
// one hash of it and, almost always, one comparison, instead of a scan of the table. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bitrove {

// The slot hash of the index: from the length and four of the bytes, so that it costs the
// same for any name (a full hash of each name showed in profiles of recipe calls). Names that
// share these collide and are told apart by the comparison.
constexpr std::uint32_t name_hash(std::string_view text) noexcept {
    const std::size_t n = text.size();
    if (n == 0) return 0;
    const auto byte = [text](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[i])); };
    std::uint32_t hash = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
    hash ^= byte(0) * 0x85EBCA77u;
    hash ^= byte(n - 1) * 0xC2B2AE3Du;
    hash ^= byte(n / 2) * 0x27D4EB2Fu;
    hash ^= byte(n / 3) * 0x165667B1u;
    return hash ^ (hash >> 15);
}

// Open addressing over `Slots` slots (a power of two well above the row count), each the
// row's position plus one, 0 for an empty slot. `Row` has a member `name`.
template <class Row, std::size_t Rows, std::size_t Slots = 256>
class NameIndex {
    static_assert((Slots & (Slots - 1)) == 0 && Rows < Slots / 2 && Rows < 255);

public:
    constexpr explicit NameIndex(const Row (&rows)[Rows]) : rows_(rows) {
        for (std::size_t i = 0; i < Rows; ++i) {
            std::size_t slot = name_hash(rows[i].name) & (Slots - 1);
            while (slots_[slot] != 0) slot = (slot + 1) & (Slots - 1);
            slots_[slot] = static_cast<std::uint8_t>(i + 1);
        }
    }

    // The row named exactly `name`, or nullptr.
    constexpr const Row* find(std::string_view name) const noexcept {
        std::size_t slot = name_hash(name) & (Slots - 1);
        while (const std::uint8_t entry = slots_[slot]) {
            if (rows_[entry - 1].name == name) return &rows_[entry - 1];
            slot = (slot + 1) & (Slots - 1);
        }
        return nullptr;
    }

    // The most slots that a search for a row's name visits.
    constexpr std::size_t longest_probe() const noexcept {
        std::size_t longest = 0;
        for (std::size_t i = 0; i < Rows; ++i) {
            std::size_t probes = 1;
            for (std::size_t slot = name_hash(rows_[i].name) & (Slots - 1); slots_[slot] != i + 1;
                 slot = (slot + 1) & (Slots - 1)) {
                ++probes;
            }
            longest = probes > longest ? probes : longest;
        }
        return longest;
    }

    // True when every row is found under its own name (no two rows share a name).
    constexpr bool finds_every_row() const noexcept {
        for (std::size_t i = 0; i < Rows; ++i) {
            if (find(rows_[i].name) != &rows_[i]) return false;
        }
        return true;
    }

private:
    const Row* rows_;
    std::uint8_t slots_[Slots] = {};
};

}  // namespace bitrove
