#pragma once
// The log lines written while a test runs, for tests that check what was logged.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Collects the log lines (those the filter lets through) while it lives.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines containing `part`.
  std::vector<std::string> lines_with(std::string_view part) const;
  // Waits (at most `limit`) until a line containing `part` has been written.
  bool wait_for(std::string_view part, std::chrono::seconds limit = std::chrono::seconds(10)) const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

} // namespace test_support
