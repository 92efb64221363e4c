// Two table forms share one table type. Data entering most significant bit first runs in a
// register whose remainder sits in its top `width` bits, so that widths below 8 need no
// special case; reflected data runs in a register whose remainder sits in its low bits,
// with the polynomial reflected.
#include "core/checksum/crc.hpp"

namespace bitrove::checksum {

namespace {

constexpr std::uint64_t low_mask(unsigned width) noexcept {
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

}  // namespace

std::uint64_t reflect(std::uint64_t value, unsigned width) noexcept {
    std::uint64_t out = 0;
    for (unsigned i = 0; i < width && i < 64; ++i) {
        out = (out << 1) | (value & 1);
        value >>= 1;
    }
    return out;
}

CrcProblem check(const CrcParameters& parameters) noexcept {
    if (parameters.width < 1 || parameters.width > 64) return CrcProblem::bad_width;
    const std::uint64_t outside = ~low_mask(parameters.width);
    if ((parameters.polynomial | parameters.initial | parameters.final_xor) & outside) {
        return CrcProblem::value_too_wide;
    }
    return CrcProblem::none;
}

Crc::Crc(const CrcParameters& parameters) noexcept : parameters_(parameters) {
    const unsigned width = parameters.width;
    if (parameters.reflect_data) {
        const std::uint64_t polynomial = reflect(parameters.polynomial, width);
        for (std::uint64_t byte = 0; byte < 256; ++byte) {
            std::uint64_t remainder = byte;
            for (int bit = 0; bit < 8; ++bit) {
                remainder = (remainder & 1) ? (remainder >> 1) ^ polynomial : remainder >> 1;
            }
            table_[byte] = remainder;
        }
    } else {
        const std::uint64_t polynomial = parameters.polynomial << (64 - width);
        for (std::uint64_t byte = 0; byte < 256; ++byte) {
            std::uint64_t remainder = byte << 56;
            for (int bit = 0; bit < 8; ++bit) {
                remainder = (remainder >> 63) ? (remainder << 1) ^ polynomial : remainder << 1;
            }
            table_[byte] = remainder;
        }
    }
}

std::uint64_t Crc::compute(const std::uint8_t* data, std::size_t size) const noexcept {
    const unsigned width = parameters_.width;
    std::uint64_t result;
    if (parameters_.reflect_data) {
        std::uint64_t remainder = reflect(parameters_.initial, width);
        for (std::size_t i = 0; i < size; ++i) {
            remainder = (width > 8 ? remainder >> 8 : 0) ^ table_[(remainder ^ data[i]) & 0xFF];
        }
        // The register holds the remainder reflected: it is reported reflected unless asked not to be.
        result = parameters_.reflect_remainder ? remainder : reflect(remainder, width);
    } else {
        std::uint64_t remainder = parameters_.initial << (64 - width);
        for (std::size_t i = 0; i < size; ++i) {
            remainder = (remainder << 8) ^ table_[(remainder >> 56) ^ data[i]];
        }
        remainder >>= 64 - width;
        result = parameters_.reflect_remainder ? reflect(remainder, width) : remainder;
    }
    return (result ^ parameters_.final_xor) & low_mask(width);
}

}  // namespace bitrove::checksum
