// Context matches over arbitrary trees and operands. Properties: valid() accepts exactly the
// trees a plain recursive reader makes of the nodes; compare() of two values equals a plain
// reference (numbers compared as long double, which holds every int64, uint64 and double
// exactly on x86-64; text by std::string; text against number equal never, ordered never);
// evaluate() equals a reference that evaluates every part where no operand is missing or
// refused, and in any case a reference that stops as all() and any() do.
#include <cstdint>
#include <string>
#include <vector>

#include "core/context/match.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;
using namespace bitrove::context;

namespace {

static_assert(sizeof(long double) >= 10, "the reference needs an extended long double");

long double as_long_double(const Value& v) {
    switch (v.type) {
        case Value::Type::Signed: return static_cast<long double>(v.i);
        case Value::Type::Unsigned: return static_cast<long double>(v.u);
        default: return static_cast<long double>(v.d);
    }
}

// `x op y` for the texts (UTF-8 bytes order as code points do, as Python orders str) and the numbers.
template <class T>
bool ordered(Op op, const T& x, const T& y) {
    switch (op) {
        case Op::Eq: return x == y;
        case Op::Ne: return x != y;
        case Op::Lt: return x < y;
        case Op::Le: return x <= y;
        case Op::Gt: return x > y;
        default: return x >= y;
    }
}

bool reference_holds(const Value& a, Op op, const Value& b) {
    const bool a_text = a.type == Value::Type::Text;
    const bool b_text = b.type == Value::Type::Text;
    if (a_text != b_text) return op == Op::Ne;
    if (a_text) return ordered(op, std::string(a.text), std::string(b.text));
    return ordered(op, as_long_double(a), as_long_double(b));
}

bool refused(const Value& v) { return v.type == Value::Type::Missing || v.type == Value::Type::Other; }

// Where the subtree at `at` ends, or 0 when it is not well made (the plain reading of the nodes).
std::size_t reference_end(const std::vector<Node>& nodes, std::size_t at, std::size_t end, std::size_t slots, std::size_t depth) {
    if (at >= end || depth == 0) return 0;
    const Node& n = nodes[at];
    if (n.size == 0 || at + n.size > end) return 0;
    if (n.kind == Node::Kind::Compare) {
        return n.size == 1 && n.left < slots && n.right < slots && static_cast<int>(n.op) <= 5 ? at + 1 : 0;
    }
    if (n.kind != Node::Kind::All && n.kind != Node::Kind::Any) return 0;
    std::size_t child = at + 1;
    while (child < at + n.size) {
        child = reference_end(nodes, child, at + n.size, slots, depth - 1);
        if (child == 0) return 0;
    }
    return child;
}

// {holds, some operand it reads is refused}, every part evaluated.
std::pair<bool, bool> reference_evaluate(const std::vector<Node>& nodes, std::size_t at, const std::vector<Value>& values) {
    const Node& n = nodes[at];
    if (n.kind == Node::Kind::Compare) {
        const Value& a = values[n.left];
        const Value& b = values[n.right];
        if (refused(a) || refused(b)) return {false, true};
        return {reference_holds(a, n.op, b), false};
    }
    const bool all = n.kind == Node::Kind::All;
    bool holds = all;
    bool bad = false;
    for (std::size_t child = at + 1; child < at + n.size; child += nodes[child].size) {
        const auto part = reference_evaluate(nodes, child, values);
        bad = bad || part.second;
        holds = all ? holds && part.first : holds || part.first;
    }
    return {holds, bad};
}

// {holds, refused}: parts in order, stopping at the first that decides or is refused.
std::pair<bool, bool> reference_stopping(const std::vector<Node>& nodes, std::size_t at, const std::vector<Value>& values) {
    const Node& n = nodes[at];
    if (n.kind == Node::Kind::Compare) return reference_evaluate(nodes, at, values);
    const bool all = n.kind == Node::Kind::All;
    for (std::size_t child = at + 1; child < at + n.size; child += nodes[child].size) {
        const auto part = reference_stopping(nodes, child, values);
        if (part.second) return {false, true};
        if (part.first != all) return {!all, false};
    }
    return {all, false};
}

const char* const kTexts[] = {"", "A", "B", "AB", "\xc3\xa9", "\xe2\x82\xac", "a"};

Value take_value(fuzz::Input& input) {
    Value v;
    const auto kind = input.take<std::uint8_t>();
    switch (kind % 7) {
        case 0: v.type = Value::Type::Missing; break;
        case 1: v.type = Value::Type::Other; break;
        case 2: v.type = Value::Type::Signed; v.i = input.take<std::int64_t>(); break;
        case 3: v.type = Value::Type::Unsigned; v.u = input.take<std::uint64_t>(); break;
        case 4: v.type = Value::Type::Real; v.d = input.take<double>(); break;
        case 5: {  // a double near an integer: where rounding would tell the wrong order
            v.type = Value::Type::Real;
            v.d = static_cast<double>(input.take<std::int64_t>() >> (kind >> 3));
            break;
        }
        default: v.type = Value::Type::Text; v.text = kTexts[(kind >> 3) % 7]; break;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::size_t slots = input.take<std::uint8_t>() % 8 + 1;
    std::vector<Value> values;
    for (std::size_t i = 0; i < slots; ++i) values.push_back(take_value(input));
    const std::size_t count = input.take<std::uint8_t>() % 24 + 1;
    std::vector<Node> nodes(count);
    for (Node& n : nodes) {
        const auto shape = input.take<std::uint8_t>();
        n.kind = static_cast<Node::Kind>(shape % 4);  // 3: no such kind
        n.op = static_cast<Op>((shape >> 2) % 7);     // 6: no such operator
        n.left = input.take<std::uint8_t>() % (slots + 1);
        n.right = input.take<std::uint8_t>() % (slots + 1);
        n.size = input.take<std::uint8_t>() % (count + 1);
    }
    const bool ok = reference_end(nodes, 0, count, slots, kMaxDepth) == count;
    BITROVE_CHECK(valid(nodes.data(), count, slots) == ok);
    // compare() alone, on the first two values.
    const Op op = static_cast<Op>(input.take<std::uint8_t>() % 6);
    const Outcome one = compare(values[0], op, values[slots > 1 ? 1 : 0]);
    const Value& second = values[slots > 1 ? 1 : 0];
    if (refused(values[0]) || refused(second)) {
        BITROVE_CHECK(one.error != Error::None && !one.holds);
    } else {
        BITROVE_CHECK(one.error == Error::None && one.holds == reference_holds(values[0], op, second));
    }
    if (!ok) return 0;
    const Outcome outcome = evaluate(nodes.data(), [&](std::uint32_t slot) -> const Value& { return values[slot]; });
    const auto everything = reference_evaluate(nodes, 0, values);
    if (!everything.second) BITROVE_CHECK(outcome.error == Error::None && outcome.holds == everything.first);
    const auto stopping = reference_stopping(nodes, 0, values);
    BITROVE_CHECK((outcome.error != Error::None) == stopping.second);
    BITROVE_CHECK(outcome.error != Error::None || outcome.holds == stopping.first);
    return 0;
}
