/*
 * Checks IP host recognition through CanonicalizeIpAddress and its parsing and text helpers.
 * Table-driven tests pair each input with the expected family, and for valid IPv4 also the
 * canonical text, part count and written range; any input that is not an address must leave the
 * output empty. Separate tests confirm that parsing stays inside its range, that IPv6 zero-run
 * compression prefers the first longest run, and that parsed IPv6 bytes come out in network order.
 */
#include "url/url_canon_ip.h"

#include <string>

#include "gtest/gtest.h"

namespace url {
namespace {

// Builds a range over the whole string, since the helpers take the host as a range within a larger
// text.
UrlComponent WholeText(const std::string& text) {
  return UrlComponent(0, static_cast<int32_t>(text.size()));
}

// Family names let EXPECT_STREQ print a readable mismatch; "?" covers values outside the enum.
const char* FamilyName(HostFamily family) {
  switch (family) {
    case HostFamily::kNeutral:
      return "neutral";
    case HostFamily::kBroken:
      return "broken";
    case HostFamily::kIpv4:
      return "ipv4";
    case HostFamily::kIpv6:
      return "ipv6";
  }
  return "?";
}

TEST(Ipv4AddressTest, ReadsEveryFormAndTellsNamesFromBrokenAddresses) {
  struct Case {
    const char* input;
    HostFamily family;
    const char* canonical;  // for kIpv4
    // The number of parts in the IPv4 text, checked only for kIpv4.
    int32_t components;
  };
  // "0x" with no digits reads as 0. The long run of leading zeros does not count against the
  // 16-digit cap, while "99999999999999999999" is cut to 16 digits that already overflow.
  // "1.0xffffff" fits the three bytes left to a second part, but "1.0x1000000" does not. "08.1"
  // has a bad octal digit in an inner part, whereas "08x" has a foreign byte in its last part and
  // is a name. "1.2.3.4.." keeps an empty last part after one dot is dropped.
  const Case kCases[] = {
      {"1.2.3.4", HostFamily::kIpv4, "1.2.3.4", 4},
      {"0x12.1", HostFamily::kIpv4, "18.0.0.1", 2},
      {"10.20.30", HostFamily::kIpv4, "10.20.0.30", 3},
      {"4294967295", HostFamily::kIpv4, "255.255.255.255", 1},
      {"1.256", HostFamily::kIpv4, "1.0.1.0", 2},
      {"1.2.3.4.", HostFamily::kIpv4, "1.2.3.4", 4},
      {"0300.0250.0.01", HostFamily::kIpv4, "192.168.0.1", 4},
      {"0xC0.0XA8.0x0.0x1", HostFamily::kIpv4, "192.168.0.1", 4},
      {"0x", HostFamily::kIpv4, "0.0.0.0", 1},
      {"00000000000000000000001.2.3.4", HostFamily::kIpv4, "1.2.3.4", 4},
      {"0xffffffff", HostFamily::kIpv4, "255.255.255.255", 1},
      {"1.0xffffff", HostFamily::kIpv4, "1.255.255.255", 2},
      {"256.1", HostFamily::kBroken, nullptr, 0},
      {"4294967296", HostFamily::kBroken, nullptr, 0},
      {"1.2.3.4.5", HostFamily::kBroken, nullptr, 0},
      {"09", HostFamily::kBroken, nullptr, 0},
      {"08.1", HostFamily::kBroken, nullptr, 0},
      {"1..2", HostFamily::kBroken, nullptr, 0},
      {"x.1", HostFamily::kBroken, nullptr, 0},
      {".1", HostFamily::kBroken, nullptr, 0},
      {"1.0x1000000", HostFamily::kBroken, nullptr, 0},
      {"1.2.65536", HostFamily::kBroken, nullptr, 0},
      {"99999999999999999999", HostFamily::kBroken, nullptr, 0},
      {"1.x", HostFamily::kNeutral, nullptr, 0},
      {"myhost", HostFamily::kNeutral, nullptr, 0},
      {"1.2.3.4..", HostFamily::kNeutral, nullptr, 0},
      {"08x", HostFamily::kNeutral, nullptr, 0},
      {".", HostFamily::kNeutral, nullptr, 0},
      {"", HostFamily::kNeutral, nullptr, 0},
  };
  for (const Case& c : kCases) {
    const std::string text = c.input;
    InlineCanonicalBuffer<char, 64> out;
    HostCanonResult result;
    CanonicalizeIpAddress(text.data(), WholeText(text), &out, &result);
    EXPECT_STREQ(FamilyName(c.family), FamilyName(result.family)) << c.input;
    if (c.family == HostFamily::kIpv4) {
      EXPECT_EQ(c.canonical, std::string(out.Data(), out.Length())) << c.input;
      EXPECT_EQ(c.components, result.ipv4_component_count) << c.input;
      // The buffer starts empty, so the written range must begin at 0 and cover everything
      // written.
      EXPECT_EQ(UrlComponent(0, static_cast<int32_t>(out.Length())), result.out_host);
    } else {
      // Neutral and broken results must write nothing.
      EXPECT_EQ(0u, out.Length()) << c.input;
    }
  }
}

TEST(Ipv4AddressTest, ReadsOnlyItsRange) {
  // The host sits inside a larger text; bytes around it must not count.
  const std::string text = "9.9.1.2.3.4.9";
  uint8_t address[4] = {};
  int32_t count = 0;
  EXPECT_EQ(HostFamily::kIpv4, ParseIpv4Address(text.data(), UrlComponent(4, 7), address, &count));
  EXPECT_EQ(4, count);
  EXPECT_EQ(1, address[0]);
  EXPECT_EQ(4, address[3]);
}

TEST(Ipv6AddressTest, CanonicalText) {
  struct Case {
    const char* input;
    const char* canonical;  // null: not a valid address
  };
  // The valid cases show an embedded IPv4 part, even one with a hex part, rewritten as two hex
  // groups, a "::" standing for one group written out as "0", and single zero groups left
  // uncompressed. The invalid cases cover a second "::", groups over four digits, IPv4 parts that
  // are short, end in a dot or are out of range, eight groups with "::", and a non-ASCII byte.
  const Case kCases[] = {
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[1::]", "[1::]"},
      {"[::]", "[::]"},
      {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},
      {"[1:0:0:2:0:0:0:4]", "[1:0:0:2::4]"},
      {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},
      {"[0:1:2:3:4:5:6:0]", "[0:1:2:3:4:5:6:0]"},
      {"[ABCD:EF01:2345:6789:abcd:ef01:2345:6789]", "[abcd:ef01:2345:6789:abcd:ef01:2345:6789]"},
      {"[0001:02:3::]", "[1:2:3::]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
      {"[::0x1.2.3.4]", "[::102:304]"},
      {"[1:2:3:4::5:6:7]", "[1:2:3:4:0:5:6:7]"},
      {"[1::2::3]", nullptr},
      {"[12345::]", nullptr},
      {"[::1.2.3]", nullptr},
      {"[::1.2.3.4.]", nullptr},
      {"[::1.2.3.256]", nullptr},
      {"[1:2:3:4:5:6:7:8:9]", nullptr},
      {"[1:2:3:4:5:6:7]", nullptr},
      {"[1:2:3:4:5:6:7:8::]", nullptr},
      {"[1:2:3:4:5:6:7::8]", nullptr},
      {"[:1::]", nullptr},
      {"[1::2:]", nullptr},
      {"[1:]", nullptr},
      {"[:::]", nullptr},
      {"[]", nullptr},
      {"[x]", nullptr},
      {"[1:g::]", nullptr},
      {"[::1\xC3\xA9]", nullptr},
      {"[1:2:3:4:5:6:7:1.2.3.4]", nullptr},
  };
  for (const Case& c : kCases) {
    const std::string text = c.input;
    InlineCanonicalBuffer<char, 64> out;
    HostCanonResult result;
    CanonicalizeIpAddress(text.data(), WholeText(text), &out, &result);
    if (c.canonical) {
      EXPECT_STREQ("ipv6", FamilyName(result.family)) << c.input;
      EXPECT_EQ(c.canonical, std::string(out.Data(), out.Length())) << c.input;
    } else {
      // Brackets and colons that do not make an address never pass as a name.
      EXPECT_STREQ("broken", FamilyName(result.family)) << c.input;
      EXPECT_EQ(0u, out.Length()) << c.input;
    }
  }
}

TEST(Ipv6AddressTest, CompressesTheFirstLongestZeroRun) {
  struct Case {
    uint16_t groups[8];
    const char* text;
  };
  // A tie goes to the first run, as in "1::2:0:0:3:4", while a longer later run wins, as in
  // "1:0:0:2::4"; a single zero group is never compressed.
  const Case kCases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},
      {{1, 0, 0, 2, 0, 0, 0, 4}, "1:0:0:2::4"},
      {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},
      {{0xfe80, 0, 0, 0, 0x1ff, 0xfe23, 0x4567, 0x890a}, "fe80::1ff:fe23:4567:890a"},
      {{0x10, 0x100, 0x1000, 0, 0, 0xf, 0xff, 0xfff}, "10:100:1000::f:ff:fff"},
  };
  for (const Case& c : kCases) {
    uint8_t address[16];
    // Groups are packed high byte first, the network order AppendIpv6Text reads.
    for (int g = 0; g < 8; ++g) {
      address[2 * g] = static_cast<uint8_t>(c.groups[g] >> 8);
      address[2 * g + 1] = static_cast<uint8_t>(c.groups[g] & 0xFF);
    }
    InlineCanonicalBuffer<char, 64> out;
    AppendIpv6Text(address, &out);
    EXPECT_EQ(c.text, std::string(out.Data(), out.Length()));
  }
}

TEST(Ipv6AddressTest, AddressBytes) {
  // The "::" here stands for three zero groups, the six zero bytes after 0x0d 0xb8.
  const std::string text = "[2001:db8::ff00:42:8329]";
  uint8_t address[16] = {};
  ASSERT_TRUE(ParseIpv6Address(text.data(), WholeText(text), address));
  const uint8_t expected[16] = {0x20, 0x01, 0x0d, 0xb8, 0,    0,    0,    0,
                                0,    0,    0xff, 0x00, 0x00, 0x42, 0x83, 0x29};
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(expected[i], address[i]) << i;
}

}  // namespace
}  // namespace url
