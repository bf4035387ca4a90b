#pragma once
// Threads the program starts and never waits for.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vemo_host_server {

// Ends the process at once with status 101, naming why a thread could not be created.
[[noreturn]] inline void end_without_thread(const std::string& reason) {
  const std::string message = "failed to spawn thread: " + reason + "\n";
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

// Starts `body` on a new detached thread. The program cannot go on without
// its threads: when one cannot be created, it ends as end_without_thread says.
template <typename Body, typename... Args> void spawn_detached(Body&& body, Args&&... args) {
  try {
    std::thread(std::forward<Body>(body), std::forward<Args>(args)...).detach();
  } catch (const std::system_error& e) {
    end_without_thread(e.what());
  }
}

} // namespace vemo_host_server
