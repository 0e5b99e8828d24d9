/*
 * Lays out a tree of views: each node kind has a `size` overload that returns the size the node
 * chooses for a proposal, and a `place` overload that builds its `LayoutNode` at a given frame and
 * recurses into its children. `layout` drives one `Engine`: it asks the root for its size under
 * the margin-reduced proposal, then places it centred. Sizing is repeated freely, since `place`
 * measures children again and stacks recompute their whole plan. The engine keeps a cache of
 * resolved images and the whole container rectangle, which only container backgrounds use.
 */
#include "platform/ui/Layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "platform/foundation/Error.hpp"
#include "platform/ui/Typesetter.hpp"
#include "platform/ui/ViewNode.hpp"

namespace platform::ui {
namespace {

using namespace detail;

// What a parent offers a child: a length per axis, or none to ask for the child's ideal size.
struct Proposal {
  // None asks for the ideal length; the stack code also offers infinity and zero to find a child's
  // largest and smallest length on an axis.
  std::optional<double> width;
  std::optional<double> height;
};

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The size a colour takes along an axis where nothing is proposed.
constexpr double kUnspecifiedColorLength = 10;

// False both for no proposal and for an infinite one, so callers treat the two alike when choosing
// a concrete length.
bool finite(const std::optional<double>& length) {
  return length && std::isfinite(*length);
}

// A resolved image: its size in points and, unless it is a symbol, its bitmap.
struct ResolvedImage {
  Size size;
  std::optional<BitmapImage> bitmap;
};

// The bundle's `Assets` directory is searched for png, jpg, then jpeg; the first path found
// decides, so an unreadable png returns none without trying a jpg.
std::optional<BitmapImage> loadAsset(const AssetSource& asset) {
  const platform::Bundle* bundle = asset.bundle ? &*asset.bundle : nullptr;
  if (!bundle) {
    try {
      bundle = &platform::Bundle::main();
    } catch (const platform::Error&) {
      return std::nullopt;  // no main bundle: as for any missing asset, nothing is shown
    }
  }
  for (const char* type : {"png", "jpg", "jpeg"}) {
    if (const auto path = bundle->path(asset.name, type, "Assets")) {
      if (auto data = platform::readFile(*path)) return BitmapImage::decode(std::move(*data));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Drops empty views and splices group children in recursively: children [A, Group[B, Group[C]],
// empty] become [A, B, C], so a group inside a stack adds its members to the stack directly.
std::vector<View> flatten(const std::vector<View>& children) {
  std::vector<View> out;
  for (const View& child : children) {
    if (child.isEmpty()) continue;
    if (const auto* group = std::get_if<GroupNode>(&child.node()->value)) {
      auto inner = flatten(group->children);
      out.insert(out.end(), inner.begin(), inner.end());
    } else {
      out.push_back(child);
    }
  }
  return out;
}

// Offset of a length within the available span; a length larger than the span moves centred and
// trailing items before `start`. Example: start 10, available 100, length 40, centred gives 40.
double aligned(HorizontalAlignment alignment, double start, double available, double length) {
  switch (alignment) {
    case HorizontalAlignment::leading:
      return start;
    case HorizontalAlignment::center:
      return start + (available - length) / 2;
    case HorizontalAlignment::trailing:
      return start + available - length;
  }
  // Reached only for a value outside the enumerators.
  return start;
}

double aligned(VerticalAlignment alignment, double start, double available, double length) {
  switch (alignment) {
    case VerticalAlignment::top:
      return start;
    case VerticalAlignment::center:
      return start + (available - length) / 2;
    case VerticalAlignment::bottom:
      return start + available - length;
  }
  return start;
}

// The rect keeps `size` even when it is larger than the frame; only the position is aligned.
Rect alignedRect(Alignment alignment, Rect frame, Size size) {
  return {aligned(alignment.horizontal, frame.x, frame.width, size.width),
          aligned(alignment.vertical, frame.y, frame.height, size.height), size.width, size.height};
}

// How a stack shares out its proposal: the proposal each child gets and the size it chooses.
struct StackPlan {
  std::vector<View> children;
  std::vector<Proposal> proposals;
  std::vector<Size> sizes;
  Size size;
  double spacing = 0;
};

class Engine {
 public:
  explicit Engine(Rect container) : container_(container) {}

  // Dispatches on the node's variant to the matching `size` overload; every alternative needs one.
  Size sizeOf(const View& view, Proposal proposal, const Environment& env) {
    return std::visit([&](const auto& node) { return size(node, proposal, env); }, view.node()->value);
  }

  // Lays out a view in `frame`, the size it chose for `proposal`.
  LayoutNode place(const View& view, Proposal proposal, Rect frame, const Environment& env) {
    return std::visit([&](const auto& node) { return place(node, view, proposal, frame, env); },
                      view.node()->value);
  }

 private:
  static LayoutNode makeNode(std::string type, std::string name, Rect frame, const View& view,
                             const Environment& env) {
    LayoutNode node;
    node.type = std::move(type);
    node.name = std::move(name);
    node.frame = frame;
    node.node = view.node();
    node.environment = env;
    return node;
  }

  // Empty
  Size size(const EmptyNode&, Proposal, const Environment&) { return {}; }
  LayoutNode place(const EmptyNode&, const View& view, Proposal, Rect frame, const Environment& env) {
    return makeNode("Empty", "", frame, view, env);
  }

  // Color: fills what it is offered.
  Size size(const ColorNode&, Proposal p, const Environment&) {
    // A proposed length is taken as is, infinity included, so a colour offered infinity reports
    // infinity.
    return {p.width.value_or(kUnspecifiedColorLength), p.height.value_or(kUnspecifiedColorLength)};
  }
  LayoutNode place(const ColorNode&, const View& view, Proposal, Rect frame, const Environment& env) {
    return makeNode("Color", "", frame, view, env);
  }

  // Image: its own size, or what it is offered once resizable.
  const std::optional<ResolvedImage>& resolve(const ImageNode& image, const Environment& env) {
    // Symbols are measured with the font, so their cache key includes the font size; assets and
    // bitmaps share one entry per node whatever the font.
    const bool symbol = std::holds_alternative<SymbolSource>(image.source);
    // The key uses the node's address, so the cache is correct only while nodes stay alive and
    // unmoved for the engine's lifetime.
    const auto key = std::make_pair(static_cast<const void*>(&image), symbol ? env.font.size : 0.0);
    if (const auto found = images_.find(key); found != images_.end()) return found->second;
    std::optional<ResolvedImage> resolved;
    if (const auto* asset = std::get_if<AssetSource>(&image.source)) {
      if (auto bitmap = loadAsset(*asset)) resolved = ResolvedImage{bitmap->size(), std::move(bitmap)};
    } else if (const auto* bitmap = std::get_if<BitmapImage>(&image.source)) {
      resolved = ResolvedImage{bitmap->size(), *bitmap};
    } else if (const auto size =
                   typesetter_.measureSymbol(std::get<SymbolSource>(image.source).name, env.font)) {
      resolved = ResolvedImage{*size, std::nullopt};
    }
    // A failed resolution is cached too, so a missing asset is looked up once; the returned
    // reference stays valid because `std::map` does not move entries on insertion.
    return images_.emplace(key, std::move(resolved)).first->second;
  }
  Size size(const ImageNode& image, Proposal p, const Environment& env) {
    const auto& resolved = resolve(image, env);
    // An image that cannot be resolved takes no space.
    if (!resolved) return {};
    if (!image.resizable) return resolved->size;
    // A resizable image takes each proposed length, including infinity, and falls back to its own
    // length only where nothing is proposed.
    return {p.width.value_or(resolved->size.width), p.height.value_or(resolved->size.height)};
  }
  LayoutNode place(const ImageNode& image, const View& view, Proposal, Rect frame, const Environment& env) {
    std::string name = "bitmap";
    if (const auto* asset = std::get_if<AssetSource>(&image.source)) name = asset->name;
    if (const auto* symbol = std::get_if<SymbolSource>(&image.source)) name = symbol->name;
    LayoutNode node = makeNode("Image", std::move(name), frame, view, env);
    // Symbols resolve without a bitmap, so their node keeps none.
    if (const auto& resolved = resolve(image, env)) node.bitmap = resolved->bitmap;
    return node;
  }

  // Text: wraps to the width offered; lines beyond the height offered give way to an ellipsis.
  Size size(const TextNode& text, Proposal p, const Environment& env) {
    return typesetter_.measureText(text.text, env.font, p.width, p.height, env.multilineTextAlignment);
  }
  LayoutNode place(const TextNode& text, const View& view, Proposal, Rect frame, const Environment& env) {
    return makeNode("Text", text.text, frame, view, env);
  }

  // Stacks.
  StackPlan plan(const StackNode& stack, Proposal p, const Environment& env) {
    StackPlan plan;
    plan.children = flatten(stack.children);
    const std::size_t count = plan.children.size();
    // Every child starts with the stack's own proposal; a depth stack passes it unchanged to each
    // child.
    plan.proposals.assign(count, p);
    plan.sizes.resize(count);
    if (stack.axis == StackAxis::depth) {
      for (std::size_t i = 0; i < count; ++i) {
        plan.sizes[i] = sizeOf(plan.children[i], p, env);
        plan.size.width = std::max(plan.size.width, plan.sizes[i].width);
        plan.size.height = std::max(plan.size.height, plan.sizes[i].height);
      }
      return plan;
    }

    const bool horizontal = stack.axis == StackAxis::horizontal;
    auto along = [horizontal](Size s) { return horizontal ? s.width : s.height; };
    auto across = [horizontal](Size s) { return horizontal ? s.height : s.width; };
    auto offer = [&](std::optional<double> length) {
      return horizontal ? Proposal{length, p.height} : Proposal{p.width, length};
    };
    plan.spacing = stack.spacing.value_or(kDefaultSpacing);
    // Spacing goes between children, count − 1 gaps; the guard keeps `count - 1` from wrapping for
    // an empty stack.
    const double totalSpacing = count > 0 ? plan.spacing * static_cast<double>(count - 1) : 0;
    const std::optional<double> available = horizontal ? p.width : p.height;

    // With no length along the axis, each child is asked for its ideal length there while keeping
    // the parent's cross-axis proposal.
    if (!available) {
      for (std::size_t i = 0; i < count; ++i) {
        plan.proposals[i] = offer(std::nullopt);
        plan.sizes[i] = sizeOf(plan.children[i], plan.proposals[i], env);
      }
    } else {
      // The least flexible children choose first; each is offered an equal share of what is left.
      std::vector<double> flexibility(count);
      // Flexibility is the length a child takes when offered infinity minus what it takes when
      // offered zero: a fixed image scores 0 and a colour infinity, so fixed children choose
      // first.
      for (std::size_t i = 0; i < count; ++i)
        flexibility[i] = along(sizeOf(plan.children[i], offer(kInfinity), env)) -
                         along(sizeOf(plan.children[i], offer(0.0), env));
      std::vector<std::size_t> order(count);
      std::iota(order.begin(), order.end(), std::size_t{0});
      // Stable sorting keeps declaration order among children of equal flexibility.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return flexibility[a] < flexibility[b]; });
      // Example: 200 points, three children, spacing 8 leaves 184; the first gets 184/3 ≈ 61.3,
      // and if it takes 40, the other two are offered 144/2 = 72 each.
      double remaining = std::max(0.0, *available - totalSpacing);
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = order[k];
        plan.proposals[i] = offer(remaining / static_cast<double>(count - k));
        plan.sizes[i] = sizeOf(plan.children[i], plan.proposals[i], env);
        // Clamped at zero so that a child taking more than its share never leads to a negative
        // proposal.
        remaining = std::max(0.0, remaining - along(plan.sizes[i]));
      }
    }
    // The length can exceed the proposal when children overflow their shares; the stack reports
    // what its children chose.
    double length = totalSpacing, thickness = 0;
    for (const Size& s : plan.sizes) {
      length += along(s);
      thickness = std::max(thickness, across(s));
    }
    plan.size = horizontal ? Size{length, thickness} : Size{thickness, length};
    return plan;
  }
  Size size(const StackNode& stack, Proposal p, const Environment& env) { return plan(stack, p, env).size; }
  LayoutNode place(const StackNode& stack, const View& view, Proposal p, Rect frame, const Environment& env) {
    // Indexed by the axis's underlying value, so this order must follow the order of `StackAxis`'s
    // enumerators.
    static constexpr const char* kNames[] = {"ZStack", "HStack", "VStack"};
    LayoutNode node = makeNode(kNames[static_cast<int>(stack.axis)], "", frame, view, env);
    // The plan is recomputed from the proposal, not from the frame; the frame only positions the
    // children.
    StackPlan plan = this->plan(stack, p, env);
    // Children are packed from the leading or top edge with no alignment along the axis; the
    // cursor is unused for a depth stack.
    double cursor = stack.axis == StackAxis::horizontal ? frame.x : frame.y;
    for (std::size_t i = 0; i < plan.children.size(); ++i) {
      const Size s = plan.sizes[i];
      Rect rect;
      switch (stack.axis) {
        case StackAxis::depth:
          rect = alignedRect(stack.alignment, frame, s);
          break;
        case StackAxis::horizontal:
          rect = {cursor, aligned(stack.alignment.vertical, frame.y, frame.height, s.height), s.width,
                  s.height};
          cursor += s.width + plan.spacing;
          break;
        case StackAxis::vertical:
          rect = {aligned(stack.alignment.horizontal, frame.x, frame.width, s.width), cursor, s.width,
                  s.height};
          cursor += s.height + plan.spacing;
          break;
      }
      node.children.push_back(place(plan.children[i], plan.proposals[i], rect, env));
    }
    return node;
  }

  // Group outside a stack: its children centred on top of each other.
  Size size(const GroupNode& group, Proposal p, const Environment& env) {
    Size result;
    for (const View& child : flatten(group.children)) {
      const Size s = sizeOf(child, p, env);
      result = {std::max(result.width, s.width), std::max(result.height, s.height)};
    }
    return result;
  }
  LayoutNode place(const GroupNode& group, const View& view, Proposal p, Rect frame, const Environment& env) {
    LayoutNode node = makeNode("Group", "", frame, view, env);
    for (const View& child : flatten(group.children))
      node.children.push_back(
          place(child, p, alignedRect(Alignment::center, frame, sizeOf(child, p, env)), env));
    return node;
  }

  // Aspect fit: the largest size of the child's ideal aspect ratio within the proposal.
  Proposal fitted(const AspectFitNode& fit, Proposal p, const Environment& env) {
    // The ideal size comes from an empty proposal.
    const Size ideal = sizeOf(fit.child, {}, env);
    // Without a positive ideal size on both sides there is no ratio, and the proposal passes
    // through unchanged.
    if (ideal.width <= 0 || ideal.height <= 0) return p;
    const double ratio = ideal.width / ideal.height;
    if (finite(p.width) && finite(p.height)) {
      // Example: a 200×100 proposal and ratio 1 gives 2 > 1, so height binds and the child is
      // offered 100×100; the 1e-9 floor avoids dividing by a zero height.
      if (*p.width / std::max(*p.height, 1e-9) > ratio) return {*p.height * ratio, *p.height};
      return {*p.width, *p.width / ratio};
    }
    if (finite(p.width)) return {*p.width, *p.width / ratio};
    if (finite(p.height)) return {*p.height * ratio, *p.height};
    // A proposal that is infinite on one side and none or infinite on the other passes through
    // unchanged.
    if (!p.width && !p.height) return {ideal.width, ideal.height};
    return p;
  }
  Size size(const AspectFitNode& fit, Proposal p, const Environment& env) {
    return sizeOf(fit.child, fitted(fit, p, env), env);
  }
  // Aspect fit adds no node: the child is placed directly in the frame with the fitted proposal.
  LayoutNode place(const AspectFitNode& fit, const View&, Proposal p, Rect frame, const Environment& env) {
    return place(fit.child, fitted(fit, p, env), frame, env);
  }

  // Environment values.
  static Environment apply(const EnvironmentNode& values, Environment env) {
    // Only the values the node sets override the inherited environment; the rest pass down
    // unchanged.
    if (values.font) env.font = *values.font;
    if (values.foregroundColor) env.foregroundColor = values.foregroundColor;
    if (values.multilineTextAlignment) env.multilineTextAlignment = *values.multilineTextAlignment;
    return env;
  }
  Size size(const EnvironmentNode& values, Proposal p, const Environment& env) {
    return sizeOf(values.child, p, apply(values, env));
  }
  LayoutNode place(const EnvironmentNode& values, const View&, Proposal p, Rect frame,
                   const Environment& env) {
    return place(values.child, p, frame, apply(values, env));
  }

  // Padding.
  static Proposal inset(Proposal p, const EdgeInsets& insets) {
    // An unspecified length stays unspecified, and a length smaller than the insets shrinks to
    // zero, never below.
    auto shrink = [](std::optional<double> length, double by) -> std::optional<double> {
      if (!length) return std::nullopt;
      return std::max(0.0, *length - by);
    };
    return {shrink(p.width, insets.leading + insets.trailing), shrink(p.height, insets.top + insets.bottom)};
  }
  Size size(const PaddingNode& padding, Proposal p, const Environment& env) {
    // Insets are added back to whatever the child chose, so the padded size can exceed the
    // proposal when the child overflows.
    const Size s = sizeOf(padding.child, inset(p, padding.insets), env);
    return {s.width + padding.insets.leading + padding.insets.trailing,
            s.height + padding.insets.top + padding.insets.bottom};
  }
  LayoutNode place(const PaddingNode& padding, const View& view, Proposal p, Rect frame,
                   const Environment& env) {
    LayoutNode node = makeNode("Padding", "", frame, view, env);
    const EdgeInsets& in = padding.insets;
    // The inner frame is clamped at zero when the insets are wider than the frame.
    const Rect inner{frame.x + in.leading, frame.y + in.top,
                     std::max(0.0, frame.width - in.leading - in.trailing),
                     std::max(0.0, frame.height - in.top - in.bottom)};
    node.children.push_back(place(padding.child, inset(p, in), inner, env));
    return node;
  }

  // Modifiers that take their child's size.
  Size size(const BackgroundNode& n, Proposal p, const Environment& env) { return sizeOf(n.child, p, env); }
  LayoutNode place(const BackgroundNode& n, const View& view, Proposal p, Rect frame,
                   const Environment& env) {
    LayoutNode node = makeNode("Background", "thin", frame, view, env);
    node.children.push_back(place(n.child, p, frame, env));
    return node;
  }
  Size size(const ClipNode& n, Proposal p, const Environment& env) { return sizeOf(n.child, p, env); }
  LayoutNode place(const ClipNode& n, const View& view, Proposal p, Rect frame, const Environment& env) {
    LayoutNode node = makeNode("Clip", std::holds_alternative<Capsule>(n.shape) ? "Capsule" : "Rectangle",
                               frame, view, env);
    node.children.push_back(place(n.child, p, frame, env));
    return node;
  }
  Size size(const ButtonNode& n, Proposal p, const Environment& env) { return sizeOf(n.label, p, env); }
  LayoutNode place(const ButtonNode& n, const View& view, Proposal p, Rect frame, const Environment& env) {
    LayoutNode node = makeNode("Button", "", frame, view, env);
    node.intent = n.intent;
    node.children.push_back(place(n.label, p, frame, env));
    return node;
  }

  // Container background: its content fills the whole container (the widget, margins included); the view is
  // centred on top of it in the space it was offered.
  Size size(const ContainerBackgroundNode& n, Proposal p, const Environment& env) {
    // A side with a finite proposal is filled; only the other sides take the child's own size.
    if (finite(p.width) && finite(p.height)) return {*p.width, *p.height};
    const Size s = sizeOf(n.child, p, env);
    return {finite(p.width) ? *p.width : s.width, finite(p.height) ? *p.height : s.height};
  }
  LayoutNode place(const ContainerBackgroundNode& n, const View& view, Proposal p, Rect frame,
                   const Environment& env) {
    LayoutNode node = makeNode("ContainerBackground", "", frame, view, env);
    // The content is proposed and aligned against the whole container from `layout`, margins
    // included, independent of this node's frame.
    const Proposal whole{container_.width, container_.height};
    node.children.push_back(
        place(n.content, whole, alignedRect(n.alignment, container_, sizeOf(n.content, whole, env)), env));
    node.children.push_back(
        place(n.child, p, alignedRect(Alignment::center, frame, sizeOf(n.child, p, env)), env));
    return node;
  }

  Rect container_;
  Typesetter typesetter_;
  std::map<std::pair<const void*, double>, std::optional<ResolvedImage>> images_;
};

}  // namespace

// Pre-order search: a node is checked before its children, and children in order, so the first
// match in reading order wins.
const LayoutNode* LayoutNode::find(std::string_view wantedType,
                                   std::optional<std::string_view> wantedName) const {
  if (type == wantedType && (!wantedName || name == *wantedName)) return this;
  for (const LayoutNode& child : children)
    if (const LayoutNode* found = child.find(wantedType, wantedName)) return found;
  return nullptr;
}

LayoutNode layout(const View& view, Size size, EdgeInsets contentMargins) {
  const Rect whole{0, 0, size.width, size.height};
  // Each side of the inner rect is clamped at zero when the margins exceed the space.
  const Rect inner{contentMargins.leading, contentMargins.top,
                   std::max(0.0, size.width - contentMargins.leading - contentMargins.trailing),
                   std::max(0.0, size.height - contentMargins.top - contentMargins.bottom)};
  // The engine gets the whole space, margins included, which container backgrounds fill.
  Engine engine(whole);
  const Environment env;
  const Proposal proposal{inner.width, inner.height};
  // The same proposal is used to size and then to place, so the chosen size is what gets centred
  // in the inner rect.
  const Size chosen = engine.sizeOf(view, proposal, env);
  return engine.place(view, proposal, alignedRect(Alignment::center, inner, chosen), env);
}

}  // namespace platform::ui
