// ParseState: the status code that every CBOR read and every package-parser
// step of the library returns. 0 means go on, 1 means wait for more data,
// 2 and above are failures. The codes are plain 32-bit integers so that a
// parser can pass on whatever a step gave it; GetStateName names the known
// ones for log lines.

#ifndef DRAV_DRAV_PARSER_PARSE_STATE_H_
#define DRAV_DRAV_PARSER_PARSE_STATE_H_

#include <cstdint>

namespace drav::parser {

enum ParseState : int32_t {
  kStateOk = 0,
  // The window ended before the item did; try again with more data.
  kStateNeedMoreData = 1,
  // The caller's buffer is smaller than the bytes wanted.
  kStateNeedMoreBuffer = 2,
  // A null destination or length.
  kStateBadParameters = 3,
  // The bytes are not what the format requires.
  kStateErrorData = 4,
  // Leftover bytes do not fit the room kept for them.
  kStateBufferCapbilityError = 5,
  // Making a decoder or a buffer failed.
  kStateNoMoreMemory = 6,
  kStateDecompressError = 7,
  // An array header has the wrong number of elements.
  kStateCborArrayHeaderError = 8,
  kStateUnknown = 100,
};

// The name of `state` ("kStateOk", ...); "Error state" for a code without one.
const char* GetStateName(int32_t state);

// A reader result as a ParseState: 0 to 4 stay as they are, anything else
// becomes kStateUnknown.
ParseState ToParseState(int32_t result);

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_PARSE_STATE_H_
