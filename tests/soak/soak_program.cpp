#include "soak_program.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "http_get.hpp"
#include "proc_status.hpp"

namespace soak {

bool long_form() {
  const char* value = std::getenv("VEMO_SOAK_LONG");
  return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

std::size_t scaled(std::size_t short_count, std::size_t long_count) {
  return long_form() ? long_count : short_count;
}

std::expected<RunningProgram, HarnessError> RunningProgram::start(HostOptions options) {
  auto host = HostUnderTest::start(std::move(options));
  if (!host) {
    return std::unexpected(host.error());
  }
  if (auto page = http_get(host->http_port(), "/"); !page) {
    return std::unexpected(page.error());
  }
  // The servers start their workers in the background: wait until the
  // descriptors and threads stop changing, so that later counts compare alike.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const pid_t pid = host->program().pid();
  std::pair<std::size_t, std::size_t> seen{open_fds(pid), thread_count(pid)};
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(300));
    const std::pair now{open_fds(pid), thread_count(pid)};
    if (now == seen) {
      break;
    }
    seen = now;
  }
  return RunningProgram{std::move(*host)};
}

std::string set_chan(int intensity) {
  return set_chan_command(channel_state(1, "ConstantOn", intensity, 1000, 10000, 100));
}

std::size_t open_fds(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (auto entry =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    ++count;
  }
  return count;
}

std::string fd_targets(pid_t pid) {
  std::error_code error;
  std::string targets;
  for (auto entry =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code ignored;
    targets += entry->path().filename().string() + " -> " +
               std::filesystem::read_symlink(entry->path(), ignored).string() + "\n";
  }
  return targets;
}

std::size_t thread_count(pid_t pid) {
  return status_field(pid, "Threads");
}

std::size_t resident_kib(pid_t pid) {
  return status_field(pid, "VmRSS");
}

} // namespace soak
