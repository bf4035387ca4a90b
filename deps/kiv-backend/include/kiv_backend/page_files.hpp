#pragma once
// The browser page that start_http_server serves: the files that were under
// elm_frontend/dist/ when the program was built, compressed into this library
// by the build. The prefix is the one the build gives the keys, and the one
// StaticFileHandler puts before each request path.
#include <string_view>

#include "platform/embed/embedded_files.hpp"

namespace kiv_backend {

inline constexpr std::string_view page_prefix = "./elm_frontend/dist/";

// Lives for the whole program.
const platform::EmbeddedFiles& page_files();

} // namespace kiv_backend
