/*
 * Answers the page's HTTP requests. StaticFileHandler joins the request's path segments, puts its
 * prefix in front and reads that key from the embedded files, choosing the content type by the
 * key's extension. ConfigScriptHandler returns the same script text to every request. A missing
 * file is a plain 404, while a file that is found but has an extension outside the table is an
 * error returned to the server and also printed to standard error.
 */
#include "kiv_backend/http_handlers.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include "kiv_backend/error.hpp"

namespace kiv_backend {
namespace {

// The text after the last dot of the key's last path component.
std::string_view extension_of(std::string_view key) {
  // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole key is the
  // name. Only the last component counts: "./dist/a.b/LICENSE" gives an empty extension, not
  // "b/LICENSE".
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::optional<std::string_view> content_type_of(std::string_view extension) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css"},
      {"js", "application/javascript"},
      {"json", "application/javascript"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"png", "image/png"},
  };
  for (const auto& [known, type] : kTypes) {
    if (extension == known) {
      return type;
    }
  }
  return std::nullopt;
}

platform::http::Response not_found() {
  return {404, "text/plain; charset=utf-8", "404 Not Found"};
}

} // namespace

std::expected<platform::http::Response, platform::ErrorBox>
StaticFileHandler::handle(const platform::http::Request& request) const {
  std::string path;
  for (std::size_t i = 0; i < request.path.size(); ++i) {
    if (i > 0) {
      path += '/';
    }
    path += request.path[i];
  }
  // A request for the bare root has no segments and serves index.html.
  if (path.empty()) {
    path = "index.html";
  }
  const std::string key = prefix_ + path;
  auto contents = files_.read(key);
  if (!contents) {
    return not_found();
  }
  const std::string_view extension = extension_of(key);
  const auto type = content_type_of(extension);
  if (!type) {
    const std::string message = "unknown content type: " + std::string(extension);
    std::fputs((message + "\n").c_str(), stderr);
    return std::unexpected(std::make_unique<Error>(Error::msg(message)));
  }
  return platform::http::Response{200, std::string(*type), std::move(*contents)};
}

std::expected<platform::http::Response, platform::ErrorBox>
ConfigScriptHandler::handle(const platform::http::Request&) const {
  return platform::http::Response{200, std::nullopt, script_};
}

} // namespace kiv_backend
