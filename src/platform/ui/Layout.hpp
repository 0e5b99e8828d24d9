#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/intents/AppIntent.hpp"
#include "platform/ui/BitmapImage.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Style.hpp"
#include "platform/ui/View.hpp"

namespace platform::ui {

// Values a view passes down to everything in it.
struct Environment {
  Font font = Font::body;
  std::optional<Color> foregroundColor;  // none: the label colour
  TextAlignment multilineTextAlignment = TextAlignment::leading;
};

// One view of a laid-out tree with its frame in points, in the coordinates of the whole tree.
//
// Types: "ZStack", "HStack", "VStack", "Group", "Image", "Text", "Color", "Padding", "Background", "Clip",
// "Button", "ContainerBackground", "Empty". Names: an image's asset or symbol name ("bitmap" for a decoded
// bitmap), a text's string, a clip's shape ("Rectangle", "Capsule"), a background's material ("thin"); empty
// otherwise. Modifiers that only set environment values or fit an aspect ratio have no node of their own.
struct LayoutNode {
  std::string type;
  std::string name;
  Rect frame;
  std::vector<LayoutNode> children;
  std::shared_ptr<intents::AppIntent> intent;  // a button's

  // What drawing needs: the view, the environment it was laid out in, an image's resolved bitmap.
  std::shared_ptr<const detail::Node> node;
  Environment environment;
  std::optional<BitmapImage> bitmap;

  // The first node, depth first, of the type (and the name, when one is given); nullptr when there is none.
  const LayoutNode* find(std::string_view type, std::optional<std::string_view> name = std::nullopt) const;
};

// Lays a view out in a space of `size` points: the space less `contentMargins` is proposed to the view, the
// view chooses its size and is centred in what the margins leave. Each parent proposes a size to its children
// and places them at the sizes they choose. A container background fills the whole space, margins included.
LayoutNode layout(const View& view, Size size, EdgeInsets contentMargins = {});

}  // namespace platform::ui
