/*
 * Reads /proc/<pid>/status line by line and returns the number after the first line whose name is
 * exactly `name`.
 */
#include "proc_status.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace integration {

std::size_t status_field(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The colon check right after the name keeps a shorter name from matching a longer line, such
    // as "Vm" against "VmRSS".
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

} // namespace integration
