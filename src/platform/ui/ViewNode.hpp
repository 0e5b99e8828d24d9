/*
 * The node kinds a view tree is made of, each one alternative of Node's variant. Nodes that
 * contain other content hold it as View values, so subtrees are shared through the views' shared
 * pointers rather than copied. The View modifiers build one node for each call.
 */
#pragma once

// The nodes of a view tree (internal to the framework).

#include <variant>

#include "platform/ui/View.hpp"

namespace platform::ui::detail {

struct EmptyNode {};
struct ColorNode {
  Color color;
};

struct AssetSource {
  std::string name;
  std::optional<platform::Bundle> bundle;
};
struct SymbolSource {
  std::string name;
};
struct ImageNode {
  // Where the image comes from: a bundle asset, a bitmap or a named symbol.
  std::variant<AssetSource, BitmapImage, SymbolSource> source;
  bool resizable = false;
  EdgeInsets capInsets;
  ResizingMode resizingMode = ResizingMode::stretch;
};

struct TextNode {
  std::string text;
};

enum class StackAxis { depth, horizontal, vertical };
struct StackNode {
  StackAxis axis;
  Alignment alignment;
  // Unset when no spacing was given; depth stacks always leave it unset.
  std::optional<double> spacing;
  std::vector<View> children;
};
struct GroupNode {
  std::vector<View> children;
};

struct AspectFitNode {
  View child;
};
struct EnvironmentNode {
  // The View modifiers set exactly one of these three fields in each node.
  std::optional<Font> font;
  std::optional<Color> foregroundColor;
  std::optional<TextAlignment> multilineTextAlignment;
  View child;
};
struct PaddingNode {
  EdgeInsets insets;
  View child;
};
struct BackgroundNode {
  Material material;
  Edge::Set ignoresSafeAreaEdges;
  View child;
};
struct ClipNode {
  Shape shape;
  bool antialiased;
  View child;
};
struct ButtonNode {
  std::shared_ptr<intents::AppIntent> intent;
  View label;
};
struct ContainerBackgroundNode {
  View content;
  ContainerBackgroundPlacement placement;
  Alignment alignment;
  View child;
};

// Only View.cpp's builders make Nodes.
struct Node {
  std::variant<EmptyNode, ColorNode, ImageNode, TextNode, StackNode, GroupNode, AspectFitNode,
               EnvironmentNode, PaddingNode, BackgroundNode, ClipNode, ButtonNode, ContainerBackgroundNode>
      value;
};

}  // namespace platform::ui::detail
