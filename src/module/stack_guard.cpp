#include "module/stack_guard.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace bitrove::py {

namespace {

// The lowest address of the calling thread's stack that a call may reach, with the margin
// left for unwinding and raising; 0 when the thread's stack cannot be found (no check then).
struct StackFloor {
    std::uintptr_t floor = 0;
    bool known = false;
};

thread_local StackFloor stack_floor;

// Room kept free below the deepest recipe call: the interpreter's own frames that raise and
// unwind, and the next nesting's frames up to its own check (a few KiB), many times over.
constexpr std::size_t kMargin = std::size_t{256} << 10;

[[gnu::cold, gnu::noinline]] std::uintptr_t find_floor() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const bool found = pthread_attr_getstack(&attributes, &low, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!found || low == nullptr || size == 0) return 0;
    // A small stack keeps a quarter of itself instead (a thread made with a small stack_size).
    return reinterpret_cast<std::uintptr_t>(low) + std::min(kMargin, size / 4);
}

}  // namespace

bool enough_stack_for(const char* function) {
    if (!stack_floor.known) {
        stack_floor.floor = find_floor();
        stack_floor.known = true;
    }
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here >= stack_floor.floor) return true;
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded in %s (C stack nearly exhausted)", function);
    return false;
}

}  // namespace bitrove::py
