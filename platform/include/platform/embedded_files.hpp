#pragma once
// Files compressed into the program at build time (gzip), looked up by key and
// inflated on every read: nothing is cached, and every read checks the
// stored CRC-32 and length.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace platform {

// One stored file: its key and its gzip member (RFC 1952).
struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> gzip;
};

// Why a read failed: the key is not in the table, or its data does not inflate
// (bad deflate stream, CRC-32 or length mismatch, malformed gzip header).
class EmbeddedFileError : public ErrorObject {
public:
  enum class Kind { NotFound, Corrupt };

  EmbeddedFileError(Kind kind, std::string key) : kind_(kind), key_(std::move(key)) {}
  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }

  std::string description() const override;
  const ErrorObject* cause() const override { return nullptr; }
  std::string display() const override;
  std::string debug() const override;

private:
  Kind kind_;
  std::string key_;
};

// A read-only table over stored files; the entries must outlive it.
class EmbeddedFiles {
public:
  constexpr EmbeddedFiles() = default;
  constexpr explicit EmbeddedFiles(std::span<const EmbeddedFile> entries) : entries_(entries) {}

  // The inflated bytes of the file stored under exactly this key.
  std::expected<std::string, EmbeddedFileError> read(std::string_view key) const;

  std::span<const EmbeddedFile> entries() const { return entries_; }

private:
  std::span<const EmbeddedFile> entries_;
};

// The browser page's files (everything under elm_frontend/dist/ when the
// program was built), keyed "./elm_frontend/dist/" followed by the file's path
// below that folder. Lives for the whole program.
const EmbeddedFiles& page_files();

} // namespace platform
