/*
 * Prints the page address to standard output, then runs the launcher with the address as its only
 * argument. A failure to run it is logged as an error.
 */
#include "vemo_host_server/browser_opener.hpp"

#include <cstdio>

#include "log_target.hpp"
#include "platform/log/log.hpp"
#include "platform/process/child_process.hpp"

namespace vemo_host_server {

void browser_opener_thread(std::string page_address, std::string launcher) {
  std::fputs(("Opening browser at " + page_address + "\n").c_str(), stdout);
  std::fflush(stdout);
  const auto outcome = platform::run_child(launcher, {page_address});
  if (!outcome) {
    platform::log::error(kLogTarget, "Error opening brower: " + outcome.error().debug());
    return;
  }
  platform::log::trace(kLogTarget, "Browser opened");
}

} // namespace vemo_host_server
