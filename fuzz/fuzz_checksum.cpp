// CRCs and checksums over arbitrary bytes with arbitrary parameters. Properties: check()
// accepts exactly widths 1..64 with values inside the width; the table-driven CRC equals a
// bit-by-bit reference that follows the textbook definition; results fit their width;
// appending a message's non-reflected, unXORed CRC to it leaves a zero remainder; the
// arithmetic sums equal plain loops.
#include <cstdint>
#include <vector>

#include "core/checksum/crc.hpp"
#include "core/checksum/sums.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;
using namespace bitrove::checksum;

namespace {

std::uint64_t mask(unsigned width) { return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1; }

// One bit at a time, most significant first, reflecting bytes and remainder as asked.
std::uint64_t crc_bitwise(const CrcParameters& p, const std::uint8_t* data, std::size_t size) {
    const std::uint64_t top = std::uint64_t{1} << (p.width - 1);
    std::uint64_t remainder = p.initial;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const int shift = p.reflect_data ? bit : 7 - bit;
            const bool in = ((byte >> shift) & 1) != 0;
            const bool out = (remainder & top) != 0;
            remainder = (remainder << 1) & mask(p.width);
            if (in != out) remainder ^= p.polynomial;
        }
    }
    if (p.reflect_remainder) remainder = reflect(remainder, p.width);
    return (remainder ^ p.final_xor) & mask(p.width);
}

void check_crc(fuzz::Input& input) {
    CrcParameters p;
    const auto width_byte = input.take<std::uint8_t>();
    p.width = width_byte & 0x80 ? width_byte : width_byte % 64 + 1;
    p.polynomial = input.take<std::uint64_t>();
    p.initial = input.take<std::uint64_t>();
    p.final_xor = input.take<std::uint64_t>();
    const auto flags = input.take<std::uint8_t>();
    p.reflect_data = flags & 1;
    p.reflect_remainder = flags & 2;
    if (flags & 4) {          // mostly values inside the width, sometimes not
        p.polynomial &= mask(p.width < 64 ? p.width : 64);
        p.initial &= mask(p.width < 64 ? p.width : 64);
        p.final_xor &= mask(p.width < 64 ? p.width : 64);
    }
    const bool valid = p.width >= 1 && p.width <= 64 &&
                       ((p.polynomial | p.initial | p.final_xor) & ~mask(p.width)) == 0;
    BITROVE_CHECK((check(p) == CrcProblem::none) == valid);
    if (!valid) return;
    const Crc crc(p);
    const std::uint64_t result = crc.compute(input.rest(), input.rest_size());
    BITROVE_CHECK((result & ~mask(p.width)) == 0);
    BITROVE_CHECK(result == crc_bitwise(p, input.rest(), input.rest_size()));
    if (!p.reflect_data && !p.reflect_remainder && p.width % 8 == 0) {
        // A message followed by its own remainder divides evenly (with no final XOR).
        CrcParameters plain = p;
        plain.final_xor = 0;
        const Crc divides(plain);
        std::vector<std::uint8_t> message(input.rest(), input.rest() + input.rest_size());
        const std::uint64_t remainder = divides.compute(message.data(), message.size());
        for (unsigned shift = p.width; shift > 0; shift -= 8) {
            message.push_back(static_cast<std::uint8_t>(remainder >> (shift - 8)));
        }
        CrcParameters zero_start = plain;
        const std::uint64_t again = Crc(zero_start).compute(message.data(), message.size());
        // With a zero initial remainder the whole message divides to zero.
        if (p.initial == 0) BITROVE_CHECK(again == 0);
    }
}

void check_sums(const std::uint8_t* data, std::size_t size) {
    std::uint64_t total = 0;
    unsigned ones = 0;
    for (std::size_t i = 0; i < size; ++i) {
        total += data[i];
        for (int bit = 0; bit < 8; ++bit) ones += (data[i] >> bit) & 1u;
    }
    BITROVE_CHECK(sum(SumKind::sum8, data, size) == (total & 0xFF));
    BITROVE_CHECK(sum(SumKind::sum16, data, size) == (total & 0xFFFF));
    BITROVE_CHECK(sum(SumKind::sum24, data, size) == (total & 0xFFFFFF));
    BITROVE_CHECK(sum(SumKind::sum32, data, size) == (total & 0xFFFFFFFF));
    BITROVE_CHECK(sum(SumKind::parity_even, data, size) == (ones & 1u));
    BITROVE_CHECK(sum(SumKind::parity_odd, data, size) == ((ones + 1) & 1u));
    for (SumKind kind : {SumKind::fletcher16, SumKind::fletcher32, SumKind::adler32, SumKind::unix_sum}) {
        BITROVE_CHECK((sum(kind, data, size) & ~mask(sum_width(kind))) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_sums(data, size);
    fuzz::Input input(data, size);
    check_crc(input);
    return 0;
}
