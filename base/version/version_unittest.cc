/*
 * Tests Version and ParseVersionComponents from two case tables. In the first, each text is parsed
 * and checked for validity, its components and its printed form, both through GetString and
 * through operator<<. In the second, CompareTo and every comparison operator must agree, with the
 * operands taken both ways round.
 */
#include "base/version/version.h"

#include <sstream>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(Version, ParsesAndPrints) {
  struct Case {
    const char* text;
    std::vector<uint32_t> components;  // empty: invalid
    const char* printed;
  };
  // Leading zeros are allowed after the first component, so "1.02" prints as "1.2", but "01.2" and
  // "00" fail. The 32-bit limit holds in any position: 4294967295 parses and 4294967296 fails.
  // Signs, spaces, letters and empty components all give an empty, invalid version.
  const Case kCases[] = {
      {"2.0.0.7", {2, 0, 0, 7}, "2.0.0.7"},
      {"1.02", {1, 2}, "1.2"},
      {"0.1", {0, 1}, "0.1"},
      {"0", {0}, "0"},
      {"4294967295", {4294967295u}, "4294967295"},
      {"1.4294967295.007", {1, 4294967295u, 7}, "1.4294967295.7"},
      {"01.2", {}, "invalid"},
      {"00", {}, "invalid"},
      {"", {}, "invalid"},
      {".", {}, "invalid"},
      {"1.", {}, "invalid"},
      {".1", {}, "invalid"},
      {"1..2", {}, "invalid"},
      {"+1.2", {}, "invalid"},
      {"1.+2", {}, "invalid"},
      {"1.-2", {}, "invalid"},
      {"-1", {}, "invalid"},
      {" 1.2", {}, "invalid"},
      {"1.2 ", {}, "invalid"},
      {"1. 2", {}, "invalid"},
      {"1.a", {}, "invalid"},
      {"1.2x", {}, "invalid"},
      {"4294967296.0", {}, "invalid"},
      {"1.4294967296", {}, "invalid"},
  };
  for (const Case& c : kCases) {
    const Version version(c.text);
    EXPECT_EQ(!c.components.empty(), version.IsValid()) << '"' << c.text << '"';
    EXPECT_EQ(c.components, version.components()) << '"' << c.text << '"';
    EXPECT_EQ(c.printed, version.GetString()) << '"' << c.text << '"';
    std::ostringstream stream;
    stream << version;
    EXPECT_EQ(c.printed, stream.str()) << '"' << c.text << '"';

    // The free parser must give the same validity as the constructor. Its output vector is not
    // compared, since on failure it holds no meaningful value.
    std::vector<uint32_t> components;
    EXPECT_EQ(!c.components.empty(), ParseVersionComponents(c.text, &components))
        << '"' << c.text << '"';
  }
}

TEST(Version, OrdersComponentByComponent) {
  struct Case {
    const char* lhs;
    const char* rhs;
    int expected;
  };
  // "invalid" is not a version text, so it parses to no components and compares as all zeros:
  // equal to "0" and "0.0.0", lower than "0.1". The 4294967295 case would come out reversed if
  // components were compared as signed 32-bit values.
  const Case kCases[] = {
      {"1.0", "1.0.0", 0},
      {"1", "1.0.0", 0},
      {"1.0.0.0", "1", 0},
      {"1.0.1", "1.0", 1},
      {"1.0.0.1", "1", 1},
      {"1.10", "1.9", 1},
      {"2", "1.99.99", 1},
      {"1.2.3", "1.2.3", 0},
      {"4294967295", "4294967294.9", 1},  // compared as unsigned
      {"invalid", "0", 0},
      {"invalid", "0.0.0", 0},
      {"invalid", "0.1", -1},
  };
  for (const Case& c : kCases) {
    const Version lhs(c.lhs);
    const Version rhs(c.rhs);
    // Both ways round, and every operator agrees with the comparison.
    for (int flip = 0; flip < 2; ++flip) {
      const Version& a = flip ? rhs : lhs;
      const Version& b = flip ? lhs : rhs;
      // Swapping the operands must negate the result: "1.0.1" vs "1.0" gives 1, and "1.0" vs
      // "1.0.1" gives -1.
      const int expected = flip ? -c.expected : c.expected;
      const std::string label = a.GetString() + " vs " + b.GetString();
      EXPECT_EQ(expected, a.CompareTo(b)) << label;
      EXPECT_EQ(expected == 0, a == b) << label;
      EXPECT_EQ(expected != 0, a != b) << label;
      EXPECT_EQ(expected < 0, a < b) << label;
      EXPECT_EQ(expected > 0, a > b) << label;
      EXPECT_EQ(expected >= 0, a >= b) << label;
    }
  }
}

}  // namespace
}  // namespace base
