/*
 * Drives command messages through a running server and a real WebSocket client. Each test starts
 * the fixture with three test callbacks, connects one client and checks the push of the starting
 * record. Accepted forms must call "record" once, with the right arguments and sender. Refused
 * forms must log exactly one error and leave the connection working, which a following probe
 * proves, because the probe's push must be the next payload read. Separate tests check what
 * failing, throwing and poisoned cases announce, log and undo.
 */
#include "kiv_backend/command_dispatch.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"
#include "test_support/ws_client.hpp"
#include "test_support/ws_test_server.hpp"
#include "webgui_fixture.hpp"

namespace {

using kiv_backend::CallbackFailed;
using kiv_backend::ConnectionId;
using kiv_test::Store;
using kiv_test::TestRecord;
using test_support::LogCapture;
using test_support::WsClient;

// "record" counts its calls in `number` and keeps the arguments' JSON text in
// `text` and the sender's id in `list`; "fail" changes `text` and then fails;
// "throw" throws in the middle of a modification.
std::vector<std::pair<std::string, kiv_backend::CallbackFn<TestRecord>>> test_callbacks() {
  // args.dump() is nlohmann's compact text with object keys sorted, so the expected arguments
  // below are written that way. "fail" finishes its modification before failing, so its change is
  // announced. "throw" never finishes, so the guard's destructor restores the record while the
  // exception unwinds.
  return {
      {"record",
       [](Store& store, const nlohmann::json& args,
          ConnectionId connection) -> std::expected<void, CallbackFailed> {
         auto guard = kiv_backend::begin_modify(store);
         guard.value().number += 1;
         guard.value().text = args.dump();
         guard.value().list = {connection};
         kiv_backend::finish_modify(std::move(guard));
         return {};
       }},
      {"fail",
       [](Store& store, const nlohmann::json&,
          ConnectionId) -> std::expected<void, CallbackFailed> {
         auto guard = kiv_backend::begin_modify(store);
         guard.value().text = "changed by a failing callback";
         kiv_backend::finish_modify(std::move(guard));
         return std::unexpected(CallbackFailed{});
       }},
      {"throw",
       [](Store& store, const nlohmann::json&,
          ConnectionId) -> std::expected<void, CallbackFailed> {
         auto guard = kiv_backend::begin_modify(store);
         guard.value().text = "half done";
         throw std::runtime_error("the callback broke down");
       }},
  };
}

class Commands : public kiv_test::WebguiFixture {
protected:
  // The first payload on a new connection is the push of the starting record, which must equal a
  // value-initialised TestRecord.
  void SetUp() override {
    start(test_callbacks());
    client_ = connect();
    ASSERT_EQ(client_->read_payload(), push_of(expected_));
  }

  // Sends the message as text or binary.
  bool send(const std::string& message, bool binary = false) {
    return (binary ? client_->send_binary(message) : client_->send_text(message)).has_value();
  }

  // Reads the push that the "record" callback's call with `args` causes.
  void expect_recorded(const std::string& args) {
    // Mirrors the "record" callback on the expected record, so the compared push is the whole
    // record after one more call.
    expected_.number += 1;
    expected_.text = args;
    expected_.list = {the_connection()};
    EXPECT_EQ(client_->read_payload(), push_of(expected_)) << "after args " << args;
  }

  // A valid command whose push shows that everything before it was handled.
  void probe() {
    // The quotes make the arguments a JSON string, such as "probe 1", which dump() returns
    // unchanged, quotes included.
    const std::string args = "\"probe " + std::to_string(++probes_) + "\"";
    ASSERT_TRUE(send(R"({"command":{"callback_name":"record","callback_args":)" + args + "}}"));
    expect_recorded(args);
  }

  ConnectionId the_connection() {
    auto locked = server_.store()->lock();
    // With one connection open, its id is the only listener key; 0 is returned when the lock fails
    // or there is no listener.
    return locked && !(*locked)->listeners.empty() ? (*locked)->listeners.begin()->first : 0;
  }

