/*
 * Table tests for the status names, the narrowing of reader results and the CBOR major-type names;
 * each row streams its code on failure so the failing row is visible.
 */
#include "drav/drav_parser/parse_state.h"

#include <string>

#include "drav/drav_parser/cbor_reader.h"
#include "gtest/gtest.h"

namespace drav::parser {
namespace {

// Besides every named code, the table has neighbours just outside the used ranges (9, 99, 101,
// -1), which must fall to the default name.
TEST(ParseState, NamesEveryCodeAndNoOther) {
  struct Case {
    int32_t code;
    const char* name;
  };
  const Case kCases[] = {
      {0, "kStateOk"},
      {1, "kStateNeedMoreData"},
      {2, "kStateNeedMoreBuffer"},
      {3, "kStateBadParameters"},
      {4, "kStateErrorData"},
      {5, "kStateBufferCapbilityError"},
      {6, "kStateNoMoreMemory"},
      {7, "kStateDecompressError"},
      {8, "kStateCborArrayHeaderError"},
      {100, "kStateUnknown"},
      {9, "Error state"},
      {-1, "Error state"},
      {99, "Error state"},
      {101, "Error state"},
  };
  for (const Case& c : kCases)
    EXPECT_STREQ(c.name, GetStateName(c.code)) << c.code;
}

// The named codes 5, 8 and 100 are in the table to check that only 0 to 4 survive ToParseState.
TEST(ParseState, ReaderResultsAboveFourBecomeUnknown) {
  struct Case {
    int32_t result;
    ParseState state;
  };
  const Case kCases[] = {
      {0, kStateOk},
      {1, kStateNeedMoreData},
      {2, kStateNeedMoreBuffer},
      {3, kStateBadParameters},
      {4, kStateErrorData},
      {5, kStateUnknown},
      {8, kStateUnknown},
      {100, kStateUnknown},
      {-1, kStateUnknown},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.state, ToParseState(c.result)) << c.result;
}

// Major types 1, 6 and 7 are valid in CBOR yet get no name here, and -1 is the reader's own
// kUnknown.
TEST(CborMajorType, NamesOnlyTheTypesTheReaderTakes) {
  struct Case {
    int code;
    const char* name;
  };
  const Case kCases[] = {
      {-1, "kUnknown"},   {0, "kUnsigned"},  {1, "Error type"},  {2, "kByteString"},
      {3, "kTextString"}, {4, "kArray"},     {5, "kMap"},        {6, "Error type"},
      {7, "Error type"},  {8, "Error type"}, {-2, "Error type"},
  };
  for (const Case& c : kCases)
    EXPECT_STREQ(c.name, GetCborMajorTypeName(c.code)) << c.code;
}

}  // namespace
}  // namespace drav::parser
