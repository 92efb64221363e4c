// Context matches: which of a parameter's context calibrators applies to a packet, worked out
// from the packet's other values. A match is an AND/OR tree of comparisons, each between two
// operands (a value of the packet or a constant). Comparisons follow Python's rules exactly, so
// that a packet gets the calibrator the Python path would give it: integers and floats compared
// without rounding the integer (2**53 + 1 > 2.0**53), NaN unordered, text ordered by code point
// (UTF-8 bytes order the same way), text and number equal never, unordered always. What the
// routine cannot decide the same way (an operand missing from the packet or of another kind, a
// tree it does not take) is reported as an error, never guessed: the caller then works the
// packet out the slow way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bitrove::context {

// One operand's value in one packet.
struct Value {
    enum class Type : std::uint8_t { Missing, Signed, Unsigned, Real, Text, Other };
    Type type = Type::Missing;
    std::int64_t i = 0;     // Signed
    std::uint64_t u = 0;    // Unsigned
    double d = 0.0;         // Real
    std::string_view text;  // Text, UTF-8
};

enum class Op : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

enum class Error : std::uint8_t {
    None,
    Missing,      // an operand has no value in the packet
    Unsupported,  // an operand of a kind the routine does not compare, or a malformed tree
};

struct Outcome {
    bool holds = false;
    Error error = Error::None;
};

// a <op> b as Python's operator module gives it, with TypeError (text ordered against a number)
// counted as false, as the criteria count it.
Outcome compare(const Value& a, Op op, const Value& b) noexcept;

// A match's nodes, in pre-order: a comparison of two operands (by their slot), or an AND or OR
// of the subtrees that follow it up to `size` nodes in all (itself included).
struct Node {
    enum class Kind : std::uint8_t { Compare, All, Any } kind = Kind::Compare;
    Op op = Op::Eq;
    std::uint32_t left = 0;   // Compare: operand slots
    std::uint32_t right = 0;
    std::uint32_t size = 1;   // nodes in this subtree
};

// Trees deeper than this are not taken (evaluation recurses).
constexpr std::size_t kMaxDepth = 64;

// True when nodes[0, count) form one well-made tree, no deeper than kMaxDepth, whose slots are
// all below `slots`.
bool valid(const Node* nodes, std::size_t count, std::size_t slots) noexcept;

namespace detail {

template <class Fetch>
Outcome evaluate_at(const Node* nodes, std::uint32_t at, Fetch& fetch) noexcept {
    const Node& node = nodes[at];
    if (node.kind == Node::Kind::Compare) return compare(fetch(node.left), node.op, fetch(node.right));
    // Short-circuits as all() and any() do: a later part's error is never met when an earlier one decides.
    const bool all = node.kind == Node::Kind::All;
    for (std::uint32_t child = at + 1; child < at + node.size; child += nodes[child].size) {
        const Outcome part = evaluate_at(nodes, child, fetch);
        if (part.error != Error::None) return part;
        if (part.holds != all) return {!all, Error::None};
    }
    return {all, Error::None};
}

}  // namespace detail

// Whether the (valid) tree holds; `fetch(slot)` gives an operand's value (const Value&), asked
// only for the operands the evaluation reaches.
template <class Fetch>
Outcome evaluate(const Node* nodes, Fetch&& fetch) noexcept {
    return detail::evaluate_at(nodes, 0, fetch);
}

}  // namespace bitrove::context
