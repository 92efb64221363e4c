// A bound on the C stack of nested recipe calls. A conversion's Python code may call a recipe
// function again, and every nesting keeps a few frames of C++ on the C stack beside the
// interpreter's own, which its recursion limit does not measure. The recipe functions check
// what is left before they start, so that a deep chain ends in RecursionError, not a crash.
#pragma once

#include "module/python.hpp"

namespace bitrove::py {

// True when the calling thread has room on its C stack for one more recipe call; false with
// RecursionError set (naming `function`) when less than a safety margin is left.
bool enough_stack_for(const char* function);

}  // namespace bitrove::py
