#pragma once
// Figures of a running process from /proc/<pid>/status.
#include <cstddef>
#include <string_view>

#include <sys/types.h>

namespace integration {

// The number on the status line `name` ("VmRSS", "VmHWM", "Threads"...): KiB
// for the memory lines; 0 when the line or the process is not there.
std::size_t status_field(pid_t pid, std::string_view name);

} // namespace integration
