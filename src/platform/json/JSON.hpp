#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Data.hpp"
#include "platform/foundation/Error.hpp"

// Keyed decoding and compact writing of JSON values, on nlohmann::json.
//
// A record decodes itself with a static `T decode(const platform::json::Decoder&)`: it asks the decoder for a
// keyed container over its key enumeration and reads its members in order. The first failure raises a
// DecodingError that names the key; nothing after it is read. A parameter object writes itself with a member
// `nlohmann::json encode() const` (or is a map, vector, optional, number, flag or text).
namespace platform::json {

using Value = nlohmann::json;

// The reader's error: the value does not decode as the requested type.
class DecodingError : public Error {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  DecodingError(Kind kind, std::vector<std::string> codingPath, std::string description)
      : Error("NSCocoaErrorDomain", kind == Kind::dataCorrupted ? 4864 : 4865, std::move(description)),
        kind_(kind),
        codingPath_(std::move(codingPath)) {}

  Kind kind() const noexcept { return kind_; }
  // The keys from the top value to the failing one.
  const std::vector<std::string>& codingPath() const noexcept { return codingPath_; }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
};

// The writer's error: the value cannot be written as JSON (text that is not UTF-8, a number that is not finite).
class EncodingError : public Error {
 public:
  explicit EncodingError(std::string description) : Error("NSCocoaErrorDomain", 4866, std::move(description)) {}
};

// Key enumerations: specialise CodingKeyNames<E> with `static constexpr std::array<std::string_view, N> names`,
// one string per case in case order (case i of E has the value i).
template <class E>
struct CodingKeyNames;

template <class E>
concept CodingKey = std::is_enum_v<E> && requires { CodingKeyNames<E>::names; };

// The key's string (also its raw value).
template <CodingKey E>
constexpr std::string_view stringValue(E key) {
  return CodingKeyNames<E>::names[static_cast<std::size_t>(key)];
}
// The case whose string equals the text exactly (case-sensitively); none otherwise.
template <CodingKey E>
constexpr std::optional<E> codingKey(std::string_view text) {
  const auto& names = CodingKeyNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}
// Keys have no integer form: every integer gives none, and no key has an integer value.
template <CodingKey E>
constexpr std::optional<E> codingKey(int) {
  return std::nullopt;
}
template <CodingKey E>
constexpr std::optional<int> intValue(E) {
  return std::nullopt;
}

// A short description of a JSON value's kind, for messages ("a string", "null", ...).
std::string describeKind(const Value& value);

class Decoder;

namespace detail {

[[noreturn]] void throwTypeMismatch(const std::vector<std::string>& path, std::string_view expected,
                                    const Value& found);
[[noreturn]] void throwOutOfRange(const std::vector<std::string>& path, std::string_view expected,
                                  const Value& found);
std::string keyText(const std::vector<std::string>& path);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <std::integral T>
constexpr std::string_view integerName() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1: return "an 8-bit integer";
      case 2: return "a 16-bit integer";
      case 4: return "a 32-bit integer";
      default: return "a 64-bit integer";
    }
  } else {
    switch (sizeof(T)) {
      case 1: return "an unsigned 8-bit integer";
      case 2: return "an unsigned 16-bit integer";
      case 4: return "an unsigned 32-bit integer";
      default: return "an unsigned 64-bit integer";
    }
  }
}

}  // namespace detail

// Decodes one value of type T at a coding path. Null is not a value here: callers check for it first.
template <class T>
T decodeValue(const Value& value, const std::vector<std::string>& path);

// A decoder positioned on one JSON value.
class Decoder {
 public:
  explicit Decoder(const Value& value, std::vector<std::string> codingPath = {})
      : value_(&value), codingPath_(std::move(codingPath)) {}

  const Value& value() const { return *value_; }
  const std::vector<std::string>& codingPath() const { return codingPath_; }

  template <CodingKey Keys>
  class KeyedContainer {
   public:
    // The member's value as T: a missing key, null, another kind of value or a number outside T's range
    // raise DecodingError naming the key.
    template <class T>
    T decode(Keys key) const {
      const auto path = pathTo(key);
      const Value* member = find(key);
      if (!member)
        throw DecodingError(DecodingError::Kind::keyNotFound, path,
                            "No value associated with key \"" + std::string(stringValue(key)) + "\".");
      if (member->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, path,
                            "Expected a value for key \"" + std::string(stringValue(key)) + "\" but found null.");
      return decodeValue<T>(*member, path);
    }
    // None when the member is missing or null; otherwise as decode.
    template <class T>
    std::optional<T> decodeIfPresent(Keys key) const {
      const Value* member = find(key);
      if (!member || member->is_null()) return std::nullopt;
      return decodeValue<T>(*member, pathTo(key));
    }
    bool contains(Keys key) const { return find(key) != nullptr; }

