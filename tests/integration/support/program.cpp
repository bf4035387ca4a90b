/*
 * Starts the built program as a child process, with stdin on the null device and its logging
 * variables removed unless the caller names them. run adds a time-limited wait and collects the
 * exit status with both outputs.
 */
#include "program.hpp"

namespace integration {

const std::string& Program::path() {
  // The macro's path is copied once into a static string, which every call then shares.
  static const std::string binary = VEMO_LED_HOST_BINARY;
  return binary;
}

std::expected<ChildProcess, HarnessError> Program::start(std::vector<std::string> args,
                                                         EnvChanges env, StderrMode stderr_mode,
                                                         std::optional<unsigned> descriptor_limit) {
  // try_emplace leaves any value the caller gave untouched; otherwise nullopt marks the variable
  // for removal from the inherited environment.
  env.try_emplace("VEMO_LOG", std::nullopt);
  env.try_emplace("VEMO_BACKTRACE", std::nullopt);
  return ChildProcess::spawn({.program = path(),
                              .args = std::move(args),
                              .env = std::move(env),
                              .stdin_mode = StdinMode::null_device,
                              .stderr_mode = stderr_mode,
                              .descriptor_limit = descriptor_limit});
}

std::expected<Finished, HarnessError> Program::run(std::vector<std::string> args, EnvChanges env,
                                                   StderrMode stderr_mode, milliseconds timeout) {
  auto child = start(std::move(args), std::move(env), stderr_mode);
  if (!child) {
    return std::unexpected(child.error());
  }
  // Both a failed start and a time-out come back as the error, and the outputs are read only after
  // the exit.
  auto status = child->wait_exit(timeout);
  if (!status) {
    return std::unexpected(status.error());
  }
  return Finished{*status, child->stdout_text(), child->stderr_text()};
}

} // namespace integration
