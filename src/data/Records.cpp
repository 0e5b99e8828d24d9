/*
 * Builds the two records from JSON through keyed containers, reading every field by its coding key
 * and constructing each record from the values read.
 */
#include "data/Records.hpp"

namespace lumora {

ImageResponse ImageResponse::decode(const platform::json::Decoder& decoder) {
  const auto c = decoder.container<CodingKeys>();
  const auto id = c.decode<std::int64_t>(CodingKeys::id);
  auto image_url = c.decode<std::string>(CodingKeys::image_url);
  const auto likes_count = c.decode<std::int64_t>(CodingKeys::likes_count);
  const auto dislikes_count = c.decode<std::int64_t>(CodingKeys::dislikes_count);
  return ImageResponse{id, std::move(image_url), likes_count, dislikes_count};
}

// description alone is read with decodeIfPresent, so it becomes an empty optional when its key is
// absent.
CategoryItem CategoryItem::decode(const platform::json::Decoder& decoder) {
  const auto c = decoder.container<CodingKeys>();
  const auto id = c.decode<std::int64_t>(CodingKeys::id);
  auto name = c.decode<std::string>(CodingKeys::name);
  auto description = c.decodeIfPresent<std::string>(CodingKeys::description);
  return CategoryItem{id, std::move(name), std::move(description)};
}

}  // namespace lumora