  std::unique_ptr<WsClient> client_;
  TestRecord expected_{};
  int probes_ = 0;
};

struct AcceptedCase {
  std::string name;
  std::string message;
  bool binary;
  std::string args; // the arguments the callback gets, as JSON text
  // Lets gtest name a case by its name instead of printing its bytes.
  friend void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }
};

class AcceptedCommands : public Commands, public testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedCommands, CallTheCallbackOnceWithTheArgumentsAndTheSender) {
  // If the callback ran twice, or the message were pushed twice, an extra push would come before
  // the probe's and the probe's comparison would fail.
  ASSERT_TRUE(send(GetParam().message, GetParam().binary));
  expect_recorded(GetParam().args);
  probe();
}

// Gives levels opening brackets and then as many closing ones: nested(2) is "[[]]".
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Already compact and with sorted keys, so dump() gives back exactly this text.
const std::string kArgs = R"({"a":1,"b":[true,null,"x"]})";

// Depth counts from the outer object. With the two envelope objects, 125 argument levels make 127
// and pass, while 126 make 128 and fail. A skipped value is counted too: 1 + 127 = 128. Escaped
// keys and names match after unescaping, and a repeated key inside the arguments keeps its last
// value.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedCommands,
    testing::Values(
        AcceptedCase{"ObjectForm",
                     R"({"command":{"callback_name":"record","callback_args":)" + kArgs + "}}",
                     false, kArgs},
        AcceptedCase{"BinaryMessage",
                     R"({"command":{"callback_name":"record","callback_args":)" + kArgs + "}}",
                     true, kArgs},
        AcceptedCase{"KeysInAnotherOrder",
                     R"({"command":{"callback_args":)" + kArgs + R"(,"callback_name":"record"}})",
                     false, kArgs},
        AcceptedCase{"FurtherKeysAreSkipped",
                     R"({"x":[1,{"y":null}],"command":{"z":{"w":[]},"callback_name":"record",)"
                     R"("callback_args":)" +
                         kArgs + R"(,"v":-1.5},"q":"s"})",
                     false, kArgs},
        AcceptedCase{"ArrayForms", R"([["record",)" + kArgs + "]]", false, kArgs},
        AcceptedCase{"InnerArrayForm", R"({"command":["record",)" + kArgs + "]}", false, kArgs},
        AcceptedCase{"EscapedKeys",
                     R"({"comm\u0061nd":{"callback_name":"rec\u006frd","callback_args":1}})", false,
                     "1"},
        AcceptedCase{"NullArguments",
                     R"({"command":{"callback_name":"record","callback_args":null}})", false,
                     "null"},
        AcceptedCase{"RepeatedArgumentKeyKeepsTheLast",
                     R"({"command":{"callback_name":"record","callback_args":{"a":1,"a":2}}})",
                     false, R"({"a":2})"},
        AcceptedCase{"WhiteSpaceAround", " \t\r\n[[\"record\",5]] \t\r\n", false, "5"},
        AcceptedCase{"ArgumentsNested125Levels",
                     R"({"command":{"callback_name":"record","callback_args":)" + nested(125) +
                         "}}",
                     false, nested(125)}),
    [](const auto& info) { return info.param.name; });

struct RefusedCase {
  std::string name;
  std::string message;
  bool binary;
  // Only a prefix is compared, so a position appended by the reader may follow; a trailing line
  // feed fixes where the line ends.
  std::string logged; // the line's text after "ERROR:kiv_backend: "
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedCommands : public Commands, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCommands, AreLoggedDroppedAndLeaveTheConnectionWorking) {
  LogCapture log;
  ASSERT_TRUE(send(GetParam().message, GetParam().binary));
  probe(); // the callback ran once, for the probe only
  const auto lines = log.lines_with("ERROR:kiv_backend: ");
  ASSERT_EQ(lines.size(), 1u);
  // Exactly one line means the refusal was logged once and the probe logged nothing.
  EXPECT_TRUE(lines[0].starts_with("ERROR:kiv_backend: " + GetParam().logged)) << lines[0];
}

