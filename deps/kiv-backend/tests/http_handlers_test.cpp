/*
 * Tests the HTTP page server against a small table of gzip-compressed files keyed under the page
 * prefix, started on a loopback port with two workers. Each path checks status, content type, body
 * and Content-Length, for table files, for the config script served from text and for misses.
 * Other tests cover a file of unknown type, the static handler's key joining, a port already in
 * use and the real page table. The table is built once and shared by every server and handler
 * here.
 */
#include "kiv_backend/http_handlers.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <libdeflate.h>

#include "kiv_backend/http_thread.hpp"
#include "kiv_backend/page_files.hpp"
#include "test_support/http_client.hpp"
#include "test_support/http_test_server.hpp"

namespace {

using test_support::HttpClient;
using test_support::ServerThread;

const std::string kPrefix(kiv_backend::page_prefix);
const std::string kScript = "webgui_config = {\n               http_addr: 'http://10.0.0.7:3410',\n"
                            "               ws_addr: 'ws://10.0.0.7:3411',\n             };";
const std::string kIndex = "<!doctype html>" + std::string(1009, 'i');
const std::string kIcon("\x00\x00\x01\x00\xff\xfe", 6);

// Compresses at level 9 into a buffer sized by libdeflate's bound, then shrinks it to the size
// written. libdeflate returns 0 when the output does not fit, which would leave the vector empty.
std::vector<std::uint8_t> gzip(std::string_view text) {
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(9), libdeflate_free_compressor);
  std::vector<std::uint8_t> out(libdeflate_gzip_compress_bound(compressor.get(), text.size()));
  out.resize(
      libdeflate_gzip_compress(compressor.get(), text.data(), text.size(), out.data(), out.size()));
  return out;
}

// The page's files in small, plus one of each further content type and a
// damaged entry.
struct PageFiles {
  // Keys are the page prefix plus the relative path. The entries and the table are built only
  // after the damage at the end of the constructor, so the damaged bytes are what the server gets.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> stored;
  std::vector<platform::EmbeddedFile> entries;
  platform::EmbeddedFiles table;

  PageFiles() {
    const std::pair<std::string, std::string> files[] = {
        {"index.html", kIndex},
        {"js/main.b1d82edc.js", "main();"},
        {"css/main.04df87be.css", "body{}"},
        {"favicon.ico", kIcon},
        {"webpack-assets.json", "{\"main\":{}}"},
        {"static/media/Main.19f55495.elm", "module Main exposing (..)"},
        {"img/logo.svg", "<svg/>"},
        {"img/dot.png", "\x89PNG"},
        {"damaged.html", "<p>gone</p>"},
    };
    for (const auto& [path, contents] : files) {
      stored.emplace_back(kPrefix + path, gzip(contents));
    }
    // damaged.html is last in the list, so back() is its entry. A gzip stream ends with a 4-byte
    // CRC-32 and then a 4-byte size, so size minus 8 is the CRC's first byte. Flipping it makes
    // the integrity check fail, and the path answers 404.
    stored.back().second[stored.back().second.size() - 8] ^= 0xff; // its CRC-32
    for (const auto& [key, data] : stored) {
      entries.push_back({key, data});
    }
    table = platform::EmbeddedFiles(entries);
  }
};

// Built on first use and kept for the rest of the run, so every server and handler in this file
// reads one table.
const PageFiles& page_files() {
  static const PageFiles files;
  return files;
}

platform::http::Settings small() {
  platform::http::Settings settings;
  settings.workers = 2;
  return settings;
}

// A ServerThread cannot be returned on failure, so the error is recorded with ADD_FAILURE before
// the process aborts.
ServerThread start_page_server() {
  auto server = kiv_backend::make_http_server(kPrefix, page_files().table, kScript,
                                              test_support::loopback_any_port(), small());
  if (!server) {
    ADD_FAILURE() << server.error().display();
    std::abort();
  }
  return ServerThread(std::move(*server));
}

struct PageCase {
  std::string method;
  std::string target;
  unsigned status;
  std::string content_type;
  std::string body;
};

const std::string kHtml = "text/html; charset=utf-8";
const std::string kJs = "application/javascript";
const std::string kMissing = "text/plain; charset=utf-8";

