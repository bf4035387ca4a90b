/*
 * Checks serialize_store_message against exact texts. Each message wraps the record in a
 * set_server_store command. Keys come out sorted even though the writer emits them as text,
 * number, list. The output is compact, NaN becomes null, -0.0 keeps its sign and control bytes are
 * escaped. A record nested past the read-back limit is refused.
 */
#include "kiv_backend/store_message.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "test_record.hpp"

namespace {

using kiv_test::DeepRecord;
using kiv_test::TestRecord;

// Wraps a record's JSON as the only callback argument of a set_server_store command, the form
// every expected message takes.
std::string push(std::string record_json) {
  return R"({"command":{"callback_name":"set_server_store","callback_args":[)" + record_json +
         "]}}";
}

struct MessageCase {
  std::string name;
  TestRecord record;
  std::string message;
  friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class StoreMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(StoreMessages, CarryTheRecordWithSortedKeysCompactly) {
  const auto message = kiv_backend::serialize_store_message(GetParam().record);
  // On failure this prints the error's display text, so a refused case shows why.
  ASSERT_TRUE(message) << message.error().display();
  EXPECT_EQ(*message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreMessages,
    testing::Values(
        MessageCase{"Plain",
                    {1.5, "abc", {1, 2, 3}},
                    push(R"({"list":[1,2,3],"number":1.5,"text":"abc"})")},
        MessageCase{"IntegralFloatAndEmptyList",
                    {12.0, "", {}},
                    push(R"({"list":[],"number":12.0,"text":""})")},
        MessageCase{"NaNIsNull",
                    {std::numeric_limits<double>::quiet_NaN(), "x", {}},
                    push(R"({"list":[],"number":null,"text":"x"})")},
        MessageCase{
            "NegativeZero", {-0.0, "x", {}}, push(R"({"list":[],"number":-0.0,"text":"x"})")},
        MessageCase{
            "EscapedText",
            {0.25, "a\"b\\c\nd/e\x01", {18446744073709551615u}},
            push(R"({"list":[18446744073709551615],"number":0.25,"text":"a\"b\\c\nd/e\u0001"})")}),
    [](const auto& info) { return info.param.name; });

TEST(StoreMessage, ARecordThatCannotBeReadBackIsAnEncodingError) {
  // The outer array counts as one level: 126 inside it is the most that reads back.
  EXPECT_TRUE(kiv_backend::serialize_store_message(DeepRecord{126}));
  // Adding one more level gives an EncodeLibError, whose description is the library's
  // recursion-limit text.
  const auto refused = kiv_backend::serialize_store_message(DeepRecord{127});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), kiv_backend::ErrorKind::EncodeLibError);
  EXPECT_EQ(refused.error().description(), "recursion limit exceeded");
}

} // namespace
