#pragma once
// The two handlers of the page's HTTP server: the page files stored in the
// program, and the configuration script that tells the page where the
// servers are. Both are shared, unchanged, by all worker threads.
#include <string>

#include "platform/embed/embedded_files.hpp"
#include "platform/http/server.hpp"

namespace kiv_backend {

// Serves the file table below a key prefix: the request path (segments
// joined by "/", empty meaning "index.html") appended to the prefix is the
// key. A missing or damaged file is a 404; a file whose extension has no
// content type is a failure, reported on standard error.
class StaticFileHandler : public platform::http::Handler {
public:
  // `files` must outlive the handler.
  StaticFileHandler(std::string prefix, const platform::EmbeddedFiles& files)
      : prefix_(std::move(prefix)), files_(files) {}

  std::expected<platform::http::Response, platform::ErrorBox>
  handle(const platform::http::Request& request) const override;

private:
  std::string prefix_;
  const platform::EmbeddedFiles& files_;
};

// Answers every request with the script, leaving its content type to the
// server (which sends "text/plain").
class ConfigScriptHandler : public platform::http::Handler {
public:
  explicit ConfigScriptHandler(std::string script) : script_(std::move(script)) {}

  std::expected<platform::http::Response, platform::ErrorBox>
  handle(const platform::http::Request& request) const override;

private:
  std::string script_;
};

} // namespace kiv_backend
