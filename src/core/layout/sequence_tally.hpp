// Counting the APIDs and sequence-count breaks of CCSDS space packets as a splitter meets
// them, so that a read's summary costs no second pass over the headers. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bitrove::layout {

// 11-bit APIDs and 14-bit sequence counts.
inline constexpr std::size_t kApidCount = 2048;
inline constexpr std::uint32_t kSequenceModulus = 1u << 14;

// Per APID: packets met, breaks (a count that is not the previous one + 1, modulo 16384)
// between packets met here, the packets those breaks skip, and the first and last counts.
// A break before the first packet of an APID (against packets met elsewhere) is the
// caller's to count from `first`.
struct SequenceTally {
    struct Entry {
        std::uint64_t packets;
        std::uint64_t breaks;
        std::uint64_t skipped;
        std::uint32_t first;
        std::uint32_t last;
    };

    // Only the entries of APIDs marked are ever read, so a default-initialized tally clears
    // only its marks (2 KiB), not its entries (64 KiB).
    Entry entries[kApidCount];
    bool marks[kApidCount] = {};
    std::size_t seen_count = 0;  // APIDs marked

    // Counts the packet whose primary header (at least 4 bytes) starts at `header`.
    void count(const std::uint8_t* header) noexcept {
        const std::uint32_t apid = (std::uint32_t{header[0]} & 7u) << 8 | header[1];
        const std::uint32_t sequence = (std::uint32_t{header[2]} & 0x3Fu) << 8 | header[3];
        Entry& e = entries[apid];
        if (!marks[apid]) [[unlikely]] {
            marks[apid] = true;
            ++seen_count;
            e = Entry{1, 0, 0, sequence, sequence};
            return;
        }
        // Without a branch (a stream whose counts often break would mispredict one): a step
        // of one skips (1 - 1) & mask = 0 counts.
        const std::uint32_t step = (sequence - e.last) & (kSequenceModulus - 1);
        e.breaks += step != 1;
        e.skipped += (step - 1) & (kSequenceModulus - 1);
        ++e.packets;
        e.last = sequence;
    }

};

}  // namespace bitrove::layout
