/*
 * Starts the program under test and inspects it from outside through /proc and the kernel's TCP
 * table. RunningProgram::start waits for the page and then for wait_until_at_rest, so descriptor
 * and memory counts taken afterwards start from the same idle state. The other helpers read a
 * pid's fd and task directories and its status fields, and proc_entries yields nothing once the
 * process has gone.
 */
#include "soak_program.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <vector>

#include <netinet/tcp.h>
#include <unistd.h>

#include "http_get.hpp"
#include "proc_status.hpp"
#include "test_support/tcp_table.hpp"

namespace soak {

bool long_form() {
  const char* value = std::getenv("VEMO_SOAK_LONG");
  // Any value other than empty or "0" selects the long form, for example "1" or "yes".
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
  // Fetching the page shows that the HTTP server answers before the wait for rest begins.
  if (auto page = http_get(host->http_port(), "/"); !page) {
    return std::unexpected(page.error());
  }
  // The HTTP server starts its workers in the background, and the program
  // closes the start-up probe's and the page's connections on its own time.
  if (auto rest = wait_until_at_rest(host->program().pid(), milliseconds(10000)); !rest) {
    return std::unexpected(rest.error());
  }
  return RunningProgram{std::move(*host)};
}

std::string set_chan(int intensity) {
  return set_chan_command(channel_state(1, "ConstantOn", intensity, 1000, 10000, 100));
}

namespace {

// The entries of /proc/<pid>/<folder> ("fd", "task"); none once the process has gone.
std::vector<std::filesystem::path> proc_entries(pid_t pid, std::string_view folder) {
  // Errors from opening or advancing end the loop instead of throwing, so a vanished process
  // yields what was read so far.
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (auto entry = std::filesystem::directory_iterator(
           "/proc/" + std::to_string(pid) + "/" + std::string(folder), error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    entries.push_back(entry->path());
  }
  return entries;
}

} // namespace

std::size_t open_fds(pid_t pid) {
  return proc_entries(pid, "fd").size();
}

std::string fd_targets(pid_t pid) {
  std::string targets;
  for (const auto& entry : proc_entries(pid, "fd")) {
    std::error_code ignored;
    // A link that cannot be read shows an empty target.
    targets += entry.filename().string() + " -> " +
               std::filesystem::read_symlink(entry, ignored).string() + "\n";
  }
  return targets;
}

std::size_t thread_count(pid_t pid) {
  return status_field(pid, "Threads");
}

namespace {

// The inodes of the sockets open in the process.
std::set<std::uint64_t> socket_inodes(pid_t pid) {
  std::set<std::uint64_t> inodes;
  for (const auto& entry : proc_entries(pid, "fd")) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry, ignored).string();
    if (target.starts_with("socket:[")) {
      // Parses the digits after the 8-character "socket:[" prefix; strtoull stops at the closing
      // bracket.
      inodes.insert(std::strtoull(target.c_str() + 8, nullptr, 10));
    }
  }
  return inodes;
}

// The name the program gives its HTTP worker threads, as /proc shows it.
constexpr std::string_view kHttpWorkerName = "http worker";

// The threads of the process that carry the HTTP workers' name.
std::size_t http_workers(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry : proc_entries(pid, "task")) {
    std::ifstream comm(entry / "comm");
    std::string name;
    // getline drops comm's trailing line feed before the comparison.
    if (std::getline(comm, name) && name == kHttpWorkerName) {
      ++count;
    }
  }
  return count;
}

} // namespace

std::expected<void, HarnessError> wait_until_at_rest(pid_t pid, milliseconds timeout) {
  // The program runs 8 HTTP workers per online processor.
  const std::size_t workers =
      8 * static_cast<std::size_t>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string seen;
  while (true) {
    const std::size_t running = http_workers(pid);
    // Read again on each pass; a failure to read the TCP table ends the wait at once with that
    // error.
    auto sockets = test_support::tcp_sockets();
    if (!sockets) {
      return std::unexpected(sockets.error());
    }
    const auto inodes = socket_inodes(pid);
    // Kernel sockets are matched to the program's descriptors by inode. Every one not listening
    // counts, so a connection in any other state, even closing, keeps the program from rest.
    const auto held = std::ranges::count_if(*sockets, [&](const test_support::TcpSocket& s) {
      return s.state != TCP_LISTEN && inodes.contains(s.inode);
    });
    if (running == workers && held == 0) {
      return {};
    }
    // Kept so the timeout message describes the last pass.
    seen = std::to_string(running) + " of " + std::to_string(workers) + " HTTP workers running, " +
           std::to_string(held) + " connections held";
    if (std::chrono::steady_clock::now() >= until) {
      return std::unexpected(HarnessError("the program was not at rest after " +
                                          std::to_string(timeout.count()) + " ms: " + seen +
                                          "; descriptors:\n" + fd_targets(pid)));
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::size_t resident_kib(pid_t pid) {
  return status_field(pid, "VmRSS");
}

bool every_place_taken(pid_t pid, std::size_t resting, std::size_t places, milliseconds timeout) {
  // For example, 40 descriptors at rest and 64 places give 104.
  const std::size_t taken = resting + places;
  // Capping at taken lets settle_to stop as soon as the count reaches it, even if the program
  // opens more.
  return settle_to(
             taken, [&] { return std::min(open_fds(pid), taken); }, timeout) == taken;
}

} // namespace soak
