#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when its owner ends.
#include <expected>
#include <filesystem>
#include <utility>

#include "harness_error.hpp"

namespace integration {

class TempDir {
public:
  static std::expected<TempDir, HarnessError> create();

  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove(); }

  const std::filesystem::path& path() const { return path_; }

private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

} // namespace integration
