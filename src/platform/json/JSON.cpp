/*
 * Wraps nlohmann's JSON reader and writer so their failures become a DecodingError or an
 * EncodingError with readable text. It also builds the messages for type and range mismatches from
 * a key path and the kind of value found.
 */
#include "platform/json/JSON.hpp"

namespace platform::json {

std::string describeKind(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "an object";
    case Value::value_t::array: return "an array";
    case Value::value_t::string: return "a string";
    case Value::value_t::boolean: return "a flag";
    // All three numeric storage kinds are described to the user as one kind.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "a number";
    case Value::value_t::binary: return "binary data";
    case Value::value_t::discarded: return "nothing";
  }
  return "a value";
}

namespace detail {

// Joins the keys with dots: {"a", "b"} gives key "a.b", and an empty path names the top level.
std::string keyText(const std::vector<std::string>& path) {
  if (path.empty()) return "the top level";
  std::string out = "key \"";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += path[i];
  }
  return out + "\"";
}

void throwTypeMismatch(const std::vector<std::string>& path, std::string_view expected, const Value& found) {
  throw DecodingError(DecodingError::Kind::typeMismatch, path,
                      "Expected " + std::string(expected) + " at " + keyText(path) + " but found " +
                          describeKind(found) + ".");
}

void throwOutOfRange(const std::vector<std::string>& path, std::string_view expected, const Value& found) {
  // Reported as dataCorrupted rather than typeMismatch because the value is a number, only outside
  // the target's range; dump() puts the number itself into the message.
  throw DecodingError(DecodingError::Kind::dataCorrupted, path,
                      "The number " + found.dump() + " at " + keyText(path) + " does not fit in " +
                          std::string(expected) + ".");
}

}  // namespace detail

Value parse(std::string_view bytes) {
  // A raw NUL byte is never valid JSON (inside text it must be escaped), but nlohmann's reader takes it for
  // the end of the input and would accept "123\0".
  if (bytes.find('\0') != std::string_view::npos)
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        "The given data was not valid JSON. (a NUL byte in the input)");
  try {
    return Value::parse(bytes.begin(), bytes.end());
  } catch (const Value::exception& e) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                        std::string("The given data was not valid JSON. (") + e.what() + ")");
  }
}

std::string write(const Value& value) {
  try {
    // Writes compact output (indent -1) and leaves non-ASCII text as UTF-8; the strict handler
    // makes a string that is not valid UTF-8 throw type_error, which is reported as an
    // EncodingError.
    return value.dump(-1, ' ', false, Value::error_handler_t::strict);
  } catch (const Value::type_error& e) {
    throw EncodingError(std::string("The value cannot be written as JSON. (") + e.what() + ")");
  }
}

}  // namespace platform::json
