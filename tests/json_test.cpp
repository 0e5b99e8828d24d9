/*
 * Tests the JSON reader and writer. The reader is run over a directory of test texts whose names
 * start with y_ (must parse) or n_ (must be rejected). It is also run against Inner and Outer,
 * which decode through keyed containers named by the CodingKeyNames specializations; those cases
 * check error kinds, coding paths and int32 range checks. The writer cases check compact output,
 * null for absent optionals, string escaping, and EncodingError on invalid UTF-8 or non-finite
 * numbers.
 */
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "platform/json/JSON.hpp"
#include "support/Fixtures.hpp"

namespace json = platform::json;
using json::DecodingError;
using json::EncodingError;

TEST(JSONReader, AcceptsValidAndRejectsInvalidTexts) {
  const auto dir = lumora::test::sourceDir() / "tests/data/jsontestsuite/test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::string> wrong;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    const bool mustParse = name.rfind("y_", 0) == 0;
    // Only y_ and n_ files are counted in checked; every other file is skipped.
    if (!mustParse && name.rfind("n_", 0) != 0) continue;  // i_: the reader's choice
    const auto bytes = platform::readFile(entry.path());
    ASSERT_TRUE(bytes) << name;
    ++checked;
    try {
      (void)json::parse(bytes->view());
      if (!mustParse) wrong.push_back(name + " was accepted");
    } catch (const DecodingError& e) {
      if (mustParse) wrong.push_back(name + " was rejected: " + e.what());
      // Every rejection, whatever the fault in the text, must be reported as dataCorrupted.
      EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
  }
  // Keeps an empty or wrong directory from passing with nothing checked.
  EXPECT_GT(checked, 0);
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

namespace {

struct Inner {
  std::int32_t small;
  enum class CodingKeys { small };
  static Inner decode(const json::Decoder& d);
};

struct Outer {
  Inner inner;
  std::vector<std::string> tags;
  std::optional<bool> flag;
  enum class CodingKeys { inner, tags, flag };
  static Outer decode(const json::Decoder& d);
};

}  // namespace

// The names are listed in the order of the enum's values, and they are what appear as elements of
// codingPath in the cases below.
template <>
struct platform::json::CodingKeyNames<Inner::CodingKeys> {
  static constexpr std::array<std::string_view, 1> names = {"small"};
};
template <>
struct platform::json::CodingKeyNames<Outer::CodingKeys> {
  static constexpr std::array<std::string_view, 3> names = {"inner", "tags", "flag"};
};

Inner Inner::decode(const json::Decoder& d) {
  // Range and type faults raised while decoding small carry the path inner, small, since Outer
  // reached Inner through its inner key.
  return {d.container<CodingKeys>().decode<std::int32_t>(CodingKeys::small)};
}

Outer Outer::decode(const json::Decoder& d) {
  const auto c = d.container<CodingKeys>();
  auto inner = c.decode<Inner>(CodingKeys::inner);
  auto tags = c.decode<std::vector<std::string>>(CodingKeys::tags);
  // A null flag gives nullopt (the second case has flag null and decodes), but a value of the
  // wrong type still fails with typeMismatch.
  auto flag = c.decodeIfPresent<bool>(CodingKeys::flag);
  return {inner, std::move(tags), flag};
}

TEST(JSONReader, NestedFailuresNameTheirPathAndIntegersMustFit) {
  struct Case {
    const char* text;
    std::optional<DecodingError::Kind> kind;  // none: decodes
    std::vector<std::string> path = {};
  };
  // The cases show that integers must fit int32 exactly. 1.0e2 is accepted as 100 and
  // -2.147483648e9 as the int32 minimum, but 2147483648, -2147483649, 1.5 and 1e300 fail as
  // dataCorrupted. A wrong JSON type gives typeMismatch, null inside the array gives
  // valueNotFound, and array elements appear in the path as "Index N".
  const std::vector<Case> cases = {
      {R"({"inner":{"small":2147483647},"tags":["a"]})", std::nullopt},
      {R"({"inner":{"small":-2147483648},"tags":[],"flag":null})", std::nullopt},
      {R"({"inner":{"small":1.0e2},"tags":[]})", std::nullopt},
      {R"({"inner":{"small":2147483648},"tags":[]})", DecodingError::Kind::dataCorrupted, {"inner", "small"}},
      {R"({"inner":{"small":1.5},"tags":[]})", DecodingError::Kind::dataCorrupted, {"inner", "small"}},
      {R"({"inner":{"small":-2147483649},"tags":[]})", DecodingError::Kind::dataCorrupted,
       {"inner", "small"}},
      {R"({"inner":{"small":-2.147483648e9},"tags":[]})", std::nullopt},
      {R"({"inner":{"small":-2.147483649e9},"tags":[]})", DecodingError::Kind::dataCorrupted,
       {"inner", "small"}},
      {R"({"inner":{"small":2.147483648e9},"tags":[]})", DecodingError::Kind::dataCorrupted,
       {"inner", "small"}},
      {R"({"inner":{"small":1e300},"tags":[]})", DecodingError::Kind::dataCorrupted, {"inner", "small"}},
      {R"({"inner":{"small":true},"tags":[]})", DecodingError::Kind::typeMismatch, {"inner", "small"}},
      {R"({"inner":[],"tags":[]})", DecodingError::Kind::typeMismatch, {"inner"}},
      {R"({"inner":{"small":1},"tags":["a",2]})", DecodingError::Kind::typeMismatch, {"tags", "Index 1"}},
      {R"({"inner":{"small":1},"tags":["a",null]})", DecodingError::Kind::valueNotFound, {"tags", "Index 1"}},
      {R"({"inner":{"small":1},"tags":[],"flag":"yes"})", DecodingError::Kind::typeMismatch, {"flag"}},
  };
  for (const auto& c : cases) {
    try {
      (void)json::decode<Outer>(platform::Data(std::string_view(c.text)));
      EXPECT_FALSE(c.kind) << c.text;
    } catch (const DecodingError& e) {
      // An unexpected error stops this case at once, so *c.kind below is only read when a kind was
      // expected.
      ASSERT_TRUE(c.kind) << c.text << ": " << e.what();
      EXPECT_EQ(e.kind(), *c.kind) << c.text;
      EXPECT_EQ(e.codingPath(), c.path) << c.text;
    }
  }
}

TEST(JSONWriter, WritesCompactlyWithNullForAbsentValues) {
  using Params = std::map<std::string, std::optional<std::vector<std::int64_t>>>;
  // Output has no spaces, and an empty optional is written as null instead of dropping the key.
  EXPECT_EQ(json::encode(Params{{"category_ids", std::nullopt}}).string(), R"({"category_ids":null})");
  EXPECT_EQ(json::encode(Params{{"category_ids", std::vector<std::int64_t>{}}}).string(), R"({"category_ids":[]})");
  // Duplicates and order are kept. INT64_MIN checks that the most negative value is written in
  // full.
  EXPECT_EQ(json::encode(Params{{"category_ids", std::vector<std::int64_t>{4, 9, 4, INT64_MIN}}}).string(),
            R"({"category_ids":[4,9,4,-9223372036854775808]})");
  // UTF-8 text passes through unescaped, while the quote and the newline are escaped.
  EXPECT_EQ(json::encode(std::map<std::string, std::string>{{"t", "caf\xC3\xA9 \"q\"\n"}}).string(),
            "{\"t\":\"caf\xC3\xA9 \\\"q\\\"\\n\"}");

  // Invalid UTF-8 is rejected in values and in keys alike; a single lead byte with no continuation
  // is enough.
  EXPECT_THROW(json::encode(std::map<std::string, std::string>{{"t", "\xFF"}}), EncodingError);
  EXPECT_THROW(json::encode(std::map<std::string, std::string>{{"\xC3", "t"}}), EncodingError);
  // NaN and infinity have no JSON form, so encoding them throws.
  EXPECT_THROW(json::encode(std::vector<double>{std::numeric_limits<double>::quiet_NaN()}), EncodingError);
  EXPECT_THROW(json::encode(std::vector<double>{INFINITY}), EncodingError);
}
