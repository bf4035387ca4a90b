#pragma once
// A byte port that plays a script: what each read delivers and what each
// write does, with a record of every byte that went out on the line.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "tamber/byte_port.hpp"

namespace tamber_test {

struct ReadStep {
  enum class Kind { Byte, TimedOut, Failed, Count };
  Kind kind = Kind::TimedOut;
  std::uint8_t byte = 0;
  std::size_t count = 0; // for Count: a read that reports this many bytes
};

enum class WriteStep { Take, TakeNothing, TimedOut, Failed };

struct PortScript {
  // Once these run out, every read times out and every write takes its byte.
  std::deque<ReadStep> reads;
  std::deque<WriteStep> writes;

  std::vector<std::uint8_t> line; // every byte written
  std::size_t read_calls = 0;
  bool closed = false;

  void incoming(const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t byte : bytes) {
      reads.push_back({ReadStep::Kind::Byte, byte, 0});
    }
  }
  void read_times_out() { reads.push_back({ReadStep::Kind::TimedOut, 0, 0}); }
  void read_fails() { reads.push_back({ReadStep::Kind::Failed, 0, 0}); }
  void read_reports(std::size_t count) { reads.push_back({ReadStep::Kind::Count, 0, count}); }
};

class ScriptedPort final : public tamber::BytePort {
public:
  explicit ScriptedPort(std::shared_ptr<PortScript> script) : script_(std::move(script)) {}
  ~ScriptedPort() override { script_->closed = true; }

  std::expected<std::size_t, tamber::PortFailure> read(std::uint8_t& byte) override {
    ++script_->read_calls;
    if (script_->reads.empty()) {
      return std::unexpected(tamber::PortFailure::TimedOut);
    }
    const ReadStep step = script_->reads.front();
    script_->reads.pop_front();
    switch (step.kind) {
    case ReadStep::Kind::Byte:
      byte = step.byte;
      return 1;
    case ReadStep::Kind::TimedOut:
      return std::unexpected(tamber::PortFailure::TimedOut);
    case ReadStep::Kind::Failed:
      return std::unexpected(tamber::PortFailure::Failed);
    case ReadStep::Kind::Count:
      byte = 0x5A;
      return step.count;
    }
    return std::unexpected(tamber::PortFailure::Failed);
  }

  std::expected<std::size_t, tamber::PortFailure> write(std::uint8_t byte) override {
    WriteStep step = WriteStep::Take;
    if (!script_->writes.empty()) {
      step = script_->writes.front();
      script_->writes.pop_front();
    }
    switch (step) {
    case WriteStep::Take:
      script_->line.push_back(byte);
      return 1;
    case WriteStep::TakeNothing:
      return 0;
    case WriteStep::TimedOut:
      return std::unexpected(tamber::PortFailure::TimedOut);
    case WriteStep::Failed:
      return std::unexpected(tamber::PortFailure::Failed);
    }
    return std::unexpected(tamber::PortFailure::Failed);
  }

private:
  std::shared_ptr<PortScript> script_;
};

// `size` bytes counting up from `first` and wrapping, so 0xFF turns up as data.
inline std::vector<std::uint8_t> counting_bytes(std::size_t size, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

inline std::vector<std::uint8_t> concat(std::vector<std::uint8_t> head,
                                        const std::vector<std::uint8_t>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

} // namespace tamber_test
