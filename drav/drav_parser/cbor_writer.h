// EncodeCborHeader: writes one CBOR (RFC 8949) item header in its shortest
// form, for the index files and for tests that build packages. Only the
// major types the library reads are written: unsigned integers, byte and
// text strings, arrays and maps; the caller writes a string's bytes after
// its header.

#ifndef DRAV_DRAV_PARSER_CBOR_WRITER_H_
#define DRAV_DRAV_PARSER_CBOR_WRITER_H_

#include <cstdint>

#include "drav/drav_parser/parse_state.h"

namespace drav::parser {

// Writes the header of major type `type_code` (2 byte string, 3 text
// string, 4 array, 5 map; any other code an unsigned integer) with
// `argument` to `destination`, which has room for `*length` bytes. `*length`
// becomes the header's length (1, 2, 3, 5 or 9) in every case. kStateOk:
// written. kStateNeedMoreBuffer: the room is too small and nothing was
// written. kStateBadParameters: `length` or `destination` is null.
ParseState EncodeCborHeader(int type_code,
                            uint64_t argument,
                            uint8_t* destination,
                            uint64_t* length);

}  // namespace drav::parser

#endif  // DRAV_DRAV_PARSER_CBOR_WRITER_H_
