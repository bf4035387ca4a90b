// The framing layer over a scripted port whose line carries arbitrary bytes,
// with read time-outs, failing reads, refused and failing writes and frames
// being sent mixed in where the input says. Every frame taken must be the
// next complete frame of the incoming stream (so at most 65535 bytes), a
// complete frame is held without further reads until it is taken, take_frame
// without one changes nothing, and the line carries exactly the frames of the
// payloads accepted for sending. Once the script has run out, every complete
// frame of the stream has been taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.hpp"
#include "scripted_port.hpp"
#include "tamber/frame_link.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tamber_test::PortScript;
using tamber_test::WriteStep;

const std::string kNotAvailable = "frame not available";
const std::string kInProgress = "Previous send in progress. Hint: block_until_send_done().";
const std::string kPutcFailed = "unexpected error during putc_try()";
const std::string kGetcFailed = "unexpected error during getc_try()";

// The complete frames in a byte stream, read the plain way.
std::deque<Bytes> frames_in(const Bytes& stream) {
  std::deque<Bytes> frames;
  std::size_t i = 0;
  while (true) {
    while (i < stream.size() && stream[i] != 0xFF) {
      ++i;
    }
    if (i + 3 > stream.size()) {
      return frames;
    }
    const std::size_t length = stream[i + 1] + 256u * stream[i + 2];
    if (i + 3 + length > stream.size()) {
      return frames;
    }
    frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(i + 3),
                        stream.begin() + static_cast<std::ptrdiff_t>(i + 3 + length));
    i += 3 + length;
  }
}

Bytes framed(const Bytes& payload) {
  Bytes frame{0xFF, static_cast<std::uint8_t>(payload.size() & 0xFF),
              static_cast<std::uint8_t>(payload.size() >> 8)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

class Session {
public:
  void incoming(const Bytes& bytes) {
    script_->incoming(bytes);
    stream_.insert(stream_.end(), bytes.begin(), bytes.end());
  }
  void read_times_out() { script_->read_times_out(); }
  void read_fails() { script_->read_fails(); }
  void read_reports(std::size_t count) { script_->read_reports(count); }
  void write_step(WriteStep step) { script_->writes.push_back(step); }

  void send(Bytes payload) {
    const Bytes frame = framed(payload);
    const auto started = link_.start_send(std::move(payload));
    if (sending_) {
      fuzz::require(started.has_value() != *sending_,
                    "a send is refused exactly while one is pending");
    }
    if (started) {
      line_.insert(line_.end(), frame.begin(), frame.end());
    } else {
      fuzz::require(started.error().descr() == kInProgress, "the refusal says a send is pending");
    }
    sending_ = true;
  }

  void tick() {
    const std::size_t reads_before = script_->read_calls;
    const auto result = link_.tick();
    check_line_prefix();
    if (!result) {
      const auto& message = result.error().descr();
      fuzz::require(message == kPutcFailed || message == kGetcFailed, "a tick fails with its texts",
                    message);
      if (message == kGetcFailed) {
        fuzz::require(!held_, "nothing is read while a frame is held");
        // The sending half ran, but whether it finished the frame is not said.
        sending_.reset();
      }
      return;
    }
    if (held_) {
      fuzz::require(result->frame_ready, "a held frame stays ready");
      fuzz::require(script_->read_calls == reads_before, "nothing is read while a frame is held");
    }
    held_ = result->frame_ready;
    sending_ = !result->send_idle;
  }

  void take() {
    auto frame = link_.take_frame();
    if (!held_) {
      fuzz::require(!frame.has_value(), "no frame is handed out before one is complete");
      fuzz::require(frame.error().descr() == kNotAvailable, "the refusal says no frame is there");
      return;
    }
    fuzz::require(frame.has_value(), "a ready frame is handed out");
    fuzz::require(frame->size() <= 65535, "a frame is at most 65535 bytes");
    const auto expected = frames_in(stream_);
    fuzz::require(taken_ < expected.size() && *frame == expected[taken_],
                  "the frame taken is the next frame of the stream");
    ++taken_;
    held_ = false;
  }

  // Plays out what is left of the script, then everything must be through.
  void finish() {
    // Each failing write uses up its step; the send goes on with the next one.
    while (sending_ != false) {
      if (link_.block_until_send_done()) {
        sending_ = false;
      }
    }
    fuzz::require(script_->line == line_, "the line carries exactly the frames sent");
    while (true) {
      tick();
      if (held_) {
        take();
      } else if (script_->reads.empty()) {
        break;
      }
    }
    fuzz::require(taken_ == frames_in(stream_).size(), "every complete frame is taken");
  }

private:
  void check_line_prefix() const {
    const auto& line = script_->line;
    fuzz::require(line.size() <= line_.size() &&
                      std::equal(line.begin(), line.end(), line_.begin()),
                  "the line carries the frames sent, in order");
  }

  std::shared_ptr<PortScript> script_ = std::make_shared<PortScript>();
  tamber::FrameLink link_{std::make_unique<tamber_test::ScriptedPort>(script_)};
  Bytes stream_; // every byte put on the incoming line
  Bytes line_;   // the frames of every payload accepted for sending
  std::size_t taken_ = 0;
  bool held_ = false; // the last tick reported a complete frame, not yet taken
  // A frame is pending; unknown after a tick whose read failed.
  std::optional<bool> sending_ = false;
};

enum class Step {
  Incoming,
  ReadTimesOut,
  ReadFails,
  ReadReportsOtherCount,
  Tick,
  Take,
  Send,
  WriteTakesNothing,
  WriteTimesOut,
  WriteFails,
  kMaxValue = WriteFails,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Session session;
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeEnum<Step>()) {
    case Step::Incoming:
      session.incoming(input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(1, 300)));
      break;
    case Step::ReadTimesOut:
      session.read_times_out();
      break;
    case Step::ReadFails:
      session.read_fails();
      break;
    case Step::ReadReportsOtherCount:
      session.read_reports(input.ConsumeBool() ? 0 : 2);
      break;
    case Step::Tick:
      session.tick();
      break;
    case Step::Take:
      session.take();
      break;
    case Step::Send:
      session.send(input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 300)));
      break;
    case Step::WriteTakesNothing:
      session.write_step(WriteStep::TakeNothing);
      break;
    case Step::WriteTimesOut:
      session.write_step(WriteStep::TimedOut);
      break;
    case Step::WriteFails:
      session.write_step(WriteStep::Failed);
      break;
    }
  }
  session.finish();
  return 0;
}
