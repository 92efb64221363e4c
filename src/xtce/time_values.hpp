// A time type's conversion of raw counts to datetime.datetime (UTC) or datetime.timedelta, for
// the Calibration type: the count, the epoch, the leap-second table and the datetime made
// natively (src/core/times), everything unusual handed to the type's Python converter.
#pragma once

#include <cstdint>

#include "core/times/times.hpp"
#include "module/python.hpp"

namespace bitrove::xtce {

// One count a time is offset from: the parameter holding it and its scale.
struct TimeLink {
    PyObject* name;  // str
    times::CountScale scale;
};

struct TimeConversion {
    bool relative = false;           // timedelta of the count; else a datetime of origin + count
    times::CountScale scale;
    std::int64_t origin = 0;         // the epoch, ns from 1970 on its own scale
    PyObject* fallback = nullptr;    // the type's Python converter of a raw value, or None
    // Atomic epochs: the leap-second table (the LeapTable object it was made from, checked to
    // still be the one `holder[key]` names, so that a replaced table sends values to Python).
    PyObject* table = nullptr;
    PyObject* holder = nullptr;      // the leap_seconds module's dict
    PyObject* key = nullptr;         // "_TABLE"
    std::int64_t* spans = nullptr;   // starts, offsets and caps, `count` each
    times::LeapTable leaps{};
    TimeLink* links = nullptr;       // the counts it is offset from, nearest first
    std::size_t link_count = 0;
};

// Fills `t` from Calibration("duration", scale, offset, unit, fallback) or Calibration("instant",
// scale, offset, unit, origin, fallback, table, holder, chain); false with an error set.
bool time_conversion_from_args(TimeConversion* t, PyObject* args, bool relative);

void time_conversion_free(TimeConversion* t);

// The datetime or timedelta of one raw count (an exact int or float), a new reference; `packet`
// (a dict of raw values, or nullptr) holds the counts it is offset from. nullptr without an
// error when it is not converted here (`raw` or a count it is offset from is not a plain number,
// or a fault: a count beyond range, an instant past the leap list's expiry, a replaced table);
// nullptr with an error set on failure.
PyObject* time_value(const TimeConversion& t, PyObject* raw, PyObject* packet);

}  // namespace bitrove::xtce
