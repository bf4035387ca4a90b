/*
 * Installs a log sink that stores each line under a mutex and wakes waiters; queries copy or
 * search the stored lines under the same lock.
 */
#include "test_support/log_capture.hpp"

#include "platform/log/log.hpp"

namespace test_support {

LogCapture::LogCapture() {
  // The sink captures this, so the destructor must replace it with an empty one before the object
  // is gone.
  platform::log::set_sink([this](std::string_view line) {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    changed_.notify_all();
  });
}

LogCapture::~LogCapture() {
  platform::log::set_sink({});
}

std::vector<std::string> LogCapture::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::lines_with(std::string_view part) const {
  std::vector<std::string> found;
  for (auto& line : lines()) {
    if (line.find(part) != std::string::npos) {
      found.push_back(std::move(line));
    }
  }
  return found;
}

bool LogCapture::wait_for(std::string_view part, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so a line already logged returns true at once; the
  // result is false when the limit passes.
  return changed_.wait_for(lock, limit, [&] {
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  });
}

} // namespace test_support
