// The windows-1252 index of the WHATWG Encoding Standard for bytes 80 to 9F. Bytes 00 to
// 7F and A0 to FF are the code points of the same number, so these 32 entries are all
// that differs from ISO-8859-1. Unlike some platform codecs, the index maps the five
// bytes 81, 8D, 8F, 90 and 9D to the C1 controls of the same number.
#pragma once

#include <array>
#include <cstdint>

namespace bitrove {

inline constexpr std::array<std::uint16_t, 32> kWindows1252Index80To9F = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

}  // namespace bitrove
