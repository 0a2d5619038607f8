// Base64 (RFC 4648) encoding and strict decoding, and the unpadded URL-safe
// form used by protocol fields.
//
// Encoding always pads with "="; decoding accepts only canonical-length text
// (a multiple of 4, at most two trailing "=") of the standard alphabet. Line
// breaks, white space and the URL-safe alphabet are not accepted by the
// decoders.

#ifndef BASE_ENCODING_BASE64_H_
#define BASE_ENCODING_BASE64_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The padded Base64 text of `input`: 4 * ceil(n / 3) characters. An input so
// long that the text's size would overflow stops the process.
std::string Base64Encode(std::span<const uint8_t> input);
std::string Base64Encode(std::string_view input);

// Appends the padded Base64 text of `input` to `*output`.
void Base64EncodeAppend(std::span<const uint8_t> input, std::string* output);

// Replaces `*output` with the base64url text of `input`: "-" and "_" instead
// of "+" and "/", without padding.
void Base64UrlEncode(std::span<const uint8_t> input, std::string* output);

// Decodes `input` into `*output`. On failure returns false and leaves
// `*output` as it was. An empty input decodes to nothing, successfully. Bits
// of the last character that do not fill a byte are ignored ("QR==" is "A").
bool Base64Decode(std::string_view input, std::string* output);

// As Base64Decode, returning the bytes, or no value on failure.
std::optional<std::vector<uint8_t>> Base64DecodeToBytes(std::string_view input);

}  // namespace base

#endif  // BASE_ENCODING_BASE64_H_
