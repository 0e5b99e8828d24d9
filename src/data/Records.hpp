#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JSON.hpp"

namespace lumora {

// The one image record that "get_random_image" answers. Decoded only, never written.
struct ImageResponse {
  std::int64_t id;
  std::string image_url;  // the image's object name in the public bucket
  std::int64_t likes_count;
  std::int64_t dislikes_count;

  enum class CodingKeys { id, image_url, likes_count, dislikes_count };

  // All four members are required and read in this order; the first failing one raises the reader's error.
  static ImageResponse decode(const platform::json::Decoder& decoder);
};

// An image category. Decoded only; equal and hashed by id alone.
struct CategoryItem {
  std::int64_t id;
  std::string name;
  std::optional<std::string> description;  // none when missing or null

  enum class CodingKeys { id, name, description };

  static CategoryItem decode(const platform::json::Decoder& decoder);

  friend bool operator==(const CategoryItem& a, const CategoryItem& b) { return a.id == b.id; }
};

}  // namespace lumora

template <>
struct platform::json::CodingKeyNames<lumora::ImageResponse::CodingKeys> {
  static constexpr std::array<std::string_view, 4> names = {"id", "image_url", "likes_count", "dislikes_count"};
};

template <>
struct platform::json::CodingKeyNames<lumora::CategoryItem::CodingKeys> {
  static constexpr std::array<std::string_view, 3> names = {"id", "name", "description"};
};

template <>
struct std::hash<lumora::CategoryItem> {
  std::size_t operator()(const lumora::CategoryItem& item) const noexcept {
    return std::hash<std::int64_t>{}(item.id);
  }
};

// A key hashes as its string.
template <>
struct std::hash<lumora::ImageResponse::CodingKeys> {
  std::size_t operator()(lumora::ImageResponse::CodingKeys key) const noexcept {
    return std::hash<std::string_view>{}(platform::json::stringValue(key));
  }
};

template <>
struct std::hash<lumora::CategoryItem::CodingKeys> {
  std::size_t operator()(lumora::CategoryItem::CodingKeys key) const noexcept {
    return std::hash<std::string_view>{}(platform::json::stringValue(key));
  }
};
