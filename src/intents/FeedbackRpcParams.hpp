#pragma once

// The parameter object of the backend's "increment_image_feedback_count". Internal to
// SubmitFeedbackIntent.cpp; only its test includes it besides.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/JSON.hpp"

namespace lumora {

struct FeedbackRpcParams {
  std::int64_t p_image_id;
  std::string p_feedback_type;

  // The members' keys, in the order they are written. Each key's text is its name; keys have no integer form.
  enum class CodingKeys { p_image_id, p_feedback_type };

  // A JSON object with exactly "p_image_id" (a number) and "p_feedback_type" (a string).
  platform::json::Value encode() const;
};

// The record's default text form, as logged:
//   FeedbackRpcParams(p_image_id: 42, p_feedback_type: "like")
// The text is quoted with the escapes of a text literal (\" \\ \n \r \t \0, \u{…} for other control
// characters).
std::string describe(const FeedbackRpcParams& params);

}  // namespace lumora

template <>
struct platform::json::CodingKeyNames<lumora::FeedbackRpcParams::CodingKeys> {
  static constexpr std::array<std::string_view, 2> names = {"p_image_id", "p_feedback_type"};
};
