// The marker of failure paths.
#pragma once

// Marks the builders of failures: out of line and cold, so that their string building stays
// off the fast paths and every branch that leads to one is laid out as the unlikely one.
#define BITROVE_COLD [[gnu::cold, gnu::noinline]]
