#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/LocalizedString.hpp"
#include "platform/intents/AppIntent.hpp"
#include "platform/intents/IntentParameter.hpp"
#include "platform/tasks/Tasks.hpp"

namespace lumora {

// Reports "like" or "dislike" for one backend image. The widget's feedback buttons carry one each; the system
// runs perform() on the main actor when a button is pressed.
//
// The two parameters are held by reference: copies of an intent share them.
class SubmitFeedbackIntent : public platform::intents::AppIntent {
 public:
  // The intent the system makes on its own: image id 0 and an empty feedback type.
  SubmitFeedbackIntent();
  SubmitFeedbackIntent(std::int64_t imageId, std::string feedbackType);

  // "Submit Image Feedback", made once per process.
  static const platform::LocalizedStringResource& title();
  std::string intentTitle() const override { return title().localized(); }

  // Calls the backend's "increment_image_feedback_count" once with the two values through the data service's
  // backend client. Returns the empty result on an accepted answer, whatever its body; otherwise logs the error
  // and raises it unchanged. Runs on the main actor (moving there when awaited from elsewhere) and does not
  // hold it while the answer is awaited.
  platform::tasks::Task<platform::intents::IntentResult> perform() override;

  std::shared_ptr<platform::intents::IntentParameter<std::int64_t>> imageId;
  std::shared_ptr<platform::intents::IntentParameter<std::string>> feedbackType;
};

static_assert(platform::intents::AppIntentType<SubmitFeedbackIntent>);

}  // namespace lumora
