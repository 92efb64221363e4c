/*
 * Compares two operand values and checks the shape of a match tree before it is evaluated.
 * compare() settles missing and unsupported operands first, then reduces text or numbers to one
 * order code, which by_order turns into the operator's answer. valid() walks the pre-order nodes
 * through subtree_end, and the evaluation template in the header relies on that check: it follows
 * sizes and slots without testing them again.
 */
#include "core/context/match.hpp"

#include "core/calibrate/exact_order.hpp"

namespace bitrove::context {

namespace {

// -1, 0, 1, or 2 (unordered: NaN) for two numbers, exactly.
int number_order(const Value& a, const Value& b) noexcept {
    using T = Value::Type;
    if (b.type == T::Real) {
        switch (a.type) {
            case T::Signed: return calibrate::order(a.i, b.d);
            case T::Unsigned: return calibrate::order(a.u, b.d);
            default: return calibrate::order(a.d, b.d);
        }
    }
    // Here b is an integer, so the swapped call ends in the branch above. The sign is flipped
    // back, but 2 stays, as unordered has no direction: for 1.5 against 2 the swapped call gives
    // 1, so the result is -1.
    if (a.type == T::Real) {
        const int o = number_order(b, a);
        return o == 2 ? 2 : -o;
    }
    // Two integers, of 64 signed or unsigned bits.
    if (a.type == T::Signed && b.type == T::Signed) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.type == T::Unsigned && b.type == T::Unsigned) return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    if (a.type == T::Signed) {  // b unsigned
        // Must come before the cast, which would turn -1 into 2^64 - 1 and place it above nearly
        // every unsigned value.
        if (a.i < 0) return -1;
        const auto x = static_cast<std::uint64_t>(a.i);
        return x < b.u ? -1 : x > b.u ? 1 : 0;
    }
    if (b.i < 0) return 1;
    const auto y = static_cast<std::uint64_t>(b.i);
    return a.u < y ? -1 : a.u > y ? 1 : 0;
}

// Code 2 matches none of the tests except Ne, so NaN fails the other five operators. The default
// case is Ge, since compare() has already refused values beyond it.
bool by_order(int o, Op op) noexcept {
    switch (op) {
        case Op::Eq: return o == 0;
        case Op::Ne: return o != 0;  // NaN differs from everything
        case Op::Lt: return o == -1;
        case Op::Le: return o == -1 || o == 0;
        case Op::Gt: return o == 1;
        default: return o == 1 || o == 0;
    }
}

}  // namespace

Outcome compare(const Value& a, Op op, const Value& b) noexcept {
    using T = Value::Type;
    // Tested before Other, so a missing operand paired with an unsupported one reports Missing.
    if (a.type == T::Missing || b.type == T::Missing) return {false, Error::Missing};
    if (a.type == T::Other || b.type == T::Other || static_cast<std::uint8_t>(op) > static_cast<std::uint8_t>(Op::Ge)) {
        return {false, Error::Unsupported};
    }
    const bool a_text = a.type == T::Text;
    const bool b_text = b.type == T::Text;
    if (a_text && b_text) {
        const int c = a.text.compare(b.text);
        // The text comparison promises only a sign, while by_order tests for exactly -1, 0 and 1.
        return {by_order(c < 0 ? -1 : c > 0 ? 1 : 0, op), Error::None};
    }
    if (a_text || b_text) return {op == Op::Ne, Error::None};  // == False, != True, orders raise TypeError
    return {by_order(number_order(a, b), op), Error::None};
}

namespace {

// The end of the subtree at `at` when it is well made (else 0), at most `depth` deep.
std::size_t subtree_end(const Node* nodes, std::size_t at, std::size_t end, std::size_t slots, std::size_t depth) noexcept {
    // 0 can stand for failure because a real end is at least at + 1.
    if (at >= end || depth == 0) return 0;
    const Node& node = nodes[at];
    // A size of 0 would keep the evaluation loop on the same child for ever. Comparing with end -
    // at avoids a sum that could overflow.
    if (node.size == 0 || node.size > end - at) return 0;
    const std::size_t stop = at + node.size;
    switch (node.kind) {
        case Node::Kind::Compare:
            if (node.size != 1 || node.left >= slots || node.right >= slots) return 0;
            if (static_cast<std::uint8_t>(node.op) > static_cast<std::uint8_t>(Op::Ge)) return 0;
            return stop;
        case Node::Kind::All:
        case Node::Kind::Any: {
            std::size_t child = at + 1;
            while (child < stop) {
                // Each child must end within its parent, and each level uses up one unit of depth,
                // leaves included.
                child = subtree_end(nodes, child, stop, slots, depth - 1);
                if (child == 0) return 0;
            }
            return child == stop ? stop : 0;
        }
        default: return 0;
    }
}

}  // namespace

bool valid(const Node* nodes, std::size_t count, std::size_t slots) noexcept {
    // The root must span all the nodes: an All of size 3 with two comparisons passes for count 3,
    // but not for count 4. The upper limit keeps positions within the 32-bit indexes used in
    // evaluation.
    return count != 0 && count < (std::size_t{1} << 31) && subtree_end(nodes, 0, count, slots, kMaxDepth) == count;
}

}  // namespace bitrove::context
