/*
 * Checks EncodeCborHeader against fixed encodings at each width boundary, against rooms too small
 * by one byte, and with null outputs; the expected bytes are built with FromHex.
 */
#include "drav/drav_parser/cbor_writer.h"

#include <string>
#include <vector>

#include "drav/drav_parser/cbor_walker_for_testing.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

using test::FromHex;
using Bytes = std::vector<uint8_t>;

TEST(EncodeCborHeader, WritesTheShortestForm) {
  struct Case {
    int type_code;
    uint64_t argument;
    const char* hex;
  };
  // The cases sit on both sides of each width step (23/24, 0xFF/0x100, 0xFFFF/0x10000,
  // 0xFFFFFFFF/0x100000000), so an off-by-one in a threshold would change a length.
  const Case kCases[] = {
      {0, 0, "00"},
      {0, 23, "17"},
      {0, 24, "1818"},
      {0, 0xFF, "18ff"},
      {0, 0x100, "190100"},
      {0, 0xFFFF, "19ffff"},
      {0, 0x10000, "1a00010000"},
      {0, 0xFFFFFFFF, "1affffffff"},
      {0, 0x100000000, "1b0000000100000000"},
      {0, UINT64_MAX, "1bffffffffffffffff"},
      {2, 0, "40"},
      {2, 300, "59012c"},
      {3, 4, "64"},
      {3, 24, "7818"},
      {4, 3, "83"},
      {4, 0x10000, "9a00010000"},
      {5, 2, "a2"},
      {5, 0x100000000, "bb0000000100000000"},
      // Codes of types the writer does not write give an unsigned integer.
      {1, 5, "05"},
      {6, 24, "1818"},
      {7, 0x100, "190100"},
      {-1, 1, "01"},
      {8, 0, "00"},
  };
  for (const Case& c : kCases) {
    const std::string label = std::to_string(c.type_code) + "," + std::to_string(c.argument);
    // Twelve bytes of 0xEE are longer than any header, so a byte written past the header shows up
    // as a changed fill byte.
    Bytes destination(12, 0xEE);
    uint64_t length = destination.size();
    EXPECT_EQ(kStateOk, EncodeCborHeader(c.type_code, c.argument, destination.data(), &length))
        << label;
    const Bytes expected = FromHex(c.hex);
    ASSERT_EQ(expected.size(), length) << label;
    EXPECT_EQ(expected, Bytes(destination.begin(), destination.begin() + length)) << label;
    for (size_t i = length; i < destination.size(); ++i)
      EXPECT_EQ(0xEE, destination[i]) << label << " wrote past the header at " << i;
  }
}

TEST(EncodeCborHeader, WritesNothingWithoutRoomButSaysHowMuchItNeeds) {
  struct Case {
    uint64_t argument;
    uint64_t room;
    ParseState result;
    uint64_t length;
  };
  const Case kCases[] = {
      {256, 2, kStateNeedMoreBuffer, 3},         {256, 3, kStateOk, 3},
      {0, 0, kStateNeedMoreBuffer, 1},           {0, 1, kStateOk, 1},
      {24, 1, kStateNeedMoreBuffer, 2},          {0x10000, 4, kStateNeedMoreBuffer, 5},
      {0x100000000, 8, kStateNeedMoreBuffer, 9}, {0x100000000, 9, kStateOk, 9},
  };
  for (const Case& c : kCases) {
    const std::string label = std::to_string(c.argument) + " in " + std::to_string(c.room);
    // One byte more than the stated room, so a write just past the room is caught by the
    // comparison below.
    Bytes destination(c.room + 1, 0xEE);
    uint64_t length = c.room;
    EXPECT_EQ(c.result, EncodeCborHeader(3, c.argument, destination.data(), &length)) << label;
    EXPECT_EQ(c.length, length) << label;
    if (c.result != kStateOk) {
      EXPECT_EQ(Bytes(c.room + 1, 0xEE), destination) << label;
    }
  }
}

TEST(EncodeCborHeader, RefusesNullOuts) {
  uint8_t destination[9];
  EXPECT_EQ(kStateBadParameters, EncodeCborHeader(0, 1, destination, nullptr));
  uint64_t length = 9;
  EXPECT_EQ(kStateBadParameters, EncodeCborHeader(0, 1, nullptr, &length));
  // The length is set before the destination is checked, so a null destination still reports the
  // one byte needed.
  EXPECT_EQ(1u, length);
}

}  // namespace
}  // namespace drav::parser
