/*
 * Tests EmbeddedFiles::read against a table built at run time from texts compressed with
 * libdeflate. It covers exact-key lookup, inflating HTML, binary and empty contents, and refusing
 * entries damaged in the header, the deflate data or the trailer as Corrupt. Each test builds its
 * own Table, so damage made in one never reaches another.
 */
#include "platform/embed/embedded_files.hpp"

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <libdeflate.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = platform::EmbeddedFileError::Kind;

// Compresses at level 9 into a buffer of the library's worst-case size, then shrinks it to the
// length actually written.
Bytes gzip(std::string_view text) {
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(9), libdeflate_free_compressor);
  Bytes out(libdeflate_gzip_compress_bound(compressor.get(), text.size()));
  out.resize(
      libdeflate_gzip_compress(compressor.get(), text.data(), text.size(), out.data(), out.size()));
  return out;
}

const std::string kPage = "<!doctype html><title>page</title>" + std::string(3000, 'x');
// Holds zero bytes and the gzip magic pair, so contents are compared as bytes rather than C
// strings; the explicit length of 6 keeps the embedded zeros.
const std::string kBinary("\x00\x01\xff\x00\x1f\x8b", 6);

// A small table of its own, with mutable storage so that tests can damage it.
struct Table {
  Bytes page = gzip(kPage);
  Bytes binary = gzip(kBinary);
  Bytes empty = gzip("");
  // Members are initialised in declaration order, so the compressed buffers exist before entries
  // refers to them.
  std::vector<platform::EmbeddedFile> entries{
      {"./dist/index.html", page}, {"./dist/img/raw.bin", binary}, {"./dist/empty.txt", empty}};
  // The damage test edits entries after this point and expects the next read to see the change.
  platform::EmbeddedFiles files{entries};
};

TEST(EmbeddedFiles, ReadInflatesTheEntryStoredUnderTheExactKey) {
  const Table table;
  const std::pair<std::string_view, std::string> cases[] = {
      {"./dist/index.html", kPage}, {"./dist/img/raw.bin", kBinary}, {"./dist/empty.txt", ""}};
  for (const auto& [key, contents] : cases) {
    const auto read = table.files.read(key);
    ASSERT_TRUE(read) << key << ": " << read.error().display();
    EXPECT_EQ(*read, contents) << key;
  }
}

TEST(EmbeddedFiles, KeysAreComparedExactly) {
  const Table table;
  // A different case, a missing leading "./", a trailing slash, a directory prefix and the empty
  // key all miss; the error reports the key exactly as it was asked for.
  for (const std::string_view key :
       {"./dist/INDEX.HTML", "dist/index.html", "./dist/index.html/", "./dist/", ""}) {
    const auto read = table.files.read(key);
    ASSERT_FALSE(read) << key;
    EXPECT_EQ(read.error().kind(), Kind::NotFound) << key;
    EXPECT_EQ(read.error().key(), key);
  }
}

struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
};

TEST(EmbeddedFiles, ADamagedEntryIsRefusedOnEveryRead) {
  // Each damage reaches a different check: the trailer CRC, the trailer length, a stored length of
  // at least 0x7f000000 (far beyond 1032 times a member of a few dozen bytes), the deflate body at
  // byte 12 past the 10-byte header, the magic, truncation, and a size below the 18-byte minimum.
  const Damage damages[] = {
      {"CRC-32 in the trailer", [](Bytes& b) { b[b.size() - 8] ^= 0x01; }},
      {"length in the trailer", [](Bytes& b) { b[b.size() - 4] ^= 0x01; }},
      {"length beyond any expansion", [](Bytes& b) { b[b.size() - 1] = 0x7f; }},
      {"deflate data", [](Bytes& b) { b[12] ^= 0x55; }},
      {"magic number", [](Bytes& b) { b[0] = 0; }},
      {"truncated", [](Bytes& b) { b.resize(b.size() - 9); }},
      {"shorter than a header", [](Bytes& b) { b.resize(5); }},
  };
  for (const auto& damage : damages) {
    Table table;
    // A good read first: nothing it did may hide the damage from the next one.
    ASSERT_TRUE(table.files.read("./dist/index.html")) << damage.name;
    damage.apply(table.page);
    // The damage may resize or reallocate page, so the entry is pointed at it again after the
    // change.
    table.entries[0].gzip = table.page;
    const auto read = table.files.read("./dist/index.html");
    ASSERT_FALSE(read) << damage.name;
    EXPECT_EQ(read.error().kind(), Kind::Corrupt) << damage.name;
    EXPECT_EQ(read.error().display(), "embedded file ./dist/index.html cannot be inflated");
    // The other entries are untouched.
    EXPECT_TRUE(table.files.read("./dist/img/raw.bin")) << damage.name;
  }
}

} // namespace
