#pragma once
// Times in the record: UTC seconds since 1970-01-01 as a 64-bit float.
#include <cstdint>

namespace vemo_host_server {

// Whole seconds plus the nanoseconds times 1e-9 (the product formed first).
double timestamp_from(std::int64_t seconds, std::int64_t nanoseconds);

// The wall clock now, in that form.
double now_timestamp();

} // namespace vemo_host_server
