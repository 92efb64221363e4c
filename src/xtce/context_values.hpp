// A type's context calibrators for the Calibration type: each context's match (a tree the core
// evaluates, src/core/context) with the Calibration it chooses, and the default one. The match
// reads the packet's raw values, and calibrated values of parameters whose own Calibration needs
// no context; whatever it cannot decide natively the packet's Python pass decides.
#pragma once

#include <vector>

#include "core/context/match.hpp"
#include "module/python.hpp"

namespace bitrove::xtce {

// One operand of the comparisons: a constant, or a parameter's raw or calibrated value.
struct ContextOperand {
    enum class Source : std::uint8_t { Constant, Raw, Calibrated } source = Source::Constant;
    PyObject* name = nullptr;         // borrowed from ContextConversion::operands
    PyObject* calibration = nullptr;  // Calibrated: its Calibration, or nullptr (the raw value itself)
    context::Value constant;          // Constant (text borrowed from the operands tuple)
};

// Operands one context calibration takes at most (each packet's are fetched into a fixed array).
constexpr std::size_t kMaxOperands = 64;

struct ContextConversion {
    PyObject* calibrations = nullptr;  // tuple: each context's Calibration (or None), then the default's
    PyObject* operands = nullptr;      // the operands tuple it was made from, which holds names and texts
    std::vector<context::Node> nodes;  // every match's nodes, one after another
    std::vector<std::size_t> starts;   // where each context's match starts in `nodes`
    std::vector<ContextOperand> slots;
};

// Fills `c` from Calibration("context", contexts, default, operands): contexts a sequence of
// (nodes, Calibration or None), nodes a sequence of (kind, op, left, right, size) in pre-order
// (kind 0 compare, 1 all, 2 any; op 0 ==, 1 !=, 2 <, 3 <=, 4 >, 5 >=); operands a sequence of
// (0, constant int, float or str), (1, name: its raw value) or (2, name, Calibration or None:
// its calibrated value). False with an error set.
bool context_conversion_from_args(ContextConversion* c, PyObject* args);

void context_conversion_free(ContextConversion* c);

// The position in c.calibrations of the Calibration that applies to the packet `packet` (a dict
// of raw values): the first context whose match holds, else the default. -1 without an error when
// the match cannot be decided natively; -2 with an error set on failure.
Py_ssize_t context_choice(const ContextConversion& c, PyObject* packet);

}  // namespace bitrove::xtce
