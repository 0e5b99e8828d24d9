#pragma once

// The parameter object of the backend's "increment_image_feedback_count". Internal to
// SubmitFeedbackIntent.cpp; only its test includes it besides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

struct FeedbackRpcParams {
  std::int64_t p_image_id;
  std::string p_feedback_type;

  // The members' keys, in the order they are written.
  enum class CodingKeys { p_image_id, p_feedback_type };

  // A JSON object with exactly "p_image_id" (a number) and "p_feedback_type" (a string).
  nlohmann::json encode() const;
};

// A key's text: its name.
std::string_view stringValue(FeedbackRpcParams::CodingKeys key);
// The key whose name equals `text` exactly; none for any other text.
std::optional<FeedbackRpcParams::CodingKeys> feedbackRpcParamsKey(std::string_view text);

// The record's default text form, as logged:
//   FeedbackRpcParams(p_image_id: 42, p_feedback_type: "like")
// The text is quoted with the escapes of a text literal (\" \\ \n \r \t \0, \u{…} for other control
// characters).
std::string describe(const FeedbackRpcParams& params);

}  // namespace lumora