TEST(PageServer, AnswersEachPathFromTheTableOrTheScript) {
  // The method is ignored (DELETE and POST are served) and the query is dropped. ".." segments are
  // resolved, even above the root. Percent escapes are not decoded, and names must match case
  // exactly. A file path with a trailing slash misses, while the script path matches as a prefix,
  // so anything after "/js/webgui-cfg.js/" still gets the script. The .json file is labelled as
  // JavaScript.
  const PageCase cases[] = {
      {"GET", "/", 200, kHtml, kIndex},
      {"GET", "/index.html", 200, kHtml, kIndex},
      {"GET", "/index.html?v=2", 200, kHtml, kIndex},
      {"DELETE", "/", 200, kHtml, kIndex},
      {"GET", "/js/../index.html", 200, kHtml, kIndex},
      {"GET", "/../../index.html", 200, kHtml, kIndex},
      {"GET", "/js/main.b1d82edc.js", 200, kJs, "main();"},
      {"GET", "/css/main.04df87be.css", 200, "text/css", "body{}"},
      {"GET", "/webpack-assets.json", 200, kJs, "{\"main\":{}}"},
      {"GET", "/favicon.ico", 200, "image/x-icon", kIcon},
      {"GET", "/img/logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/img/dot.png", 200, "image/png", "\x89PNG"},
      {"GET", "/INDEX.HTML", 404, kMissing, "404 Not Found"},
      {"GET", "/js/", 404, kMissing, "404 Not Found"},
      {"GET", "/nothing", 404, kMissing, "404 Not Found"},
      {"GET", "/index%2Ehtml", 404, kMissing, "404 Not Found"},
      {"GET", "/index.html/", 404, kMissing, "404 Not Found"},
      {"GET", "/damaged.html", 404, kMissing, "404 Not Found"},
      {"GET", "/js/webgui-cfg.jsx", 404, kMissing, "404 Not Found"},
      {"GET", "/js/webgui-cfg.js", 200, "text/plain", kScript},
      {"GET", "/js/webgui-cfg.js/", 200, "text/plain", kScript},
      {"GET", "/js/webgui-cfg.js/more", 200, "text/plain", kScript},
      {"POST", "/js/webgui-cfg.js?x=1", 200, "text/plain", kScript},
      {"GET", "/js/x/../webgui-cfg.js", 200, "text/plain", kScript},
  };
  ServerThread server = start_page_server();
  HttpClient client(server.port());
  ASSERT_TRUE(client.connected()) << client.connect_error();
  for (const auto& c : cases) {
    const auto reply = client.request(c.method, c.target);
    ASSERT_TRUE(reply) << c.method << " " << c.target;
    EXPECT_EQ(reply->result_int(), c.status) << c.target;
    EXPECT_EQ((*reply)["Content-Type"], c.content_type) << c.target;
    EXPECT_EQ(reply->body(), c.body) << c.target;
    // Content-Length matches the body in every case, including the 404 text.
    EXPECT_EQ((*reply)["Content-Length"], std::to_string(c.body.size())) << c.target;
  }
}

TEST(PageServer, AFileWithAnUnknownContentTypeFailsAndTheServerGoesOn) {
  ServerThread server = start_page_server();
  HttpClient client(server.port());
  // Standard error is captured around this one request only, so the expected text is the single
  // line the failure writes.
  testing::internal::CaptureStderr();
  const auto reply = client.request("GET", "/static/media/Main.19f55495.elm");
  const bool closed = client.closed_by_server();
  const std::string written = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result_int(), 500u);
  EXPECT_EQ(reply->body(), "");
  // The server closes the connection after the 500. A new client then shows that other requests
  // are still served.
  EXPECT_TRUE(closed);
  EXPECT_EQ(written, "unknown content type: elm\n");

  HttpClient next(server.port());
  const auto served = next.request("GET", "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body(), kIndex);
}

TEST(StaticFileHandler, ReadsTheKeyMadeOfThePrefixAndTheJoinedPath) {
  const kiv_backend::StaticFileHandler handler(kPrefix, page_files().table);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{""}, kIndex},
      {{}, kIndex},
      {{"js", "main.b1d82edc.js"}, "main();"},
  };
  for (const auto& [path, body] : cases) {
    const auto response = handler.handle({"GET", path, std::nullopt});
    ASSERT_TRUE(response) << testing::PrintToString(path);
    EXPECT_EQ(response->body, body) << testing::PrintToString(path);
  }
}

TEST(HttpThread, APortInUseIsOneLineOnStandardErrorAndTheThreadEnds) {
  ServerThread first = start_page_server();
  const platform::SocketAddrV4 taken{{127, 0, 0, 1}, first.port()};
  testing::internal::CaptureStderr();
  // Binding fails because the first server holds the port. The call then prints one line and
  // returns, with no throw, which is why the test carries on.
  kiv_backend::run_http_server(kPrefix, page_files().table, kScript, taken);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot bind the HTTP server to " +
                                                        taken.to_string() +
                                                        ": Address already in use (os error 98)\n");
  // The server already there is untouched.
  HttpClient client(first.port());
  EXPECT_TRUE(client.request("GET", "/"));
}

// Every entry of the real embedded page table must sit under the dist prefix and inflate without
// error.
TEST(PageFiles, ThePageTableHoldsOnlyEntriesThatInflate) {
  for (const auto& entry : kiv_backend::page_files().entries()) {
    EXPECT_TRUE(entry.key.starts_with("./elm_frontend/dist/")) << entry.key;
    const auto read = kiv_backend::page_files().read(entry.key);
    EXPECT_TRUE(read) << entry.key << ": " << read.error().display();
  }
}

} // namespace
