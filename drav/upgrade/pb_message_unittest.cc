/*
 * Tests the upgrade codec against hand-written byte strings and against protoc in both directions.
 * Small PbMessage subclasses (OneField, Inner, Probe, AllTypes) set a static field table in their
 * constructor and map field numbers to members through PbFieldAddress, which is all the codec
 * uses. Encode calls ByteSize before serializing into a buffer of exactly that size. Decode parses
 * into a message the caller supplies, so a parse merges into whatever that message already holds.
 * Results are compared as hex text from ToHex or as one-line message text from each class's Text,
 * and log output is read through a capture object scoped to each case.
 */
#include "drav/upgrade/pb_message.h"

#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drav/common/drav_log.h"
#include "drav/common/drav_log_capture_for_testing.h"
#include "drav/upgrade/protoc_for_testing.h"
#include "gtest/gtest.h"

namespace drav::upgrade {
namespace {

using Bytes = std::vector<uint8_t>;

// "08 7F" -> {0x08, 0x7F}.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  // Each non-space position starts a two-character pair read in base 16: for "08 7F", index 0
  // gives 0x08, the space at index 2 is skipped and index 3 gives 0x7F. An empty string gives an
  // empty vector, which the "empty input" case relies on.
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// Two uppercase digits per byte with a single space between bytes and none at the ends, so {0x08,
// 0x7F} gives "08 7F" and no bytes gives "". Every expected byte string in these tests is written
// in this exact form.
std::string ToHex(const Bytes& bytes) {
  std::string hex;
  char buffer[4];
  for (uint8_t byte : bytes) {
    // The four-char buffer holds " XX" plus its terminator; the form without the leading space is
    // used only while the result is still empty, that is, for the first byte.
    snprintf(buffer, sizeof(buffer), hex.empty() ? "%02X" : " %02X", byte);
    hex += buffer;
  }
  return hex;
}

// Sizes the message, writes it into a buffer of exactly that size and checks
// that the write filled it.
Bytes Encode(PbMessage& message) {
  // The size must come first because the buffer is made exactly that large; the position check
  // then shows that the announced size and the bytes actually written agree.
  Bytes bytes(message.ByteSize());
  PbOutputStream output(bytes.data(), bytes.size());
  EXPECT_TRUE(message.SerializeToCodedStream(&output));
  EXPECT_EQ(bytes.size(), output.position());
  return bytes;
}

bool Decode(const Bytes& bytes, PbMessage* message) {
  // The stream borrows the vector's storage, which outlives the parse. The message is not cleared
  // first, so callers pass a fresh one unless merging is the point of the test.
  PbInputStream input(bytes.data(), bytes.size());
  return message->ParseFromCodedStream(&input);
}

using LogCapture = ::drav::test::DravLogCapture;

// One field of type kType, number 1.
template <uint32_t kType, typename Storage>
class OneField : public PbMessage {
 public:
  // The base starts with no table, so the table has to be set here, before anything sizes or
  // parses the message.
  OneField() { SetFieldTable(kFields); }
  void* MutableField(uint32_t number) override {
    // Any other number, 0 included, gives null, and the parse cases show such a field is skipped
    // as unknown.
    return number == 1 ? PbFieldAddress(value) : nullptr;
  }

  // Value-initialised, so each storage type starts at zero or empty; the encode cases show that
  // such an unset field is still written ("08 00", "0A 00").
  Storage value{};

 private:
  static constexpr PbFieldInfo kFields[] = {{1, "value", kType, kPbLabelOptional}};
  // Fails the build when a template argument names a type the codec cannot handle, such as
  // kPbTypeInt64.
  static_assert(PbFieldTableIsSupported(kFields));
};

class Inner : public PbMessage {
 public:
  // With its defaults this message writes 08 00 12 00, four bytes, which is why a nested Inner
  // left at defaults appears with length byte 04.
  Inner() { SetFieldTable(kFields); }
  void* MutableField(uint32_t number) override {
    switch (number) {
      case 1:
        return PbFieldAddress(a);
      case 2:
        return PbFieldAddress(b);
      default:
        return nullptr;
    }
  }
  // Renders as (a,b), for example (5,x); an empty b prints nothing, so a default Inner reads (0,).
  std::string Text() const { return "(" + std::to_string(a) + "," + b.ToString() + ")"; }

  int32_t a = 0;
  PbString b;

