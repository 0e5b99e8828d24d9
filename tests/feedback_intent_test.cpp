#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "intents/FeedbackRpcParams.hpp"
#include "intents/SubmitFeedbackIntent.hpp"

namespace {

using lumora::FeedbackRpcParams;
using lumora::SubmitFeedbackIntent;
using platform::intents::ControlStyle;

TEST(SubmitFeedbackIntent, InitialisersSetBothParameters) {
  const SubmitFeedbackIntent empty;
  EXPECT_EQ(empty.imageId->wrappedValue(), 0);
  EXPECT_EQ(empty.feedbackType->wrappedValue(), "");

  const SubmitFeedbackIntent like(-9'000'000'000, "like");
  EXPECT_EQ(like.imageId->wrappedValue(), -9'000'000'000);
  EXPECT_EQ(like.feedbackType->wrappedValue(), "like");
  EXPECT_NE(like.imageId, empty.imageId);  // each intent makes its own parameters
}

TEST(SubmitFeedbackIntent, CopiesShareTheirParameters) {
  SubmitFeedbackIntent intent(42, "like");
  const SubmitFeedbackIntent copy = intent;
  copy.imageId->setWrappedValue(7);
  copy.feedbackType->setWrappedValue("dislike");
  EXPECT_EQ(intent.imageId->wrappedValue(), 7);
  EXPECT_EQ(intent.feedbackType->wrappedValue(), "dislike");
}

TEST(SubmitFeedbackIntent, TitlesAndControlStyle) {
  const SubmitFeedbackIntent intent;
  EXPECT_EQ(SubmitFeedbackIntent::title().key(), "Submit Image Feedback");
  EXPECT_EQ(&SubmitFeedbackIntent::title(), &SubmitFeedbackIntent::title());
  EXPECT_EQ(intent.intentTitle(), "Submit Image Feedback");
  EXPECT_EQ(intent.imageId->title().key(), "Image ID");
  EXPECT_EQ(intent.imageId->controlStyle(), ControlStyle::stepper);
  EXPECT_EQ(intent.feedbackType->title().key(), "Feedback Type");
}

TEST(FeedbackRpcParams, EncodesExactlyTheTwoMembers) {
  for (const std::int64_t id : {std::int64_t{42}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(id);
    const auto json = FeedbackRpcParams{id, "dislike"}.encode();
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 2u);
    ASSERT_TRUE(json.at("p_image_id").is_number_integer());
    EXPECT_EQ(json.at("p_image_id").get<std::int64_t>(), id);
    EXPECT_EQ(json.at("p_feedback_type"), "dislike");
  }
  EXPECT_EQ(FeedbackRpcParams({0, ""}).encode().dump(), R"({"p_feedback_type":"","p_image_id":0})");
}

TEST(FeedbackRpcParams, CodingKeysAreTheMemberNames) {
  using Key = FeedbackRpcParams::CodingKeys;
  namespace json = platform::json;
  EXPECT_EQ(json::stringValue(Key::p_image_id), "p_image_id");
  EXPECT_EQ(json::stringValue(Key::p_feedback_type), "p_feedback_type");
  EXPECT_EQ(json::codingKey<Key>("p_image_id"), Key::p_image_id);
  EXPECT_EQ(json::codingKey<Key>("p_feedback_type"), Key::p_feedback_type);
  for (const char* other : {"", "P_IMAGE_ID", "p_image_id ", "image_id", "0"})
    EXPECT_FALSE(json::codingKey<Key>(other)) << other;
  for (int i : {0, 1}) EXPECT_FALSE(json::codingKey<Key>(i)) << i;
  EXPECT_FALSE(json::intValue(Key::p_image_id));
}

TEST(FeedbackRpcParams, TextFormQuotesTheTypeAsATextLiteral) {
  const struct {
    std::int64_t id;
    std::string type;
    const char* expected;
  } cases[] = {
      {42, "like", R"(FeedbackRpcParams(p_image_id: 42, p_feedback_type: "like"))"},
      {-3, "", R"(FeedbackRpcParams(p_image_id: -3, p_feedback_type: ""))"},
      {1, "say \"hi\"\\\nbye", R"(FeedbackRpcParams(p_image_id: 1, p_feedback_type: "say \"hi\"\\\nbye"))"},
      {1, std::string("\t\r\0|", 4), R"(FeedbackRpcParams(p_image_id: 1, p_feedback_type: "\t\r\0|"))"},
      {1, "\x1b[0m\x7f", R"(FeedbackRpcParams(p_image_id: 1, p_feedback_type: "\u{1B}[0m\u{7F}"))"},
      {1, "caf\xc3\xa9 \xc2\x85 it's",
       "FeedbackRpcParams(p_image_id: 1, p_feedback_type: \"caf\xc3\xa9 \\u{85} it's\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(lumora::describe(FeedbackRpcParams{c.id, c.type}), c.expected);
}

}  // namespace
