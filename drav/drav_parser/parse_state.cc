/*
 * Turns the integer status codes that parsers and CBOR reads return into names for log lines, and
 * narrows a reader result to a ParseState that keeps only the codes 0 to 4.
 */
#include "drav/drav_parser/parse_state.h"

namespace drav::parser {

const char* GetStateName(int32_t state) {
  switch (state) {
    case kStateOk:
      return "kStateOk";
    case kStateNeedMoreData:
      return "kStateNeedMoreData";
    case kStateNeedMoreBuffer:
      return "kStateNeedMoreBuffer";
    case kStateBadParameters:
      return "kStateBadParameters";
    case kStateErrorData:
      return "kStateErrorData";
    case kStateBufferCapbilityError:
      return "kStateBufferCapbilityError";
    case kStateNoMoreMemory:
      return "kStateNoMoreMemory";
    case kStateDecompressError:
      return "kStateDecompressError";
    case kStateCborArrayHeaderError:
      return "kStateCborArrayHeaderError";
    case kStateUnknown:
      return "kStateUnknown";
    default:
      return "Error state";
  }
}

// Only the range check decides the result, so 5 to 8 and 100 become kStateUnknown even though they
// are named states, and a caller can no longer tell them apart.
ParseState ToParseState(int32_t result) {
  if (result >= kStateOk && result <= kStateErrorData)
    return static_cast<ParseState>(result);
  return kStateUnknown;
}

}  // namespace drav::parser