 private:
  static constexpr PbFieldInfo kFields[] = {
      {1, "a", kPbTypeInt32, kPbLabelOptional},
      {2, "b", kPbTypeString, kPbLabelOptional},
  };
  static_assert(PbFieldTableIsSupported(kFields));
};

// A message for the reading rules: an int32 with a default of 7, a string, a
// nested message, repeated messages and integers, and fields with two- and
// three-byte tags.
class Probe : public PbMessage {
 public:
  Probe() { SetFieldTable(kFields); }
  // Numbers 20 and 100000 are there for their tag lengths: 20 << 3 = 160 is the two-byte varint A0
  // 01, and 100000 << 3 = 800000 is the three-byte 80 EA 30.
  void* MutableField(uint32_t number) override {
    switch (number) {
      case 1:
        return PbFieldAddress(i);
      case 2:
        return PbFieldAddress(s);
      case 3:
        return PbFieldAddress(n);
      case 4:
        return PbFieldAddress(r);
      case 5:
        return PbFieldAddress(ri);
      case 20:
        return PbFieldAddress(high);
      case 100000:
        return PbFieldAddress(far);
      default:
        return nullptr;
    }
  }
  std::string Text() const {
    // Every field goes into one line in table order, so a single string compare checks the whole
    // message after a parse; repeated messages are concatenated with no separator and repeated
    // integers are joined by commas.
    std::string text = "i=" + std::to_string(i) + " s=" + s.ToString() + " n=" + n.Text() + " r=[";
    for (size_t e = 0; e < r.size(); ++e)
      text += r.Get(e)->Text();
    text += "] ri=[";
    for (size_t e = 0; e < ri.size(); ++e)
      text += (e ? "," : "") + std::to_string(*ri.Get(e));
    return text + "] high=" + std::to_string(high) + " far=" + std::to_string(far);
  }

  // A non-zero default tells a field absent from the input, which keeps 7, apart from one read as
  // zero.
  int32_t i = 7;
  PbString s;
  Inner n;
  PbRepeatedField<Inner> r;
  PbRepeatedField<int32_t> ri;
  int32_t high = 0;
  int32_t far = 0;

 private:
  // Numbers must rise and stay below 2^29 for the static_assert to pass; the gap between 5 and 20
  // leaves 6 free for the unknown-field cases.
  static constexpr PbFieldInfo kFields[] = {
      {1, "i", kPbTypeInt32, kPbLabelOptional},        {2, "s", kPbTypeString, kPbLabelOptional},
      {3, "n", kPbTypeMessage, kPbLabelOptional},      {4, "r", kPbTypeMessage, kPbLabelRepeated},
      {5, "ri", kPbTypeInt32, kPbLabelRepeated},       {20, "high", kPbTypeInt32, kPbLabelOptional},
      {100000, "far", kPbTypeInt32, kPbLabelOptional},
  };
  static_assert(PbFieldTableIsSupported(kFields));
};

// The Text of a fresh Probe; cases where nothing should be merged compare against it.
constexpr char kDefaultProbe[] = "i=7 s= n=(0,) r=[] ri=[] high=0 far=0";

// kAllTypesText expects protoc to print the value 2 of the enum field as SHADE_DARK.
enum Shade : int32_t { kShadeNone = 0, kShadeLight = 1, kShadeDark = 2 };

// drav_testing.AllTypes of testdata/pb_codec_types_for_testing.proto.
class AllTypes : public PbMessage {
 public:
  AllTypes() { SetFieldTable(kFields); }
  // Each of the eleven supported types appears once as a singular field at numbers 1 to 11, and
  // six of them again as repeated fields, so one message covers every type the codec handles; 12
  // to 15 are unassigned and 100000 takes a three-byte tag.
  void* MutableField(uint32_t number) override {
    switch (number) {
      case 1:
        return PbFieldAddress(f_float);
      case 2:
        return PbFieldAddress(f_int32);
      case 3:
        return PbFieldAddress(f_fixed32);
      case 4:
        return PbFieldAddress(f_bool);
      case 5:
        return PbFieldAddress(f_string);
      case 6:
        return PbFieldAddress(f_message);
      case 7:
        return PbFieldAddress(f_bytes);
      case 8:
        return PbFieldAddress(f_uint32);
      case 9:
        return PbFieldAddress(f_enum);
      case 10:
        return PbFieldAddress(f_sfixed32);
      case 11:
        return PbFieldAddress(f_sint32);
      case 16:
        return PbFieldAddress(r_int32);
      case 17:
        return PbFieldAddress(r_string);
      case 18:
        return PbFieldAddress(r_message);
      case 19:
        return PbFieldAddress(r_sint32);
      case 20:
        return PbFieldAddress(r_float);
      case 21:
        return PbFieldAddress(r_bool);
      case 100000:
        return PbFieldAddress(f_far);
      default:
        return nullptr;
    }
  }

