// Splitting a stream of CCSDS space packets and tallying their headers, on arbitrary bytes.
// Properties: scan_ccsds gives complete, back-to-back packets, each after its prefix, and
// stops where fewer bytes than the next packet are left; SequenceTally, fed the packets in
// order, counts per APID what a packet-by-packet reference with plain integers counts.
#include <cstdint>
#include <map>
#include <vector>

#include "core/layout/ccsds_split.hpp"
#include "core/layout/sequence_tally.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;

namespace {

struct Reference {
    std::uint64_t packets = 0, breaks = 0, skipped = 0;
    std::uint32_t first = 0, last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t prefix = in.take<std::uint8_t>() % 5;
    // The stream as its own allocation, so that a read past its end is caught.
    const std::vector<std::uint8_t> stream(in.rest(), in.rest() + in.rest_size());
    const std::uint8_t* bytes = stream.data();

    auto* tally = new layout::SequenceTally;  // default-initialized, as the module makes it
    std::vector<std::size_t> offsets;
    std::size_t expected_at = 0;
    const std::size_t end = layout::scan_ccsds(bytes, stream.size(), prefix, [&](std::size_t offset, std::size_t length) {
        BITROVE_CHECK(offset == expected_at + prefix);
        BITROVE_CHECK(length == 7 + (std::size_t{bytes[offset + 4]} << 8 | bytes[offset + 5]));
        BITROVE_CHECK(offset + length <= stream.size());
        offsets.push_back(offset);
        tally->count(bytes + offset);
        expected_at = offset + length;
    });
    BITROVE_CHECK(end == expected_at);
    const std::size_t left = stream.size() - end;
    if (left >= prefix + 6) {
        const std::uint8_t* header = bytes + end + prefix;
        BITROVE_CHECK(left - prefix < 7 + (std::size_t{header[4]} << 8 | header[5]));
    }

    std::map<std::uint32_t, Reference> reference;
    for (std::size_t offset : offsets) {
        const std::uint32_t apid = (bytes[offset] & 7u) << 8 | bytes[offset + 1];
        const std::uint32_t sequence = (bytes[offset + 2] & 0x3Fu) << 8 | bytes[offset + 3];
        auto found = reference.find(apid);
        if (found == reference.end()) {
            reference[apid] = Reference{1, 0, 0, sequence, sequence};
            continue;
        }
        Reference& r = found->second;
        const std::int64_t step = ((std::int64_t{sequence} - r.last) % 16384 + 16384) % 16384;
        if (step != 1) {
            ++r.breaks;
            r.skipped += static_cast<std::uint64_t>(((step - 1) % 16384 + 16384) % 16384);
        }
        ++r.packets;
        r.last = sequence;
    }
    BITROVE_CHECK(tally->seen_count == reference.size());
    for (std::uint32_t apid = 0; apid < layout::kApidCount; ++apid) {
        auto found = reference.find(apid);
        BITROVE_CHECK(tally->marks[apid] == (found != reference.end()));
        if (found == reference.end()) continue;
        const auto& e = tally->entries[apid];
        const Reference& r = found->second;
        BITROVE_CHECK(e.packets == r.packets && e.breaks == r.breaks && e.skipped == r.skipped);
        BITROVE_CHECK(e.first == r.first && e.last == r.last);
    }
    delete tally;
    return 0;
}
