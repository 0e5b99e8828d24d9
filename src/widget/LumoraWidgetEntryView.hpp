#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/View.hpp"
#include "widget/LumoraEntry.hpp"

namespace lumora {

// The widget's view of one entry, the same in every size: the entry's image (the preview asset, the decoded
// bytes), or a warning with the entry's error text, or the asset "WidgetPreviewImage"; over a backend image a
// capsule bar with a like and a dislike button in the bottom-trailing corner.
//
// Stateless: every evaluation of body() decodes the bytes again and makes the buttons' intents anew.
class LumoraWidgetEntryView {
 public:
  explicit LumoraWidgetEntryView(LumoraEntry entry) : entry_(std::move(entry)) {}

  const LumoraEntry& entry() const { return entry_; }

  // Writes a debug dump of the entry (when the debug level is enabled) and builds the view tree.
  platform::ui::View body() const;

 private:
  platform::ui::View mainContent() const;
  static platform::ui::View errorView(const std::string& message);
  bool showsFeedbackBar() const;
  static platform::ui::View feedbackBar(std::int64_t imageId);
  static std::vector<platform::ui::View> feedbackButtons(std::int64_t imageId);

  LumoraEntry entry_;
};

}  // namespace lumora
