#pragma once

// A small declarative view framework: views are immutable values that describe a tree; layout() turns a tree
// into frames and render() draws it. Copies of a view share their tree.
//
//   ZStack(Alignment::bottomTrailing, {content, bar}).clipped().containerBackground(Color::gray.opacity(0.1))

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/intents/AppIntent.hpp"
#include "platform/ui/BitmapImage.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Style.hpp"

namespace platform::ui {

namespace detail {
struct Node;
}

// The framework's spacing between the children of a stack when none is given.
inline constexpr double kDefaultSpacing = 8;

class View {
 public:
  // No view: it takes no space, draws nothing, and stacks leave it out.
  View();
  // A colour fills the space it is offered.
  View(Color color);  // NOLINT(google-explicit-constructor): a colour is a view, as in SwiftUI

  bool isEmpty() const;

  // Scales the view to fit the space offered while keeping its ideal aspect ratio; centred.
  View scaledToFit() const;

  // Environment values for the view and everything in it.
  View font(Font font) const;
  View foregroundColor(Color color) const;
  View multilineTextAlignment(TextAlignment alignment) const;
  // Plain is the only style the framework draws: a button shows its label as it is.
  View buttonStyle(PlainButtonStyle style) const;

  View padding(Edge::Set edges, double length) const;
  View padding(double length) const { return padding(Edge::Set::all, length); }

  // A material behind the view, filling its bounds (the widget has no safe area for it to extend into).
  View background(Material material, Edge::Set ignoresSafeAreaEdges = Edge::Set::all) const;

  // Clips the view to a shape filling its bounds.
  View clipShape(Shape shape, bool antialiased = true) const;
  // Clips the view to its bounds.
  View clipped(bool antialiased = false) const;

  // The widget's background: `content` fills the whole widget behind the view, which is centred in it.
  View containerBackground(View content,
                           ContainerBackgroundPlacement placement = ContainerBackgroundPlacement::widget,
                           Alignment alignment = Alignment::center) const;

  const std::shared_ptr<const detail::Node>& node() const { return node_; }

 protected:
  explicit View(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}

 private:
  std::shared_ptr<const detail::Node> node_;
};

// An image: an asset from a bundle, a decoded bitmap or a system symbol. Without resizable() it keeps its own
// size.
class Image : public View {
 public:
  // The asset `name` of the bundle (Assets/<name>.png, .jpg or .jpeg among its resources); no bundle means
  // the main bundle. A missing asset shows nothing and takes no space.
  explicit Image(std::string name, std::optional<platform::Bundle> bundle = std::nullopt);
  explicit Image(BitmapImage bitmap);
  // A system symbol: "exclamationmark.triangle.fill", "hand.thumbsup.fill", "hand.thumbsdown.fill"; sized by
  // the font and tinted by the foreground colour. An unknown name shows nothing and takes no space.
  static Image systemName(std::string name);

  // An image that takes the size it is offered, its middle stretched and the insets kept at their own size.
  Image resizable(EdgeInsets capInsets = {}, ResizingMode resizingMode = ResizingMode::stretch) const;

 private:
  explicit Image(std::shared_ptr<const detail::Node> node) : View(std::move(node)) {}
};

// Text shown verbatim, wrapped at word boundaries to the width offered.
class Text : public View {
 public:
  explicit Text(std::string verbatim);
};

// Children on top of each other, the first beneath; as large as the largest child.
class ZStack : public View {
 public:
  explicit ZStack(std::vector<View> children) : ZStack(Alignment::center, std::move(children)) {}
  ZStack(Alignment alignment, std::vector<View> children);
};

// Children side by side, leading to trailing.
class HStack : public View {
 public:
  explicit HStack(std::vector<View> children)
      : HStack(VerticalAlignment::center, std::nullopt, std::move(children)) {}
  HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
};

// Children one below the other.
class VStack : public View {
 public:
  explicit VStack(std::vector<View> children)
      : VStack(HorizontalAlignment::center, std::nullopt, std::move(children)) {}
  VStack(HorizontalAlignment alignment, std::vector<View> children)
      : VStack(alignment, std::nullopt, std::move(children)) {}
  VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children);
};

// Children with no layout of their own: inside a stack they are the stack's children; elsewhere they are
// centred on top of each other.
class Group : public View {
 public:
  explicit Group(std::vector<View> children);
};

// A button that runs an app intent when pressed; `label` is what it shows.
class Button : public View {
 public:
  Button(std::shared_ptr<intents::AppIntent> intent, View label);
};

}  // namespace platform::ui