   private:
    friend class Decoder;
    KeyedContainer(const Value& object, const std::vector<std::string>& path) : object_(&object), path_(path) {}
    const Value* find(Keys key) const {
      const auto it = object_->find(stringValue(key));
      return it == object_->end() ? nullptr : &*it;
    }
    std::vector<std::string> pathTo(Keys key) const {
      auto path = path_;
      path.emplace_back(stringValue(key));
      return path;
    }
    const Value* object_;
    std::vector<std::string> path_;
  };

  // A keyed view of the value, which must be a JSON object; anything else raises typeMismatch.
  template <CodingKey Keys>
  KeyedContainer<Keys> container() const {
    if (!value_->is_object()) detail::throwTypeMismatch(codingPath_, "a JSON object", *value_);
    return KeyedContainer<Keys>(*value_, codingPath_);
  }

 private:
  const Value* value_;
  std::vector<std::string> codingPath_;
};

template <class T>
T decodeValue(const Value& value, const std::vector<std::string>& path) {
  if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) detail::throwTypeMismatch(path, "a flag", value);
    return value.get<bool>();
  } else if constexpr (std::integral<T>) {
    constexpr auto expected = detail::integerName<T>();
    if (value.is_number_integer()) {
      if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          detail::throwOutOfRange(path, expected, value);
        return static_cast<T>(v);
      }
      const auto v = value.get<std::int64_t>();
      if (!std::in_range<T>(v)) detail::throwOutOfRange(path, expected, value);
      return static_cast<T>(v);
    }
    if (value.is_number_float()) {
      // A whole number written with a fraction or an exponent counts when it is exact: below 2^53 in
      // magnitude every whole double stands for itself, while 2^53 and beyond may be a rounded neighbour
      // (9007199254740993.0 reads as ...992) and numbers past the 64-bit range all read as its ends.
      const double d = value.get<double>();
      constexpr double exactLimit = 9007199254740992.0;  // 2^53
      if (!std::isfinite(d) || d != std::trunc(d) || !(std::fabs(d) < exactLimit))
        detail::throwOutOfRange(path, expected, value);
      const auto whole = static_cast<std::int64_t>(d);
      if (!std::in_range<T>(whole)) detail::throwOutOfRange(path, expected, value);
      return static_cast<T>(whole);
    }
    detail::throwTypeMismatch(path, expected, value);
  } else if constexpr (std::floating_point<T>) {
    if (!value.is_number()) detail::throwTypeMismatch(path, "a number", value);
    return value.get<T>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) detail::throwTypeMismatch(path, "a string", value);
    return value.get<std::string>();
  } else if constexpr (detail::IsVector<T>::value) {
    if (!value.is_array()) detail::throwTypeMismatch(path, "an array", value);
    T out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto elementPath = path;
      elementPath.push_back("Index " + std::to_string(i));
      if (value[i].is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, elementPath,
                            "Expected a value at " + detail::keyText(elementPath) + " but found null.");
      out.push_back(decodeValue<typename T::value_type>(value[i], elementPath));
    }
    return out;
  } else {
    return T::decode(Decoder(value, path));
  }
}

// Parses bytes as one JSON text; invalid JSON (or anything after the value) raises dataCorrupted.
Value parse(std::string_view bytes);

// Decodes a whole JSON value, or whole bytes, as T.
template <class T>
T decode(const Value& value) {
  if (value.is_null())
    throw DecodingError(DecodingError::Kind::valueNotFound, {}, "Expected a value but found null.");
  return decodeValue<T>(value, {});
}
template <class T>
T decode(const Data& bytes) {
  return decode<T>(parse(bytes.view()));
}

// Writing.
template <class T>
Value toJSON(const T& value);

namespace detail {
template <class T>
concept SelfEncoding = requires(const T& t) {
  { t.encode() } -> std::convertible_to<Value>;
};
}  // namespace detail

template <class T>
Value toJSON(const T& value) {
  if constexpr (detail::SelfEncoding<T>) {
    return value.encode();
  } else if constexpr (std::same_as<T, Value>) {
    return value;
  } else if constexpr (std::same_as<T, bool>) {
    return Value(value);
  } else if constexpr (std::integral<T>) {
    return Value(value);
  } else if constexpr (std::floating_point<T>) {
    if (!std::isfinite(value)) throw EncodingError("A number that is not finite cannot be written as JSON.");
    return Value(value);
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    return Value(std::string(std::string_view(value)));
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? toJSON(*value) : Value(nullptr);
  } else if constexpr (detail::IsVector<T>::value) {
    Value out = Value::array();
    for (const auto& element : value) out.push_back(toJSON(element));
    return out;
  } else {
    // A map from text to values: a JSON object.
    Value out = Value::object();
    for (const auto& [key, element] : value) out[std::string(key)] = toJSON(element);
    return out;
  }
}

// Writes a value compactly (no blanks, no line breaks). Text that is not valid UTF-8 raises EncodingError.
std::string write(const Value& value);

// toJSON then write.
template <class T>
Data encode(const T& value) {
  return Data(write(toJSON(value)));
}

}  // namespace platform::json
