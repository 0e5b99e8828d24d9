/*
 * Builds the immutable view tree. Each constructor wraps its value in a new const Node held by
 * shared_ptr. Each modifier wraps the current view as the child of a new node rather than changing
 * it, so the original view stays usable and copies share subtrees. All default views share one
 * static empty node. Image::resizable copies its ImageNode with new settings instead of adding a
 * wrapper.
 */
#include "platform/ui/View.hpp"

#include "platform/ui/ViewNode.hpp"

namespace platform::ui {
namespace {

// Nodes are const once made, which is what lets any number of views share one node.
template <class T>
std::shared_ptr<const detail::Node> make(T value) {
  return std::make_shared<const detail::Node>(detail::Node{std::move(value)});
}

// One node serves every default-constructed view; isEmpty() checks the node's variant, not which
// node it is.
const std::shared_ptr<const detail::Node>& emptyNode() {
  static const auto node = make(detail::EmptyNode{});
  return node;
}

// The source is set after default construction, so the other ImageNode fields keep their defaults:
// not resizable, no cap insets, stretch.
detail::ImageNode imageNode(decltype(detail::ImageNode::source) source) {
  detail::ImageNode node;
  node.source = std::move(source);
  return node;
}

}  // namespace

View::View() : node_(emptyNode()) {}
View::View(Color color) : node_(make(detail::ColorNode{color})) {}

bool View::isEmpty() const {
  return std::holds_alternative<detail::EmptyNode>(node_->value);
}

View View::scaledToFit() const {
  return View(make(detail::AspectFitNode{*this}));
}

// Each environment modifier sets just one field and leaves the rest unset.
// font(f).foregroundColor(c) therefore makes two nested nodes, with the colour set on the outer
// one.
View View::font(Font value) const {
  return View(make(detail::EnvironmentNode{value, {}, {}, *this}));
}

View View::foregroundColor(Color value) const {
  return View(make(detail::EnvironmentNode{{}, value, {}, *this}));
}

View View::multilineTextAlignment(TextAlignment value) const {
  return View(make(detail::EnvironmentNode{{}, {}, value, *this}));
}

// Adds no node: the returned view shares this view's tree.
View View::buttonStyle(PlainButtonStyle) const {
  return *this;
}

// Only the edges in the set get `length`; Edge::Set::top alone pads the top and leaves the other
// three at 0.
View View::padding(Edge::Set edges, double length) const {
  const EdgeInsets insets{
      edges.contains(Edge::Set::top) ? length : 0, edges.contains(Edge::Set::leading) ? length : 0,
      edges.contains(Edge::Set::bottom) ? length : 0, edges.contains(Edge::Set::trailing) ? length : 0};
  return View(make(detail::PaddingNode{insets, *this}));
}

View View::background(Material material, Edge::Set ignoresSafeAreaEdges) const {
  return View(make(detail::BackgroundNode{material, ignoresSafeAreaEdges, *this}));
}

View View::clipShape(Shape shape, bool antialiased) const {
  return View(make(detail::ClipNode{shape, antialiased, *this}));
}

View View::clipped(bool antialiased) const {
  return clipShape(Rectangle{}, antialiased);
}

View View::containerBackground(View content, ContainerBackgroundPlacement placement,
                               Alignment alignment) const {
  return View(make(detail::ContainerBackgroundNode{std::move(content), placement, alignment, *this}));
}

Image::Image(std::string name, std::optional<platform::Bundle> bundle)
    : View(make(imageNode(detail::AssetSource{std::move(name), std::move(bundle)}))) {}

Image::Image(BitmapImage bitmap) : View(make(imageNode(std::move(bitmap)))) {}

Image Image::systemName(std::string name) {
  return Image(make(imageNode(detail::SymbolSource{std::move(name)})));
}

// std::get throws if the node is not an ImageNode. Every Image made here holds one, so it holds.
// The copy leaves the original image unchanged, and calling resizable again replaces the earlier
// cap insets and mode.
Image Image::resizable(EdgeInsets capInsets, ResizingMode resizingMode) const {
  detail::ImageNode image = std::get<detail::ImageNode>(node()->value);
  image.resizable = true;
  image.capInsets = capInsets;
  image.resizingMode = resizingMode;
  return Image(make(std::move(image)));
}

Text::Text(std::string verbatim) : View(make(detail::TextNode{std::move(verbatim)})) {}

// A depth stack is given no spacing.
ZStack::ZStack(Alignment alignment, std::vector<View> children)
    : View(make(detail::StackNode{detail::StackAxis::depth, alignment, std::nullopt, std::move(children)})) {}

// Only the vertical alignment is chosen; the horizontal part is fixed at center. VStack does the
// reverse.
HStack::HStack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children)
    : View(make(detail::StackNode{detail::StackAxis::horizontal,
                                  {HorizontalAlignment::center, alignment},
                                  spacing,
                                  std::move(children)})) {}

VStack::VStack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children)
    : View(make(detail::StackNode{detail::StackAxis::vertical,
                                  {alignment, VerticalAlignment::center},
                                  spacing,
                                  std::move(children)})) {}

Group::Group(std::vector<View> children) : View(make(detail::GroupNode{std::move(children)})) {}

Button::Button(std::shared_ptr<intents::AppIntent> intent, View label)
    : View(make(detail::ButtonNode{std::move(intent), std::move(label)})) {}

}  // namespace platform::ui
