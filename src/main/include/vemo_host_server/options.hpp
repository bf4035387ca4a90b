#pragma once
// The command line: --device, --no-browser, --http-server-addr.
#include <string>
#include <variant>

namespace vemo_host_server {

inline constexpr const char* kVersion = "0.1.1";

struct Options {
  std::string device;
  bool no_browser = false;
  std::string http_server_addr;
};

// The options, or the exit status when the parser has answered by itself:
// 0 after help or version text (on standard output), 1 after refusing the
// command line (on standard error).
std::variant<Options, int> parse_options(int argc, const char* const* argv);

} // namespace vemo_host_server
