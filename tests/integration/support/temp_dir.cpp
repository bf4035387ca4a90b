/*
 * Creates a uniquely named folder with mkdtemp and removes it with everything in it when the
 * owning TempDir is destroyed or assigned over. A moved-from TempDir holds an empty path and
 * removes nothing.
 */
#include "temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/error/error.hpp"

namespace integration {

std::expected<TempDir, HarnessError> TempDir::create() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) {
    // When no temporary folder can be found, /tmp is used instead.
    base = "/tmp";
  }
  std::string pattern = (base / "vemo-integration-XXXXXX").string();
  // mkdtemp fills in the six X's inside the string's own buffer, so pattern then holds the path it
  // made.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(HarnessError("cannot create a folder like " + pattern + ": " +
                                        platform::errno_text(errno)));
  }
  return TempDir(pattern);
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The folder this object owned is removed before it takes over the other's.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDir::remove() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
}

} // namespace integration
