// The float formats that are named but not converted: one row per format, shared by the
// single-value functions and both recipe directions.
#pragma once

#include <cstdint>
#include <string_view>

namespace bitrove {

// The values count up from 0 and serve as positions in kRefusedFormats, so a new format goes in
// the same place in both lists.
enum class RefusedFormat : std::uint8_t {
    Ieee754_1985_F32, Ieee754_1985_F64, Ieee754_1985_F80,
    MilStd1750a_F32, MilStd1750a_F48,
    Ti_F32, Ti_F40,
    Dec_F32, Dec_F64,
    Ibm_F32, Ibm_F64,
};

// What is known of one format: its width in bits and the complete message for each direction.
struct RefusedFormatRow {
    RefusedFormat format;
    std::uint32_t bits;
    // Set in exactly the rows whose width is 32 bits.
    bool single_precision;  // the encoder's argument is converted as binary32
    std::string_view encode_message;
    std::string_view decode_message;
};

// Row i has to describe the enumerator with value i: Ti_F32 has the value 5 and is the sixth row.
// Reordering only one of the two lists would pair formats with the wrong widths and messages.
inline constexpr RefusedFormatRow kRefusedFormats[] = {
    {RefusedFormat::Ieee754_1985_F32, 32, true, "IEEE 754-1985 f32 encoding not yet implemented", "IEEE 754-1985 f32 format not yet implemented"},
    {RefusedFormat::Ieee754_1985_F64, 64, false, "IEEE 754-1985 f64 encoding not yet implemented", "IEEE 754-1985 f64 format not yet implemented"},
    {RefusedFormat::Ieee754_1985_F80, 80, false, "IEEE 754-1985 f80 encoding not yet implemented", "IEEE 754-1985 f80 format not yet implemented"},
    {RefusedFormat::MilStd1750a_F32, 32, true, "MIL-STD-1750A f32 encoding not yet implemented", "MIL-STD-1750A f32 format not yet implemented"},
    {RefusedFormat::MilStd1750a_F48, 48, false, "MIL-STD-1750A f48 encoding not yet implemented", "MIL-STD-1750A f48 format not yet implemented"},
    {RefusedFormat::Ti_F32, 32, true, "TI f32 encoding not yet implemented", "TI f32 format not yet implemented"},
    {RefusedFormat::Ti_F40, 40, false, "TI f40 encoding not yet implemented", "TI f40 format not yet implemented"},
    {RefusedFormat::Dec_F32, 32, true, "DEC f32 encoding not yet implemented", "DEC f32 format not yet implemented"},
    {RefusedFormat::Dec_F64, 64, false, "DEC f64 encoding not yet implemented", "DEC f64 format not yet implemented"},
    {RefusedFormat::Ibm_F32, 32, true, "IBM f32 encoding not yet implemented", "IBM f32 format not yet implemented"},
    {RefusedFormat::Ibm_F64, 64, false, "IBM f64 encoding not yet implemented", "IBM f64 format not yet implemented"},
};

// Indexes directly, without a search, so `format` has to be one of the enumerators. Dec_F64, value
// 8, gives the ninth row. The reference stays valid for the whole program.
constexpr const RefusedFormatRow& refused_format(RefusedFormat format) {
    return kRefusedFormats[static_cast<std::uint8_t>(format)];
}

}  // namespace bitrove
