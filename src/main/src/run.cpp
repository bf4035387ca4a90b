#include "vemo_host_server/run.hpp"

#include "platform/log.hpp"
#include "vemo_host_server/announced_address.hpp"

namespace vemo_host_server {

std::expected<std::variant<std::monostate, int>, Error> run(int argc, const char* const* argv) {
  platform::log::init_from_env();
  auto parsed = parse_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) {
    return *status;
  }
  if (auto served = start_and_serve(std::get<Options>(parsed)); !served) {
    return std::unexpected(std::move(served.error()));
  }
  return std::monostate{};
}

std::expected<void, Error> start_and_serve(const Options& options) {
  auto announced = get_specified_addr(options.http_server_addr);
  if (!announced) {
    return std::unexpected(std::move(announced.error()));
  }
  return {};
}

} // namespace vemo_host_server
