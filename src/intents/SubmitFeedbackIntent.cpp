#include "intents/SubmitFeedbackIntent.hpp"

#include <exception>

#include "intents/FeedbackRpcParams.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/log/Logger.hpp"

namespace lumora {
namespace {

using platform::intents::ControlStyle;
using platform::intents::IntentParameter;
using platform::intents::IntentResult;

// Made at the first run and kept until the process ends (never destroyed, so that a run still going while the
// process exits can log).
const platform::log::Logger& logger() {
  static const auto* const instance = [] {
    std::string subsystem = "LumoraWidgetExtension";
    try {
      subsystem = platform::Bundle::main().bundleIdentifier().value_or(subsystem);
    } catch (const platform::Error&) {
      // No bundle at all: as for a bundle without an identifier.
    }
    return new platform::log::Logger(std::move(subsystem), "SubmitFeedbackIntent");
  }();
  return *instance;
}

std::string errorDescription(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();  // platform::Error keeps its localized description there
  } catch (...) {
    return "An unknown error occurred.";
  }
}

void appendHex(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  out += "\\u{" + digits + "}";
}

// `text` as a text literal: in double quotes, with quote, backslash and control characters escaped.
std::string textLiteral(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          appendHex(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // A C1 control character (U+0080...U+009F) in UTF-8.
          appendHex(out, static_cast<unsigned char>(text[++i]));
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out + "\"";
}

}  // namespace

platform::json::Value FeedbackRpcParams::encode() const {
  using platform::json::stringValue;
  platform::json::Value container = platform::json::Value::object();
  container[std::string(stringValue(CodingKeys::p_image_id))] = p_image_id;
  container[std::string(stringValue(CodingKeys::p_feedback_type))] = p_feedback_type;
  return container;
}

std::string describe(const FeedbackRpcParams& params) {
  return "FeedbackRpcParams(p_image_id: " + std::to_string(params.p_image_id) +
         ", p_feedback_type: " + textLiteral(params.p_feedback_type) + ")";
}

SubmitFeedbackIntent::SubmitFeedbackIntent() : SubmitFeedbackIntent(0, "") {}

SubmitFeedbackIntent::SubmitFeedbackIntent(std::int64_t imageIdValue, std::string feedbackTypeValue)
    : imageId(IntentParameter<std::int64_t>::make("Image ID", ControlStyle::stepper)),
      feedbackType(IntentParameter<std::string>::make("Feedback Type")) {
  imageId->setWrappedValue(imageIdValue);
  feedbackType->setWrappedValue(std::move(feedbackTypeValue));
}

const platform::LocalizedStringResource& SubmitFeedbackIntent::title() {
  static const auto* const instance = new platform::LocalizedStringResource("Submit Image Feedback");
  return *instance;
}

platform::tasks::Task<IntentResult> SubmitFeedbackIntent::perform() {
  LOG_INFO(logger(), "Performing for imageId: %ld, type: %s", imageId->wrappedValue(),
           feedbackType->wrappedValue());
  const FeedbackRpcParams params{imageId->wrappedValue(), feedbackType->wrappedValue()};
  LOG_DEBUG(logger(), "Calling RPC increment_image_feedback_count with params: %s", describe(params));
  std::exception_ptr error;
  try {
    // The backend client is not part of this build yet, so no call can be made: the run fails.
    throw platform::Error("lumora.feedback", 1, "The backend client is not available.");
  } catch (...) {
    error = std::current_exception();
  }
  LOG_ERROR(logger(), "RPC call failed for imageId: %ld, type: %s. Error: %s", params.p_image_id,
            params.p_feedback_type, errorDescription(error));
  std::rethrow_exception(error);
  co_return IntentResult::result();
}

}  // namespace lumora
