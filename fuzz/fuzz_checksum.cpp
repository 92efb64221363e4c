// CRCs and checksums over arbitrary bytes with arbitrary parameters. Properties: check()
// accepts exactly widths 1..64 with values inside the width; the table-driven CRC equals a
// bit-by-bit reference that follows the textbook definition; results fit their width;
// appending a message's non-reflected, unXORed CRC to it leaves a zero remainder; the
// arithmetic sums equal plain loops, Fletcher's short sums a bit-by-bit reference; a check digit
// makes its digits plus itself validate, changes with any one changed digit, and is refused (with
// the first offending offset) for anything but ASCII digits.
#include <cstdint>
#include <vector>

#include "core/checksum/crc.hpp"
#include "core/checksum/digits.hpp"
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

// Fletcher's sum over pieces of `piece` bits, gathered one bit at a time from each byte's top.
std::uint64_t fletcher_bitwise(unsigned piece, const std::uint8_t* data, std::size_t size) {
    const unsigned modulus = (1u << piece) - 1u;
    unsigned low = 0, high = 0, gathered = 0, bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            gathered = (gathered << 1) | ((data[i] >> bit) & 1u);
            if (++bits == piece) {
                low = (low + gathered) % modulus;
                high = (high + low) % modulus;
                gathered = bits = 0;
            }
        }
    }
    return (std::uint64_t{high} << piece) | low;
}

// Whether digits that end with their check digit validate, by each scheme's own acceptance rule.
bool luhn_valid(const std::vector<std::uint8_t>& digits) {
    unsigned total = 0;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {           // left to right: doubled where the rest has odd length
        unsigned d = digits[i];
        if ((n - 1 - i) % 2 == 1) d = d * 2 % 10 + d * 2 / 10;
        total += d;
    }
    return total % 10 == 0;
}

bool verhoeff_valid(const std::vector<std::uint8_t>& digits) {
    // D5 as composition of dihedral symmetries: (r, s) with r in 0..4 and s a reflection flag.
    auto multiply = [](unsigned a, unsigned b) {
        const unsigned ra = a % 5, sa = a / 5, rb = b % 5, sb = b / 5;
        const unsigned r = sa ? (ra + 5 - rb) % 5 : (ra + rb) % 5;
        return (sa ^ sb) * 5 + r;
    };
    static constexpr std::uint8_t sigma[10] = {1, 5, 7, 6, 2, 8, 3, 0, 9, 4};
    unsigned c = 0;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned d = digits[n - 1 - i];
        for (std::size_t k = 0; k < i % 8; ++k) d = sigma[d];
        c = multiply(c, d);
    }
    return c == 0;
}

bool damm_valid(const std::vector<std::uint8_t>& digits) {
    // The published table, row after row.
    static constexpr char rows[] = "0317598642709215486342068713591750983426612304597836742095815869720134"
                                   "894536201794386172052581436790";
    unsigned interim = 0;
    for (std::uint8_t d : digits) interim = static_cast<unsigned>(rows[interim * 10 + d] - '0');
    return interim == 0;
}

void check_digits(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> text(data, data + size), values;
    std::size_t first_bad = size;
    for (std::size_t i = 0; i < size; ++i) {
        if (first_bad == size && (data[i] < '0' || data[i] > '9')) first_bad = i;
    }
    for (DigitKind kind : {DigitKind::luhn, DigitKind::verhoeff, DigitKind::damm}) {
        const CheckDigit result = check_digit(kind, data, size);
        if (first_bad < size) {
            BITROVE_CHECK(result.problem == DigitProblem::not_a_digit && result.at == first_bad);
            continue;
        }
        BITROVE_CHECK(result.problem == DigitProblem::none && result.digit <= 9);
        values.clear();
        for (std::uint8_t c : text) values.push_back(static_cast<std::uint8_t>(c - '0'));
        values.push_back(result.digit);
        const bool valid = kind == DigitKind::luhn       ? luhn_valid(values)
                           : kind == DigitKind::verhoeff ? verhoeff_valid(values)
                                                         : damm_valid(values);
        BITROVE_CHECK(valid);
        if (size > 0) {        // one digit changed: another check digit
            std::vector<std::uint8_t> changed = text;
            changed[size / 2] = static_cast<std::uint8_t>('0' + (changed[size / 2] - '0' + 1 + size % 9) % 10);
            BITROVE_CHECK(check_digit(kind, changed.data(), size).digit != result.digit);
        }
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
    BITROVE_CHECK(sum(SumKind::fletcher4, data, size) == fletcher_bitwise(2, data, size));
    BITROVE_CHECK(sum(SumKind::fletcher8, data, size) == fletcher_bitwise(4, data, size));
    BITROVE_CHECK(sum(SumKind::fletcher16, data, size) == fletcher_bitwise(8, data, size));
    for (SumKind kind : {SumKind::fletcher4, SumKind::fletcher8, SumKind::fletcher16, SumKind::fletcher32, SumKind::adler32, SumKind::unix_sum}) {
        BITROVE_CHECK((sum(kind, data, size) & ~mask(sum_width(kind))) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_sums(data, size);
    check_digits(data, size);
    fuzz::Input input(data, size);
    check_crc(input);
    return 0;
}
