// Answering a page request: routing the target, then reading (inflating and
// checking) the stored file, as every request does.
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "kiv_backend/http_handlers.hpp"
#include "kiv_backend/page_files.hpp"
#include "platform/http/routing.hpp"

namespace {

void static_file(benchmark::State& state, std::string_view target) {
  // The handler is built once, before the timed loop, so each iteration measures only target
  // parsing and handle() on the stored file.
  const kiv_backend::StaticFileHandler handler(std::string(kiv_backend::page_prefix),
                                               kiv_backend::page_files());
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The result is dereferenced unchecked, so each captured target must be one that parse_target
    // accepts.
    auto parsed = platform::http::parse_target(target);
    platform::http::Request request{"GET", std::move(parsed->segments), std::move(parsed->query)};
    auto response = handler.handle(request);
    // A missing response or any status but 200 ends the run with an error instead of timing a
    // failure path.
    if (!response || response->status != 200) {
      state.SkipWithError("the file was not served");
      break;
    }
    bytes = response->body.size();
    benchmark::DoNotOptimize(response);
  }
  // Every iteration asks for the same target, so the last body's size times the iteration count
  // gives the throughput.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(static_file, index, "/");
BENCHMARK_CAPTURE(static_file, page_script, "/js/main.b1d82edc.js");

} // namespace
