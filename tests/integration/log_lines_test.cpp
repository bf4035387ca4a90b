// What a browser's refused commands make the program log: one line for each,
// whatever the command holds. A value taken from the browser is quoted in
// part only (a message may hold 64 KiB, and one client sending such messages
// must not fill the disk with log), while the rest of the refusal is written
// whole; and what could break or disguise the line is escaped in it (a line
// feed or a line separator must not write a second, forged log line, nor a
// right-to-left override show the line reversed).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test.hpp"
#include "pushes.hpp"

namespace integration {
namespace {

using namespace std::chrono_literals;

// A command naming `name_json` (a JSON string, quotes included) as its callback.
std::string command_named(const std::string& name_json) {
  return R"({"command":{"callback_name":)" + name_json + R"(,"callback_args":null}})";
}

// A set_chan command whose channel state has `on_state_json` (the inside of
// a JSON string) as its on_state.
std::string set_chan_with_on_state(const std::string& on_state_json) {
  return R"({"command":{"callback_name":"set_chan","callback_args":{"num":1,"on_state":")" +
         on_state_json +
         R"(","intensity":1,"pulse_duration_usec":1000,"pulse_period_usec":10000,)"
         R"("num_pulses":100}}})";
}

struct LogCase {
  std::string what;
  std::string message;              // sent by the browser
  std::vector<std::string> written; // the log lines that follow, in order
};

class LogLines : public HostTest {};

TEST_F(LogLines, ARefusedCommandGivesOneBoundedLineWhateverItHolds) {
  start();
  const std::string long_name(60000, 'a');
  const std::string long_text(60000, 'b');
  const std::vector<LogCase> cases = {
      {"an ordinary name",
       command_named(R"("set_chan ")"),
       {"ERROR:kiv_backend: no callback named set_chan "}},
      {"a name with a line feed",
       command_named(R"("set_chan\nERROR:kiv_backend: forged")"),
       {R"(ERROR:kiv_backend: no callback named set_chan\nERROR:kiv_backend: forged)"}},
      {"a name with terminal commands",
       command_named(R"("\u001b[2J\r\t\u007f\u009b")"),
       {R"(ERROR:kiv_backend: no callback named \u{1b}[2J\r\t\u{7f}\u{9b})"}},
      {"a long name",
       command_named("\"" + long_name + "\""),
       {"ERROR:kiv_backend: no callback named " + std::string(256, 'a') +
        "... [cut: 60000 bytes in all]"}},
      {"an ordinary refusal",
       "[]",
       {"ERROR:kiv_backend: failed to parse command message: invalid length 0, expected tuple "
        "of 1 elements at line 1 column 2"}},
      {"a name with a line separator and a right-to-left override",
       command_named("\"set_chan\u2028ERROR:kiv_backend: forged \u202edegrof\u2029\""),
       {R"(ERROR:kiv_backend: no callback named set_chan\u{2028}ERROR:kiv_backend: forged )"
        R"(\u{202e}degrof\u{2029})"}},
      {"a name with zero-width characters and direction marks",
       command_named(R"("set\u200b_chan\u200c\u200d \u200e\u200f\u061c\ufeff")"),
       {R"(ERROR:kiv_backend: no callback named set\u{200b}_chan\u{200c}\u{200d} )"
        R"(\u{200e}\u{200f}\u{61c}\u{feff})"}},
      {"a long string instead of a command",
       "\"" + long_text + "\"",
       {"ERROR:kiv_backend: failed to parse command message: invalid type: string \"" +
        std::string(256, 'b') +
        "... [cut: 60000 bytes in all]\", expected struct CommandMessage at line 1 column 60002"}},
      {"a channel state with a long text",
       set_chan_with_on_state(std::string(60000, 'c')),
       {"ERROR:vemo_host_server: parsing JSON: unknown variant `" + std::string(256, 'c') +
            "... [cut: 60000 bytes in all]`, expected one of `Off`, `ConstantOn`, `PulseTrainOn` "
            "at line 1 column 60053",
        "ERROR:kiv_backend: callback failed"}},
      {"a channel state whose text holds a line separator and isolates",
       set_chan_with_on_state(R"(\u2028Off\u2066\u202e)"),
       {R"(ERROR:vemo_host_server: parsing JSON: unknown variant `\u{2028}Off\u{2066}\u{202e}`, )"
        "expected one of `Off`, `ConstantOn`, `PulseTrainOn` at line 1 column 65",
        "ERROR:kiv_backend: callback failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(client().send_text(c.message, 5000ms));
    for (const auto& expected : c.written) {
      const auto line = host().program().next_line(Stream::err, 5000ms);
      ASSERT_TRUE(line) << line.error();
      EXPECT_EQ(*line, expected);
    }
  }
  // Nothing else was written: the next line is the next command's.
  ASSERT_TRUE(client().send_text(command_named(R"("end")"), 5000ms));
  const auto line = host().program().next_line(Stream::err, 5000ms);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "ERROR:kiv_backend: no callback named end");
}

} // namespace
} // namespace integration