const std::string kParse = "failed to parse command message: ";

// Case matters and no blank is trimmed: "Record" and "record " find no callback, and each name is
// logged as it was sent.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCommands,
    testing::Values(
        RefusedCase{"EmptyOuterArray", "[]", false,
                    kParse + "invalid length 0, expected tuple of 1 elements at line 1 column 2"},
        RefusedCase{"EmptyInnerArray", R"({"command":[]})", false,
                    kParse + "invalid length 0, expected tuple of 2 elements"},
        RefusedCase{"InnerArrayOfOne", R"({"command":["record"]})", false,
                    kParse + "invalid length 1, expected tuple of 2 elements"},
        RefusedCase{"InnerArrayOfThree", R"({"command":["record",{},3]})", false,
                    kParse + "trailing characters"},
        RefusedCase{"OuterArrayOfTwo", R"([["record",{}],1])", false,
                    kParse + "trailing characters"},
        RefusedCase{"RepeatedCommand", R"({"command":["record",1],"command":["record",1]})", false,
                    kParse + "duplicate field `command`"},
        RefusedCase{"RepeatedNameRefusedBeforeItsValue",
                    R"({"command":{"callback_name":"record","callback_name":!!})", false,
                    kParse + "duplicate field `callback_name`"},
        RefusedCase{"RepeatedArguments",
                    R"({"command":{"callback_args":1,"callback_args":1,"callback_name":"record"}})",
                    false, kParse + "duplicate field `callback_args`"},
        RefusedCase{"MissingArguments", R"({"command":{"callback_name":"record"}})", false,
                    kParse + "missing field `callback_args`"},
        RefusedCase{"MissingBothInnerFields", R"({"command":{}})", false,
                    kParse + "missing field `callback_name`"},
        RefusedCase{"MissingCommand", "{}", false, kParse + "missing field `command`"},
        RefusedCase{"NameNotAString", R"({"command":{"callback_name":5,"callback_args":1}})", false,
                    kParse + "invalid type: integer `5`, expected a string"},
        RefusedCase{"ANumber", "5", false,
                    kParse + "invalid type: integer `5`, expected struct CommandMessage"},
        RefusedCase{"Null", "null", false,
                    kParse + "invalid type: unit value, expected struct CommandMessage"},
        RefusedCase{"InnerAString", R"({"command":"x"})", false,
                    kParse + "invalid type: string \"x\", expected struct CommandInner"},
        RefusedCase{"TrailingCharacter", R"([["record",1]]x)", false,
                    kParse + "trailing characters"},
        RefusedCase{"SecondValue", R"([["record",1]] [])", false, kParse + "trailing characters"},
        RefusedCase{"EmptyMessage", "", false, kParse + "EOF while parsing a value"},
        RefusedCase{"WhiteSpaceOnly", " \n", false, kParse + "EOF while parsing a value"},
        RefusedCase{"RefusedAlsoInBinary", "[]", true,
                    kParse + "invalid length 0, expected tuple of 1 elements"},
        RefusedCase{"ArgumentsNested126Levels",
                    R"({"command":{"callback_name":"record","callback_args":)" + nested(126) + "}}",
                    false, kParse + "recursion limit exceeded"},
        RefusedCase{"SkippedValueTooDeep", R"({"x":)" + nested(127) + "}", false,
                    kParse + "recursion limit exceeded"},
        RefusedCase{"NameInAnotherCase", R"([["Record",1]])", false, "no callback named Record\n"},
        RefusedCase{"NameWithATrailingBlank", R"([["record ",1]])", false,
                    "no callback named record \n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Commands, AFailingCallbackIsLoggedItsChangeAnnouncedAndTheConnectionWorks) {
  LogCapture log;
  ASSERT_TRUE(send(R"([["fail",null]])"));
  // The change is pushed because finish_modify ran; the failure itself shows only as one log line.
  expected_.text = "changed by a failing callback";
  EXPECT_EQ(client_->read_payload(), push_of(expected_));
  EXPECT_EQ(log.lines_with("ERROR:kiv_backend: callback failed\n").size(), 1u);
  probe();
}

TEST_F(Commands, AThrowingCallbackIsLoggedAndLeavesTheStoreUsableForEveryone) {
  LogCapture log;
  ASSERT_TRUE(send(R"([["throw",null]])"));
  // The log line is written on the server's thread, so the test waits for it. No push follows,
  // because the undone change leaves the record as it was.
  ASSERT_TRUE(log.wait_for("callback failed: "));
  EXPECT_EQ(log.lines_with("ERROR:kiv_backend: callback failed: the callback broke down\n").size(),
            1u);
  // The throw must not poison the mutex, since every later step below needs the lock.
  EXPECT_FALSE(server_.store()->is_poisoned());
  {
    // What the callback changed before it threw is undone, not left unannounced.
    auto locked = server_.store()->lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ((*locked)->value.text, expected_.text);
  }
  // The same connection's next command is carried out.
  probe();
  // Another thread's modification goes through, and is announced.
  modify([](TestRecord& r) { r.number = 100.0; });
  expected_.number = 100.0;
  // modify ran on the test's thread rather than the event loop's, and its change still reaches the
  // client.
  EXPECT_EQ(client_->read_payload(), push_of(expected_));
  // A new connection is served, with the record as it stands.
  auto later = connect();
  EXPECT_EQ(later->read_payload(), push_of(expected_));
  EXPECT_TRUE(log.lines_with("poison").empty());
}

TEST_F(Commands, EachConnectionIsNamedByItsOwnId) {
  const ConnectionId first = the_connection();
  auto other = connect();
  // Reads the new connection's own starting push before sending.
  ASSERT_TRUE(other->read());
  ASSERT_TRUE(other->send_text(R"([["record",0]])"));
  // Both connections receive the change; its record names the sender.
  const auto pushed = other->read_payload();
  // Both connections read the same bytes for the one change.
  EXPECT_EQ(client_->read_payload(), pushed);
  auto locked = server_.store()->lock();
  ASSERT_TRUE(locked);
  ASSERT_EQ((*locked)->value.list.size(), 1u);
  const ConnectionId sender = (*locked)->value.list[0];
  // The record's list holds the sender's id, which differs from the first client's id and is a
  // listener key of its own.
  EXPECT_NE(sender, first);
  EXPECT_TRUE((*locked)->listeners.contains(sender));
}

TEST_F(Commands, APoisonedStoreCallsNothingRefusesNewConnectionsAndKeepsTheConnection) {
  LogCapture log;
  try {
    // The lock is released while the exception leaves its scope, which is what marks the mutex
    // poisoned here.
    auto locked = server_.store()->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(send(R"([["record",1]])"));
  ASSERT_TRUE(log.wait_for("poison error"));
  // The poison error appears once, through the WebSocket layer's log, in its debug form with
  // CustomError's text.
  const auto poisoned = log.lines_with("ERROR:platform::ws: ");
  ASSERT_EQ(poisoned.size(), 1u);
  EXPECT_NE(poisoned[0].find("Custom(CustomError { desc: \"poison error\" }), details: \"poison "
                             "error\""),
            std::string::npos)
      << poisoned[0];

  // The connection is still read: the next messages are handled, and refused
  // before the lock is ever tried.
  ASSERT_TRUE(send(R"([["nobody",1]])"));
  ASSERT_TRUE(send("[]"));
  EXPECT_TRUE(log.wait_for(kParse));
  EXPECT_EQ(log.lines_with("ERROR:kiv_backend: no callback named nobody\n").size(), 1u);
  // Neither an unknown name nor an unreadable message tries the lock, so the count of poison lines
  // stays at one.
  EXPECT_EQ(log.lines_with("poison error").size(), 1u);

  // A new connection cannot be registered, so it is not served.
  WsClient refused(port());
  EXPECT_FALSE(refused.handshake());
  EXPECT_TRUE(log.wait_for("Custom(Error(KIVError(\"poison error\")"));
}

} // namespace
