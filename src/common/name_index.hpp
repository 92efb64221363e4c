// A hash index over a constant table of names, built at compile time: finding a name costs
// one hash of it and, almost always, one comparison, instead of a scan of the table. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bitrove {

// FNV-1a of `text`; the slot hash of the index.
constexpr std::uint32_t name_hash(std::string_view text) noexcept {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return hash;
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
