#include "platform/embed/embedded_files.hpp"

#include <algorithm>
#include <memory>

#include <libdeflate.h>

#include "platform/text/debug_text.hpp"

namespace platform {
namespace {

// No deflate stream expands its input more than about 1032 times; a stored
// length beyond that is corrupt and must not decide how much memory a read takes.
constexpr std::size_t kMaxExpansion = 1032;
// Header (10 bytes) and trailer (CRC-32 and length, 8 bytes) of a gzip member.
constexpr std::size_t kGzipOverhead = 18;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::uint32_t stored_length(std::span<const std::uint8_t> gzip) {
  const auto* trailer = gzip.data() + gzip.size() - 4;
  return static_cast<std::uint32_t>(trailer[0]) | static_cast<std::uint32_t>(trailer[1]) << 8 |
         static_cast<std::uint32_t>(trailer[2]) << 16 |
         static_cast<std::uint32_t>(trailer[3]) << 24;
}

std::expected<std::string, EmbeddedFileError> inflate(const EmbeddedFile& file) {
  const auto corrupt = [&] {
    return std::unexpected(
        EmbeddedFileError(EmbeddedFileError::Kind::Corrupt, std::string(file.key)));
  };
  if (file.gzip.size() < kGzipOverhead) {
    return corrupt();
  }
  const std::size_t length = stored_length(file.gzip);
  if (length > file.gzip.size() * kMaxExpansion) {
    return corrupt();
  }
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) {
    throw std::bad_alloc();
  }
  std::string bytes(length, '\0');
  // With no actual-size output the result must be exactly `length` bytes; the
  // library also checks the member's CRC-32 and length against what it inflated.
  const libdeflate_result result = libdeflate_gzip_decompress(
      decompressor.get(), file.gzip.data(), file.gzip.size(), bytes.data(), bytes.size(), nullptr);
  if (result != LIBDEFLATE_SUCCESS) {
    return corrupt();
  }
  return bytes;
}

} // namespace

std::string EmbeddedFileError::description() const {
  return kind_ == Kind::NotFound ? "no embedded file with this key"
                                 : "embedded file data cannot be inflated";
}

std::string EmbeddedFileError::display() const {
  return kind_ == Kind::NotFound ? "no embedded file " + key_
                                 : "embedded file " + key_ + " cannot be inflated";
}

std::string EmbeddedFileError::debug() const {
  return debug_struct(
      "EmbeddedFileError",
      {{"kind", kind_ == Kind::NotFound ? "NotFound" : "Corrupt"}, {"key", debug_quote(key_)}});
}

std::expected<std::string, EmbeddedFileError> EmbeddedFiles::read(std::string_view key) const {
  const auto found = std::ranges::find(entries_, key, &EmbeddedFile::key);
  if (found == entries_.end()) {
    return std::unexpected(EmbeddedFileError(EmbeddedFileError::Kind::NotFound, std::string(key)));
  }
  return inflate(*found);
}

} // namespace platform
