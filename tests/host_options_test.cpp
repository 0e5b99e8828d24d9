/*
 * Checks HostOptions::parse against command lines: the result with no arguments, one line that
 * sets every option, and a list of lines that must each throw UsageError. Every case goes through
 * the local parse helper, which adds a program name in front and passes kButtons as the names
 * --press may take.
 */
#include <gtest/gtest.h>

#include "platform/widgetkit/HostOptions.hpp"

using platform::widgetkit::HostOptions;
using platform::widgetkit::UsageError;
using platform::widgetkit::WidgetFamily;

namespace {
// A name's position here is what pressButton holds: "dislike" is at index 1, which the accepted
// case expects.
const std::vector<std::string> kButtons = {"like", "dislike"};

// args is taken by value so the program name can be inserted at the front. args.data() stays valid
// for the whole call because the vector lives until parse returns.
HostOptions parse(std::vector<const char*> args) {
  args.insert(args.begin(), "lumora-widget");
  return HostOptions::parse(static_cast<int>(args.size()), args.data(), kButtons);
}
}  // namespace

TEST(HostOptions, Defaults) {
  const auto o = parse({});
  EXPECT_EQ(o.family, WidgetFamily::systemMedium);
  EXPECT_FALSE(o.scale) << "the host picks the scale for the window or the file";
  EXPECT_FALSE(o.output);
  EXPECT_FALSE(o.once);
  EXPECT_FALSE(o.pressButton);
}

TEST(HostOptions, AcceptedCommandLines) {
  const auto o = parse({"--family", "large", "--scale", "1", "--output", "/tmp/x", "--once", "--press", "dislike"});
  EXPECT_EQ(o.family, WidgetFamily::systemLarge);
  EXPECT_EQ(o.scale, 1.0);
  EXPECT_EQ(o.output, std::filesystem::path("/tmp/x"));
  EXPECT_TRUE(o.once);
  EXPECT_EQ(o.pressButton, 1u);
  EXPECT_TRUE(parse({"--describe"}).describe);
  EXPECT_TRUE(parse({"--help"}).help);
}

TEST(HostOptions, RejectedCommandLines) {
  // The rejected cases show two rules. --press with a listed name still throws without --once. An
  // unlisted name throws even with --once.
  const std::vector<std::vector<const char*>> cases = {
      {"--family", "huge"}, {"--family"},       {"--scale", "0"},  {"--scale", "2x"}, {"--scale", "nan"},
      {"--press", "like"},  {"--once", "--press", "love"}, {"--output", ""}, {"--bogus"},
  };
  for (const auto& c : cases) EXPECT_THROW(parse(c), UsageError) << c.front();
}
