/*
 * Tests DerReader and DerBuilder, first against DER produced by the openssl command-line tool,
 * then on malformed input and on builder misuse. The openssl test builds the same structure
 * through a chain of child builders and compares the bytes exactly. It then walks openssl's bytes
 * back with each read method. The other tests check that failed reads leave the reader unchanged,
 * that fixed-size reads stop at the end, and that stale or lost child builders make writes or
 * Finish fail.
 */
#include "crypto/der.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace crypto {
namespace {

using Bytes = std::vector<uint8_t>;

std::span<const uint8_t> AsBytes(std::string_view text) {
  // A view over the string's own characters, so the string must outlive the span.
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A private folder for the files openssl reads and writes.
class DerWithOpensslTest : public testing::Test {
 protected:
  // Generate writes into this folder, so the test stops early if the folder could not be made.
  void SetUp() override { ASSERT_TRUE(folder_.made()); }

  // DER made by `openssl asn1parse -genconf` from `config`.
  Bytes Generate(const std::string& config) {
    const std::string config_path = folder_.File("gen.cnf");
    const std::string der_path = folder_.File("gen.der");
    std::ofstream(config_path) << config;
    // This is EXPECT rather than ASSERT, so the test goes on after a failed run; the empty output
    // is then caught by the size check after Generate.
    EXPECT_TRUE(winsys::test::RunsCleanly(
        {"openssl", "asn1parse", "-genconf", config_path, "-out", der_path, "-noout"}))
        << "is openssl installed?";
    std::ifstream in(der_path, std::ios::binary);
    // Reads the file whole in binary mode; a missing file gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  winsys::test::TempFolder folder_;
};

// Our builder writes byte for byte what openssl's generator writes, across
// short and long length forms and the integer edge values; our reader walks
// openssl's bytes back to the same values.
TEST_F(DerWithOpensslTest, BuilderMatchesOpensslAndReaderWalksIt) {
  const std::string long_hex(2 * 200, 'a');      // 200 bytes: two-byte length
  const std::string longer_hex(2 * 70000, 'b');  // 70,000 bytes: four-byte length
  const Bytes expected = Generate(
      "asn1=SEQUENCE:top\n"
      "[top]\n"
      "i0=INT:0\n"
      "i1=INT:127\n"
      "i2=INT:128\n"
      "i3=INT:256\n"
      "i4=INT:0x7FFFFFFFFFFFFFFF\n"
      "i5=INT:0xFFFFFFFFFFFFFFFF\n"
      "v=EXPLICIT:0,INT:2\n"
      "n=SEQUENCE:name\n"
      "z=NULL\n"
      "b=BOOLEAN:FALSE\n"
      "p=IMPLICIT:1,FORMAT:HEX,OCTETSTRING:0102\n"
      "o1=FORMAT:HEX,OCTETSTRING:" +
      long_hex +
      "\n"
      "o2=FORMAT:HEX,OCTETSTRING:" +
      longer_hex +
      "\n"
      "[name]\n"
      "s=SET:rdn\n"
      "[rdn]\n"
      "a=SEQUENCE:attr\n"
      "[attr]\n"
      "o=OID:2.5.4.3\n"
      "t=UTF8:Dummy issuer\n");
  // Guards against an empty result when openssl did not run.
  ASSERT_GT(expected.size(), 70000u);

  const uint64_t kIntegers[] = {0, 127, 128, 256, 0x7fffffffffffffff, 0xffffffffffffffff};
  const Bytes long_octets(200, 0xaa);
  const Bytes longer_octets(70000, 0xbb);
  const uint8_t kCommonName[] = {0x55, 0x04, 0x03};
  const uint8_t kFalse[] = {0x00};
  const uint8_t kTwoBytes[] = {0x01, 0x02};

  DerBuilder builder;
  DerBuilder top;
  ASSERT_TRUE(builder.Init(16));  // grows past its first capacity
  // top is the SEQUENCE that holds every other element; builder itself only owns the buffer.
  ASSERT_TRUE(builder.AddElement(kDerSequence, &top));
  for (uint64_t value : kIntegers) {
    ASSERT_TRUE(top.AddUint64(value)) << value;
  }
  {
    // Scoped so that version's destructor runs here. Without the Flush below, that destructor
    // would mark the shared buffer failed, and Finish would return nothing.
    DerBuilder version;
    ASSERT_TRUE(top.AddElement(DerContextConstructed(0), &version));
    ASSERT_TRUE(version.AddUint64(2));
    ASSERT_TRUE(top.Flush());  // before `version` goes away
  }
  DerBuilder name, rdn, attr, oid, text, null_element, boolean, implicit, octets1, octets2;
  ASSERT_TRUE(top.AddElement(kDerSequence, &name));
  ASSERT_TRUE(name.AddElement(kDerSet, &rdn));
  ASSERT_TRUE(rdn.AddElement(kDerSequence, &attr));
  // Each AddElement on a builder closes that builder's previous child, so adding text next closes
  // oid.
  ASSERT_TRUE(attr.AddElement(kDerObjectIdentifier, &oid));
  ASSERT_TRUE(oid.AddBytes(kCommonName));
  ASSERT_TRUE(attr.AddElement(kDerUtf8String, &text));
  ASSERT_TRUE(text.AddBytes(AsBytes("Dummy issuer")));
  ASSERT_TRUE(top.AddElement(kDerNull, &null_element));  // closes the whole name
  ASSERT_TRUE(top.AddElement(kDerBoolean, &boolean));
  ASSERT_TRUE(boolean.AddBytes(kFalse));
  ASSERT_TRUE(top.AddElement(DerContextPrimitive(1), &implicit));
  ASSERT_TRUE(implicit.AddBytes(kTwoBytes));
  ASSERT_TRUE(top.AddElement(kDerOctetString, &octets1));
  ASSERT_TRUE(octets1.AddBytes(long_octets));
  ASSERT_TRUE(top.AddElement(kDerOctetString, &octets2));
  ASSERT_TRUE(octets2.AddBytes(longer_octets));
  // Finish flushes the still-open octets2 and top before handing out the bytes.
  std::optional<Bytes> built = builder.Finish();
  ASSERT_TRUE(built);
  EXPECT_EQ(expected, *built);

  // Reads openssl's bytes, not the builder's, so the reader is checked against an independent
  // encoder.
  DerReader reader(expected);
  DerReader contents;
  ASSERT_TRUE(reader.ReadElement(kDerSequence, &contents));
  EXPECT_TRUE(reader.empty());
  for (uint64_t value : kIntegers) {
    DerReader integer;
    ASSERT_TRUE(contents.ReadElement(kDerInteger, &integer)) << value;
    uint64_t read = 0;
    // Folds the big-endian bytes into 64 bits. The 0x00 sign byte before 0x80, or before eight
    // 0xff bytes, shifts out and gives back the original value.
    for (uint8_t byte : integer.bytes()) {
      read = (read << 8) | byte;
    }
    EXPECT_EQ(value, read);
  }
  DerReader element;
  bool present = false;
  ASSERT_TRUE(contents.ReadOptionalElement(DerContextConstructed(0), &element, &present));
  EXPECT_TRUE(present);
  // The explicit [0] holds a whole INTEGER element, header included.
  EXPECT_EQ((Bytes{0x02, 0x01, 0x02}), Bytes(element.bytes().begin(), element.bytes().end()));
  // The next element is the name SEQUENCE, so the optional read succeeds with present false and
  // leaves element as it was.
  ASSERT_TRUE(contents.ReadOptionalElement(DerContextConstructed(0), &element, &present));
  EXPECT_FALSE(present);
  ASSERT_TRUE(contents.ReadElementWithHeader(kDerSequence, &element));
  EXPECT_EQ(kDerSequence, element.bytes()[0]);
  ASSERT_TRUE(contents.ReadElement(kDerNull, &element));
  EXPECT_TRUE(element.empty());
  uint8_t tag = 0;
  // The BOOLEAN is taken regardless of its tag, and its identifier is reported separately.
  ASSERT_TRUE(contents.ReadAnyElement(&element, &tag));
  EXPECT_EQ(kDerBoolean, tag);
  EXPECT_TRUE(contents.PeekTag(DerContextPrimitive(1)));
  ASSERT_TRUE(contents.ReadElement(DerContextPrimitive(1), &element));
  ASSERT_TRUE(contents.ReadElement(kDerOctetString, &element));
  EXPECT_EQ(long_octets, Bytes(element.bytes().begin(), element.bytes().end()));
  ASSERT_TRUE(contents.ReadElement(kDerOctetString, &element));
  EXPECT_EQ(longer_octets, Bytes(element.bytes().begin(), element.bytes().end()));
  EXPECT_TRUE(contents.empty());
  // On an empty reader PeekTag is false rather than reading out of bounds.
  EXPECT_FALSE(contents.PeekTag(kDerOctetString));
}

// Appends zero bytes so that a case can carry as many contents bytes as its header claims.
Bytes WithZeros(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() + count, 0);
  return bytes;
}

// Hostile headers are refused without reading past the bytes, and a refused
// read leaves the reader where it was.
TEST(DerReader, RefusesMalformedElements) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each case breaks one header rule of ParseHeader. The leading-zero case carries all 128
  // contents bytes, so only the minimal-length rule can reject it.
  const Case kCases[] = {
      {"empty", {}},
      {"tag only", {0x30}},
      {"contents cut short", {0x04, 0x03, 0x01, 0x02}},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
      {"reserved length byte", {0x30, 0xff}},
      {"long form for a short length", {0x04, 0x81, 0x05, 1, 2, 3, 4, 5}},
      {"leading zero length byte", WithZeros({0x04, 0x82, 0x00, 0x80}, 0x80)},
      {"length bytes cut short", {0x04, 0x82, 0x01}},
      {"length beyond the bytes", {0x04, 0x82, 0x01, 0x00, 0x00}},
      {"four-byte length that would wrap", {0x04, 0x84, 0xff, 0xff, 0xff, 0xfe, 0x00}},
      {"five length bytes", {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"high tag number", {0x1f, 0x81, 0x00, 0x00}},
  };
  for (const Case& c : kCases) {
    DerReader reader(c.bytes);
    DerReader out;
    uint8_t tag = 0;
    EXPECT_FALSE(reader.ReadAnyElement(&out, &tag)) << c.name;
    // Uses the case's own first byte as the tag, so a tag mismatch cannot be what rejects it.
    const uint8_t first = c.bytes.empty() ? 0 : c.bytes[0];
    EXPECT_FALSE(reader.ReadElement(first, &out)) << c.name;
    EXPECT_FALSE(reader.ReadElementWithHeader(first, &out)) << c.name;
    bool present = true;
    // On an empty reader PeekTag is false, so an optional read reports absence rather than
    // failure.
    if (!c.bytes.empty()) {
      EXPECT_FALSE(reader.ReadOptionalElement(first, &out, &present)) << c.name;
    }
    // An unchanged size shows that no failed read moved the cursor.
    EXPECT_EQ(c.bytes.size(), reader.size()) << c.name;
  }
  // A well-formed element with another tag is refused too, and is "absent"
  // to an optional read.
  const Bytes integer = {0x02, 0x01, 0x05};
  DerReader reader(integer);
  DerReader out;
  bool present = true;
  EXPECT_FALSE(reader.ReadElement(kDerSequence, &out));
  ASSERT_TRUE(reader.ReadOptionalElement(kDerSequence, &out, &present));
  EXPECT_FALSE(present);
  // Neither the failed read nor the absent read consumed any byte.
  EXPECT_EQ(3u, reader.size());
}

TEST(DerReader, FixedReadsStayInBounds) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  DerReader reader(bytes);
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  ASSERT_TRUE(reader.ReadU16LE(&u16));
  // Little-endian: the first byte is the low byte.
  EXPECT_EQ(0x0201, u16);
  ASSERT_TRUE(reader.ReadU32LE(&u32));
  EXPECT_EQ(0x06050403u, u32);
  EXPECT_FALSE(reader.ReadU16LE(&u16));
  EXPECT_FALSE(reader.ReadU32LE(&u32));
  DerReader sub;
  // Two bytes are asked for and only one is left, so ReadBytes and Skip both fail without moving.
  EXPECT_FALSE(reader.ReadBytes(2, &sub));
  EXPECT_FALSE(reader.Skip(2));
  ASSERT_TRUE(reader.ReadBytes(1, &sub));
  EXPECT_EQ(1u, sub.size());
  EXPECT_EQ(0x07, sub.bytes()[0]);
  EXPECT_TRUE(reader.empty());
  EXPECT_TRUE(reader.Skip(0));
  DerReader skipper(bytes);
  // SIZE_MAX is only compared with the remaining size, never added to anything, so it cannot wrap.
  EXPECT_FALSE(skipper.Skip(SIZE_MAX));
  EXPECT_TRUE(skipper.Skip(7));
}

// Misuse of child builders fails instead of writing wrong lengths.
TEST(DerBuilder, RefusesStaleAndLostChildren) {
  {
    DerBuilder builder;
    DerBuilder child;
    ASSERT_TRUE(builder.Init(0));
    EXPECT_FALSE(builder.Init(0));
    ASSERT_TRUE(builder.AddElement(kDerSequence, &child));
    EXPECT_FALSE(child.Finish());  // only a top-level builder finishes
    ASSERT_TRUE(builder.Flush());
    const uint8_t byte = 1;
    EXPECT_FALSE(child.AddBytes({&byte, 1}));  // closed by the flush
    std::optional<Bytes> bytes = builder.Finish();
    ASSERT_TRUE(bytes);
    // An element closed with no contents gets length 0.
    EXPECT_EQ((Bytes{0x30, 0x00}), *bytes);
    EXPECT_FALSE(builder.Finish());  // empty after finishing
  }
  {
    DerBuilder builder;
    ASSERT_TRUE(builder.Init(0));
    {
      DerBuilder child;
      ASSERT_TRUE(builder.AddElement(kDerSequence, &child));
    }  // gone before its length was written
    // The child's destructor marked the shared buffer failed, so Finish gives nothing.
    EXPECT_FALSE(builder.Finish());
  }
  {
    DerBuilder not_initialised;
    DerBuilder child;
    // Without Init there is no buffer, so every write is refused.
    EXPECT_FALSE(not_initialised.AddElement(kDerSequence, &child));
    EXPECT_FALSE(not_initialised.AddUint64(1));
    EXPECT_FALSE(not_initialised.Finish());
  }
}

}  // namespace
}  // namespace crypto
