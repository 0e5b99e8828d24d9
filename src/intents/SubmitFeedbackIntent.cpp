#include "intents/SubmitFeedbackIntent.hpp"

#include <exception>

#include "data/SupabaseClient.hpp"
#include "intents/FeedbackRpcParams.hpp"
#include "platform/backend/Client.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/NoDestructor.hpp"
#include "platform/log/BundleLogger.hpp"
#include "platform/log/Logger.hpp"

namespace lumora {
namespace {

using platform::intents::ControlStyle;
using platform::intents::IntentParameter;
using platform::intents::IntentResult;

// Made at the first run and kept until the process ends (never destroyed, so that a run still going while the
// process exits can log).
const platform::log::Logger& logger() {
  static const platform::NoDestructor<platform::log::Logger> instance(
      platform::log::bundleLogger("LumoraWidgetExtension", "SubmitFeedbackIntent"));
  return *instance;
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
  static const platform::NoDestructor<platform::LocalizedStringResource> instance("Submit Image Feedback");
  return *instance;
}

platform::tasks::Task<IntentResult> SubmitFeedbackIntent::perform() {
  if (!platform::tasks::MainActor::shared().isCurrent()) {
    // Awaited from elsewhere: the whole run moves to the main actor.
    auto run = perform();
    co_return co_await platform::tasks::onMainActor(std::move(run));
  }

  LOG_INFO(logger(), "Performing for imageId: %ld, type: %s", imageId->wrappedValue(),
           feedbackType->wrappedValue());
  // The first use in the process creates the data service here, between the two log lines.
  const platform::backend::Client& client = *SupabaseClient::shared().client;
  const FeedbackRpcParams params{imageId->wrappedValue(), feedbackType->wrappedValue()};
  LOG_DEBUG(logger(), "Calling RPC increment_image_feedback_count with params: %s", describe(params));

  std::exception_ptr error;
  try {
    const platform::backend::Request request = client.rpc("increment_image_feedback_count", params);
    // The answer's body is not used: any accepted status is a success. The HTTP session does the waiting,
    // so the main actor runs other work meanwhile; the run resumes on it.
    auto pending = request.execute();  // named: see the GCC 12 note in docs/ARCHITECTURE.md
    (void)co_await std::move(pending);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    LOG_ERROR(logger(), "RPC call failed for imageId: %ld, type: %s. Error: %s", params.p_image_id,
              params.p_feedback_type, platform::localizedDescription(error));
    std::rethrow_exception(error);  // the same error, unchanged
  }
  LOG_INFO(logger(), "RPC increment_image_feedback_count successful for imageId: %ld, type: %s",
           params.p_image_id, params.p_feedback_type);
  co_return IntentResult::result();
}

}  // namespace lumora