  float f_float = 0;
  int32_t f_int32 = 0;
  uint32_t f_fixed32 = 0;
  bool f_bool = false;
  PbString f_string;
  Inner f_message;
  PbString f_bytes;
  uint32_t f_uint32 = 0;
  // Stored as a plain int32_t, as the base's storage rules say for enums.
  int32_t f_enum = kShadeNone;
  int32_t f_sfixed32 = 0;
  int32_t f_sint32 = 0;
  PbRepeatedField<int32_t> r_int32;
  PbRepeatedField<PbString> r_string;
  PbRepeatedField<Inner> r_message;
  PbRepeatedField<int32_t> r_sint32;
  PbRepeatedField<float> r_float;
  PbRepeatedField<bool> r_bool;
  int32_t f_far = 0;

 private:
  static constexpr PbFieldInfo kFields[] = {
      {1, "f_float", kPbTypeFloat, kPbLabelOptional},
      {2, "f_int32", kPbTypeInt32, kPbLabelOptional},
      {3, "f_fixed32", kPbTypeFixed32, kPbLabelOptional},
      {4, "f_bool", kPbTypeBool, kPbLabelOptional},
      {5, "f_string", kPbTypeString, kPbLabelOptional},
      {6, "f_message", kPbTypeMessage, kPbLabelOptional},
      {7, "f_bytes", kPbTypeBytes, kPbLabelOptional},
      {8, "f_uint32", kPbTypeUint32, kPbLabelOptional},
      {9, "f_enum", kPbTypeEnum, kPbLabelOptional},
      {10, "f_sfixed32", kPbTypeSfixed32, kPbLabelOptional},
      {11, "f_sint32", kPbTypeSint32, kPbLabelOptional},
      {16, "r_int32", kPbTypeInt32, kPbLabelRepeated},
      {17, "r_string", kPbTypeString, kPbLabelRepeated},
      {18, "r_message", kPbTypeMessage, kPbLabelRepeated},
      {19, "r_sint32", kPbTypeSint32, kPbLabelRepeated},
      {20, "r_float", kPbTypeFloat, kPbLabelRepeated},
      {21, "r_bool", kPbTypeBool, kPbLabelRepeated},
      {100000, "f_far", kPbTypeInt32, kPbLabelOptional},
  };
  static_assert(PbFieldTableIsSupported(kFields));
};

constexpr char kTypesProto[] = "pb_codec_types_for_testing.proto";

TEST(PbCodecTest, WireTypesAreTheStandardMapping) {
  // The index is the descriptor type number; asking for 19, one past the table, must return -1
  // rather than read beyond it.
  const int32_t expected[] = {-1, 1, 5, 0, 0, 0, 1, 5, 0, 2, 3, 2, 2, 0, 0, 5, 1, 0, 0};
  for (uint32_t type = 0; type < std::size(expected); ++type)
    EXPECT_EQ(expected[type], PbWireTypeOf(type)) << "type " << type;
  EXPECT_EQ(-1, PbWireTypeOf(19));
}

TEST(PbCodecTest, FieldTablesOfUnsupportedTypesAreRefused) {
  // Each table breaks exactly one rule: an unsupported 64-bit type, a group, a label of 4 above
  // repeated, numbers that fall, and number 0, which is not above the starting previous of 0.
  static constexpr PbFieldInfo kInt64[] = {{1, "x", kPbTypeInt64, kPbLabelOptional}};
  static constexpr PbFieldInfo kGroup[] = {{1, "x", kPbTypeGroup, kPbLabelOptional}};
  static constexpr PbFieldInfo kBadLabel[] = {{1, "x", kPbTypeInt32, 4}};
  static constexpr PbFieldInfo kOutOfOrder[] = {{2, "x", kPbTypeInt32, kPbLabelOptional},
                                                {1, "y", kPbTypeInt32, kPbLabelOptional}};
  static constexpr PbFieldInfo kZero[] = {{0, "x", kPbTypeInt32, kPbLabelOptional}};
  static_assert(!PbFieldTableIsSupported(kInt64));
  static_assert(!PbFieldTableIsSupported(kGroup));
  static_assert(!PbFieldTableIsSupported(kBadLabel));
  static_assert(!PbFieldTableIsSupported(kOutOfOrder));
  static_assert(!PbFieldTableIsSupported(kZero));
}

TEST(PbCodecTest, VarintSizes) {
  struct Case {
    uint32_t value;
    size_t size;
  };
  // Each pair of neighbouring cases is the largest value of one size and the smallest of the next,
  // at 2^7, 2^14, 2^21 and 2^28.
  const Case kCases[] = {{0, 1},          {0x7F, 1},      {0x80, 2},     {0x3FFF, 2},
                         {0x4000, 3},     {0x1FFFFF, 3},  {0x200000, 4}, {0xFFFFFFF, 4},
                         {0x10000000, 5}, {0xFFFFFFFF, 5}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.size, VarintSize32(c.value)) << c.value;
}

// Each supported type as the only field, number 1: the bytes written and the
// size announced before.
TEST(PbCodecTest, EncodesEachTypeAsTheWireFormatSays) {
  struct Case {
    const char* name;
    std::function<Bytes()> encode;
    const char* bytes;
  };
  // Returns a closure capturing v by value, so each case builds and encodes its own message only
  // when the loop runs it.
  auto int32 = [](int32_t v) {
    return [v] {
      OneField<kPbTypeInt32, int32_t> m;
      m.value = v;
      return Encode(m);
    };
  };
  // Tag 08 is field 1 with wire type 0. For 128 the low seven bits are 0, sent with the
  // continuation bit as 80, then 01. For -1 only its 32 bits are written, so it takes five bytes
  // ending in 0F, the top four bits.
  const Case kCases[] = {
      {"int32 0 (unset, still written)", int32(0), "08 00"},
      {"int32 127", int32(127), "08 7F"},
      {"int32 128", int32(128), "08 80 01"},
      {"int32 0x3FFF", int32(0x3FFF), "08 FF 7F"},
      {"int32 0x4000", int32(0x4000), "08 80 80 01"},
      {"int32 0x10000000", int32(0x10000000), "08 80 80 80 80 01"},
      {"int32 -1 in five bytes", int32(-1), "08 FF FF FF FF 0F"},
      {"int32 min", int32(INT32_MIN), "08 80 80 80 80 08"},
      {"uint32 max",
       [] {
         OneField<kPbTypeUint32, uint32_t> m;
         m.value = 0xFFFFFFFF;
         return Encode(m);
       },
       "08 FF FF FF FF 0F"},
      {"enum 2",
       [] {
         OneField<kPbTypeEnum, int32_t> m;
         m.value = 2;
         return Encode(m);
       },
       "08 02"},
      {"sint32 -1 zig-zag",
       [] {
         // Zig-zag maps n to (n << 1) ^ (n >> 31): -1 becomes 1, -64 becomes 127 (7F), and
         // INT32_MAX becomes 0xFFFFFFFE, still five bytes.
         OneField<kPbTypeSint32, int32_t> m;
         m.value = -1;
         return Encode(m);
       },
       "08 01"},
      {"sint32 -64 zig-zag",
       [] {
         OneField<kPbTypeSint32, int32_t> m;
         m.value = -64;
         return Encode(m);
       },
       "08 7F"},
      {"sint32 max zig-zag",
       [] {
         OneField<kPbTypeSint32, int32_t> m;
         m.value = INT32_MAX;
         return Encode(m);
       },
       "08 FE FF FF FF 0F"},
      {"bool true",
       [] {
         OneField<kPbTypeBool, bool> m;
         m.value = true;
         return Encode(m);
       },
       "08 01"},
      {"fixed32",
       [] {
         // Fixed-width values go out under wire type 5, hence tag 0D, with the lowest byte 78
         // first.
         OneField<kPbTypeFixed32, uint32_t> m;
         m.value = 0x12345678;
         return Encode(m);
       },
       "0D 78 56 34 12"},
      {"sfixed32 -2",
       [] {
         OneField<kPbTypeSfixed32, int32_t> m;
         m.value = -2;
         return Encode(m);
       },
       "0D FE FF FF FF"},
      {"float 1.5",
       [] {
         OneField<kPbTypeFloat, float> m;
         // 1.5f has the IEEE 754 bit pattern 0x3FC00000, written little-endian as 00 00 C0 3F.
         m.value = 1.5f;
         return Encode(m);
       },
       "0D 00 00 C0 3F"},
      {"string empty (unset, still written)",
       [] {
         OneField<kPbTypeString, PbString> m;
         return Encode(m);
       },
       "0A 00"},
      {"bytes with a zero",
       [] {
         OneField<kPbTypeBytes, PbString> m;
         // The explicit length keeps the embedded zero byte, which a NUL-terminated literal would
         // cut off.
         m.value.Assign(std::string_view("a\0b", 3));
         return Encode(m);
       },
       "0A 03 61 00 62"},
      {"message, all defaults written",
       [] {
         // A singular sub-message is written even at its defaults: tag 0A, then 04, the length of
         // Inner's default bytes.
         OneField<kPbTypeMessage, Inner> m;
         return Encode(m);
       },
       "0A 04 08 00 12 00"},
      {"inner message alone",
       [] {
         Inner m;
         return Encode(m);
       },
       "08 00 12 00"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.bytes, ToHex(c.encode())) << c.name;
}

TEST(PbCodecTest, RepeatedFieldsWriteOneTaggedEntryPerElementNeverPacked) {
  Probe probe;
  // A repeated field with no elements writes nothing, unlike a singular field. Once filled, each
  // element gets its own tag, 22 for field 4 and 28 for field 5, in table order, so the entries
  // fall between n and high; 300 is written as AC 02.
  const std::string none = ToHex(Encode(probe));
  // Only the singular fields: no entry for the empty repeated ones.
  EXPECT_EQ("08 07 12 00 1A 04 08 00 12 00 A0 01 00 80 EA 30 00", none);

  for (int32_t v : {1, 2, 300})
    *probe.ri.Add() = v;
  probe.r.Add()->a = 5;
  probe.r.Add()->b.Assign("x");
  probe.r.Add();
  EXPECT_EQ(
      "08 07 12 00 1A 04 08 00 12 00 "
      "22 04 08 05 12 00 22 05 08 00 12 01 78 22 04 08 00 12 00 "
      "28 01 28 02 28 AC 02 A0 01 00 80 EA 30 00",
      ToHex(Encode(probe)));
}

TEST(PbCodecTest, WritesThatDoNotFitFail) {
  // Every room smaller than ByteSize must fail. The buffer has one guard byte past the room given
  // to the stream, and it must stay zero, which shows nothing was written past the limit.
  Probe probe;
  probe.s.Assign("hello");
  const uint64_t size = probe.ByteSize();
  for (uint64_t room = 0; room < size; ++room) {
    Bytes buffer(room + 1);
    PbOutputStream output(buffer.data(), room);
    EXPECT_FALSE(probe.SerializeToCodedStream(&output)) << "room " << room;
    EXPECT_LE(output.position(), room);
    EXPECT_EQ(0u, buffer[room]) << "wrote past the room of " << room;
  }
}

// Reading rules, each input into a fresh Probe: whether the parse succeeds
// and what the message holds afterwards (a failed parse keeps what was merged
// before the failure).
TEST(PbCodecTest, ReadsAsTheWireFormatSaysWithItsOwnDepartures) {
  struct Case {
    const char* name;
    const char* input;
    bool ok;
    std::string text;
  };
  const std::string d = kDefaultProbe;
  // Only a value varint longer than ten bytes fails; the same length in tag position reads as the
  // end. A lone 80 is a tag cut off by the end and so succeeds. Field number 0 under tag 02 is
  // skipped as unknown because the tag itself is not zero. In the nested zero-tag case, length 03
  // covers 08 01 00, so the zero ends only n and the outer 08 02 still sets i.
  const Case kCases[] = {
      {"empty input", "", true, d},
      {"a lone 0x80 reads as the end", "80", true, d},
      {"int32", "08 7F", true, "i=127 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"-1 in five bytes", "08 FF FF FF FF 0F", true, "i=-1 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"-1 in ten bytes", "08 FF FF FF FF FF FF FF FF FF 01", true,
       "i=-1 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"an eleven-byte varint fails", "08 FF FF FF FF FF FF FF FF FF FF 01", false, d},
      {"a value varint cut by the end fails", "08 FF", false, d},
      {"string", "12 03 61 62 63", true, "i=7 s=abc n=(0,) r=[] ri=[] high=0 far=0"},
      {"string longer than what is left fails", "12 05 61 62 63", false, d},
      {"nested longer than what is left fails", "1A 05 08 01", false, d},
      {"nested messages merge field by field", "1A 02 08 05 1A 03 12 01 78", true,
       "i=7 s= n=(5,x) r=[] ri=[] high=0 far=0"},
      {"a singular field met twice keeps the last", "08 01 08 02", true,
       "i=2 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"a string met twice is replaced", "12 02 61 62 12 01 63", true,
       "i=7 s=c n=(0,) r=[] ri=[] high=0 far=0"},
      {"repeated messages append", "22 02 08 01 22 02 08 02 22 00", true,
       "i=7 s= n=(0,) r=[(1,)(2,)(0,)] ri=[] high=0 far=0"},
      {"repeated integers append", "28 01 28 02", true, "i=7 s= n=(0,) r=[] ri=[1,2] high=0 far=0"},
      {"a packed repeated field is skipped", "2A 02 01 02 08 03", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"unknown varint field skipped", "30 05 08 03", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"unknown length-delimited field skipped", "32 02 AA BB 08 03", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"unknown fixed32 field skipped", "35 01 02 03 04 08 03", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"unknown length-delimited field past the end fails", "32 05 AA", false, d},
      {"unknown fixed32 field cut by the end fails", "35 01 02", false, d},
      {"unknown 64-bit field fails", "08 03 31 01 02 03 04 05 06 07 08", false,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"start group fails", "33 08 01 34", false, d},
      {"end group fails", "34", false, d},
      {"wire type 6 fails", "36 00", false, d},
      {"wire type 7 fails", "37 00", false, d},
      {"a known int32 with wire type 2 is skipped", "0A 01 05", true, d},
      {"a known string with wire type 0 is skipped", "10 05", true, d},
      {"a known 64-bit-typed tag for an int32 fails", "09 01 02 03 04 05 06 07 08", false, d},
      {"field number 0 is unknown", "02 01 AA 08 04", true,
       "i=4 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"a zero tag ends the message", "08 03 00 08 04 FF", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"a zero tag inside a nested message ends only it", "1A 03 08 01 00 08 02", true,
       "i=2 s= n=(1,) r=[] ri=[] high=0 far=0"},
      {"two-byte tag", "A0 01 09", true, "i=7 s= n=(0,) r=[] ri=[] high=9 far=0"},
      {"three-byte tag", "80 EA 30 0B", true, "i=7 s= n=(0,) r=[] ri=[] high=0 far=11"},
      {"a tag cut by the end after one byte", "08 03 80", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"a tag cut by the end after two bytes", "08 03 80 80", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"a tag cut by the end after three bytes", "08 03 80 80 80", true,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"a tag varint of eleven bytes reads as the end", "08 03 FF FF FF FF FF FF FF FF FF FF 01",
       true, "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
      {"a failure inside a nested message fails the parse", "08 03 1A 02 12 05", false,
       "i=3 s= n=(0,) r=[] ri=[] high=0 far=0"},
  };
  for (const Case& c : kCases) {
    // A fresh Probe for each case, so nothing merged by one case shows up in the next.
    Probe probe;
    EXPECT_EQ(c.ok, Decode(FromHex(c.input), &probe)) << c.name;
    EXPECT_EQ(c.text, probe.Text()) << c.name;
  }
}

TEST(PbCodecTest, ParsingMergesIntoWhatTheMessageHolds) {
  // Field s is absent from the input and keeps "kept", i is overwritten with 9, and the incoming 2
  // is appended after the existing 1 in ri rather than replacing it.
  Probe probe;
  probe.s.Assign("kept");
  *probe.ri.Add() = 1;
  ASSERT_TRUE(Decode(FromHex("08 09 28 02"), &probe));
  EXPECT_EQ("i=9 s=kept n=(0,) r=[] ri=[1,2] high=0 far=0", probe.Text());
}

TEST(PbCodecTest, AFailedFieldIsLoggedWithItsTagOnceAtEachLevel) {
  struct Case {
    const char* input;
    std::vector<std::string> lines;
  };
  // A tag is number << 3 | wire type: 49 is field 6 with type 1, 18 is field 2 with type 2, 26 and
  // 34 are fields 3 and 4 with type 2. The innermost failure is logged first, then each field that
  // encloses it.
  const Case kCases[] = {
      {"31 01", {"fail tag=49, field_number=6"}},
      {"12 05 61", {"fail tag=18, field_number=2"}},
      {"08 03 1A 02 12 05", {"fail tag=18, field_number=2", "fail tag=26, field_number=3"}},
      {"22 02 12 05", {"fail tag=18, field_number=2", "fail tag=34, field_number=4"}},
  };
  for (const Case& c : kCases) {
    LogCapture log;
    Probe probe;
    EXPECT_FALSE(Decode(FromHex(c.input), &probe)) << c.input;
    const std::string text = log.Text();
    size_t from = 0;
    for (const std::string& line : c.lines) {
      const size_t at = text.find(line, from);
      ASSERT_NE(std::string::npos, at) << c.input << ": no \"" << line << "\" in order in\n"
                                       << text;
      // The level-4 line names the codec's function under the tag "todo".
      const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
      EXPECT_NE(std::string::npos, text.substr(start, at - start).find("todo ParseAndMergePartial"))
          << text;
      // The search start moves past each line found, so the lines must appear in the given order;
      // the last search then checks that no further failure line follows.
      from = at + line.size();
    }
    EXPECT_EQ(std::string::npos, text.find("fail tag", from)) << "more lines than expected:\n"
                                                              << text;
  }
}

TEST(PbCodecTest, SuccessfulParsesLogNothing) {
  LogCapture log;
  Probe probe;
  // Covers a skipped unknown field and a closing zero tag, two successful paths that must not log.
  EXPECT_TRUE(Decode(FromHex("08 03 32 02 AA BB 00"), &probe));
  EXPECT_EQ("", log.Text());
}

TEST(PbCodecTest, LengthsFromTheWireAllocateNothingForAbsentBytes) {
  // A string that claims 4 GiB - 1 with one byte present: refused before any
  // array is made (under AddressSanitizer an attempt would be reported).
  OneField<kPbTypeString, PbString> m;
  // FF FF FF FF 0F is the varint 0xFFFFFFFF, with one byte left after it; capacity 0 afterwards
  // shows that nothing was reserved for the claimed length.
  EXPECT_FALSE(Decode(FromHex("0A FF FF FF FF 0F 61"), &m));
  EXPECT_EQ(0u, m.value.capacity());
  OneField<kPbTypeMessage, Inner> nested;
  // The same length on a nested message must fail as well, with only one byte of the claimed body
  // present.
  EXPECT_FALSE(Decode(FromHex("0A FF FF FF FF 0F 08"), &nested));
}

TEST(PbCodecTest, RepeatedFieldsGrowPastTheInnerSlots) {
  PbRepeatedField<PbString> field;
  // Thirty-seven elements go well past the four inner slots; capacity grows 4, 8, 16, 32, 64, and
  // each element pointer must survive every move.
  for (int i = 0; i < 37; ++i)
    field.Add()->Assign(std::to_string(i));
  ASSERT_EQ(37u, field.size());
  for (int i = 0; i < 37; ++i)
    EXPECT_EQ(std::to_string(i), field.Get(i)->ToString());
  // Clear frees every element and returns to the inner slots, and the next Add must give a fresh,
  // empty element.
  field.Clear();
  EXPECT_EQ(0u, field.size());
  EXPECT_EQ("", field.Add()->ToString());
}

TEST(PbCodecTest, PbStringAssignsCopiesAndReusesItsArray) {
  PbString never;
  EXPECT_EQ(nullptr, never.data());
  EXPECT_EQ("", never.ToString());

  PbString text;
  // Assign reallocates only when the new length exceeds the capacity: "hello" sets it to 5 and
  // "hi" reuses that array.
  text.Assign("hello");
  EXPECT_EQ(5u, text.capacity());
  text.Assign("hi");
  EXPECT_EQ("hi", text.ToString());
  EXPECT_EQ(5u, text.capacity()) << "a shorter value reuses the array";

  // A copy takes the source's capacity rather than its length, and its own array, so clearing the
  // source leaves it intact.
  PbString copy(text);
  EXPECT_EQ("hi", copy.ToString());
  EXPECT_EQ(5u, copy.capacity());
  EXPECT_NE(text.data(), copy.data());

  text.Clear();
  EXPECT_EQ(0u, text.length());
  EXPECT_EQ("hi", copy.ToString());
  // Reserve grows the capacity to 64 while keeping the existing content.
  copy.Reserve(64);
  EXPECT_EQ("hi", copy.ToString());
  EXPECT_EQ(64u, copy.capacity());
}

void FillAllTypes(AllTypes* m) {
  // The values exercise each encoding: a negative int32, a uint32 above INT32_MAX, negative
  // zig-zag values, bytes holding 0x00 and 0xFF, an empty repeated string, and repeated messages
  // that each leave one field at its default.
  m->f_float = -2.25f;
  m->f_int32 = -5;
  m->f_fixed32 = 0xDEADBEEF;
  m->f_bool = true;
  m->f_string.Assign("text \"quoted\"");
  m->f_message.a = 42;
  m->f_message.b.Assign("inner");
  m->f_bytes.Assign(std::string_view("\x00\x01\xFF", 3));
  m->f_uint32 = 4000000000u;
  m->f_enum = kShadeDark;
  m->f_sfixed32 = -123456;
  m->f_sint32 = -300;
  for (int32_t v : {0, -1, 150})
    *m->r_int32.Add() = v;
  m->r_string.Add()->Assign("one");
  m->r_string.Add();
  m->r_message.Add()->a = 1;
  m->r_message.Add()->b.Assign("two");
  for (int32_t v : {-1, 1})
    *m->r_sint32.Add() = v;
  *m->r_float.Add() = 0.5f;
  *m->r_bool.Add() = false;
  *m->r_bool.Add() = true;
  m->f_far = 77;
}

// protoc's text form of the message FillAllTypes makes.
constexpr char kAllTypesText[] = R"(f_float: -2.25
f_int32: -5
f_fixed32: 3735928559
f_bool: true
f_string: "text \"quoted\""
f_message {
  a: 42
  b: "inner"
}
f_bytes: "\000\001\377"
f_uint32: 4000000000
f_enum: SHADE_DARK
f_sfixed32: -123456
f_sint32: -300
r_int32: 0
r_int32: -1
r_int32: 150
r_string: "one"
r_string: ""
r_message {
  a: 1
  b: ""
}
r_message {
  a: 0
  b: "two"
}
r_sint32: -1
r_sint32: 1
r_float: 0.5
r_bool: false
r_bool: true
f_far: 77
)";

TEST(PbCodecTest, WhatWeWriteProtocReadsFieldForField) {
  // Encode also checks that size and write agree; the exact text compare then requires protoc to
  // read every field as it was set, including the empty strings written out explicitly.
  AllTypes m;
  FillAllTypes(&m);
  std::string text;
  ASSERT_TRUE(test::ProtocDecode(kTypesProto, "drav_testing.AllTypes", Encode(m), &text));
  EXPECT_EQ(kAllTypesText, text);
}

TEST(PbCodecTest, WhatProtocWritesWeReadFieldForField) {
  Bytes bytes;
  // protoc writes negatives in ten bytes where this writer uses five, so its bytes cannot be
  // compared with ours directly; both messages are instead re-encoded by this writer and compared.
  ASSERT_TRUE(test::ProtocEncode(kTypesProto, "drav_testing.AllTypes", kAllTypesText, &bytes));
  // protoc writes the negative int32 values in ten bytes.
  EXPECT_NE(std::string::npos, ToHex(bytes).find("10 FB FF FF FF FF FF FF FF FF 01"));
  AllTypes m;
  ASSERT_TRUE(Decode(bytes, &m));
  AllTypes expected;
  FillAllTypes(&expected);
  // Our writing of what we read must be our writing of what protoc was given.
  EXPECT_EQ(ToHex(Encode(expected)), ToHex(Encode(m)));
  EXPECT_EQ(-2.25f, m.f_float);
  EXPECT_EQ(-5, m.f_int32);
  EXPECT_EQ(0xDEADBEEF, m.f_fixed32);
  EXPECT_TRUE(m.f_bool);
  EXPECT_EQ("text \"quoted\"", m.f_string.ToString());
  EXPECT_EQ("(42,inner)", m.f_message.Text());
  EXPECT_EQ(std::string("\x00\x01\xFF", 3), m.f_bytes.ToString());
  EXPECT_EQ(4000000000u, m.f_uint32);
  EXPECT_EQ(kShadeDark, m.f_enum);
  EXPECT_EQ(-123456, m.f_sfixed32);
  EXPECT_EQ(-300, m.f_sint32);
  ASSERT_EQ(3u, m.r_int32.size());
  EXPECT_EQ(-1, *m.r_int32.Get(1));
  ASSERT_EQ(2u, m.r_string.size());
  EXPECT_EQ("one", m.r_string.Get(0)->ToString());
  ASSERT_EQ(2u, m.r_message.size());
  EXPECT_EQ("(0,two)", m.r_message.Get(1)->Text());
  ASSERT_EQ(2u, m.r_sint32.size());
  EXPECT_EQ(-1, *m.r_sint32.Get(0));
  ASSERT_EQ(1u, m.r_float.size());
  EXPECT_EQ(0.5f, *m.r_float.Get(0));
  ASSERT_EQ(2u, m.r_bool.size());
  EXPECT_TRUE(*m.r_bool.Get(1));
  EXPECT_EQ(77, m.f_far);
}

TEST(PbCodecTest, ProtocsPackedRepeatedFieldsAreSkipped) {
  // A packed occurrence does not match the element's wire type: its values are
  // lost and the rest of the message still reads.
  Bytes bytes = FromHex("82 01 02 01 02 10 05");  // r_int32 packed [1, 2], f_int32 5.
  // 82 01 is tag 130, field 16 with wire type 2. Since r_int32 expects wire type 0, its two bytes
  // are skipped, and then 10 05 sets field 2 to 5.
  AllTypes m;
  ASSERT_TRUE(Decode(bytes, &m));
  EXPECT_EQ(0u, m.r_int32.size());
  EXPECT_EQ(5, m.f_int32);
  std::string text;
  ASSERT_TRUE(test::ProtocDecode(kTypesProto, "drav_testing.AllTypes", bytes, &text));
  EXPECT_EQ("f_int32: 5\nr_int32: 1\nr_int32: 2\n", text) << "protoc itself reads packed values";
}

}  // namespace
}  // namespace drav::upgrade
