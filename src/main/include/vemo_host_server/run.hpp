#pragma once
// The program: logging, options, then the start-up sequence and serving.
#include <expected>
#include <variant>

#include "vemo_host_server/error.hpp"
#include "vemo_host_server/options.hpp"

namespace vemo_host_server {

// Sets up logging, reads the command line and runs the program. Gives the exit
// status when the option parser answered by itself, nothing when the program
// ended in order, or the error that ended it.
std::expected<std::variant<std::monostate, int>, Error> run(int argc, const char* const* argv);

// The start-up sequence and serving, with the parsed options.
std::expected<void, Error> start_and_serve(const Options& options);

} // namespace vemo_host_server
