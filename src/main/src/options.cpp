#include "vemo_host_server/options.hpp"

#include <iostream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "platform/text/utf8.hpp"

namespace vemo_host_server {

std::variant<Options, int> parse_options(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!platform::is_valid_utf8(argv[i])) {
      std::cerr << "error: invalid UTF-8 was detected in one or more arguments\n";
      return 1;
    }
  }

  Options options;
  options.device = std::string("/dev/") + "vemoled";
  options.http_server_addr = "0.0.0.0:3410";

  CLI::App app("", "vemo_led_host");
  app.set_version_flag("--version", std::string("vemo_led_host ") + kVersion);
  app.add_option("--device", options.device, "the serial device")->capture_default_str();
  // A flag takes no value: "--no-browser=false" must not mean the opposite of
  // what it says, so a value is refused as a bad command line.
  app.add_flag("--no-browser", options.no_browser,
               "Don't open the notebook in a browser after startup.")
      ->disable_flag_override();
  app.add_option("--http-server-addr", options.http_server_addr,
                 "The port to open the HTTP server. (For port N, will open N for http:// and N+1 "
                 "for ws://)")
      ->capture_default_str();

  try {
    // The parser itself lets "--no-browser=true" (and an empty value) pass as
    // the plain flag; refused the same way as every other value.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
      if (std::string_view(argv[i]).starts_with("--no-browser=")) {
        throw CLI::ArgumentMismatch::FlagOverride("no-browser");
      }
    }
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, std::cout, std::cerr);
    std::cout.flush();
    return status == 0 ? 0 : 1;
  }
  return options;
}

} // namespace vemo_host_server
