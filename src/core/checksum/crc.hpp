// Cyclic redundancy checks of any width from 1 to 64 bits, described the way definitions
// describe them: a truncated polynomial, an initial remainder, whether data bytes and the
// final remainder are reflected, and a final XOR. Table-driven, one byte per step. Free of
// Python types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bitrove::checksum {

struct CrcParameters {
    unsigned width = 0;              // bits of the remainder, 1 to 64
    std::uint64_t polynomial = 0;    // without its top (x^width) term
    std::uint64_t initial = 0;       // the remainder before the first byte
    bool reflect_data = false;       // each byte enters least significant bit first
    bool reflect_remainder = false;  // the final remainder is bit-reversed over `width` bits
    std::uint64_t final_xor = 0;
};

// Why parameters cannot describe a CRC.
enum class CrcProblem : std::uint8_t {
    none,
    bad_width,          // width outside 1..64
    value_too_wide,     // polynomial, initial remainder or final XOR has bits at or above `width`
};

// What is wrong with `parameters`, or CrcProblem::none.
CrcProblem check(const CrcParameters& parameters) noexcept;

// A CRC ready to run: its parameters and a 256-entry table. Build only from parameters that check().
class Crc {
public:
    explicit Crc(const CrcParameters& parameters) noexcept;

    // The CRC of `size` bytes at `data` (data may be null when size is 0).
    std::uint64_t compute(const std::uint8_t* data, std::size_t size) const noexcept;

private:
    CrcParameters parameters_;
    std::array<std::uint64_t, 256> table_{};
};

// The low `width` bits of `value` in the reverse order.
std::uint64_t reflect(std::uint64_t value, unsigned width) noexcept;

}  // namespace bitrove::checksum
