#include "base/encoding/base64.h"

#include <array>
#include <utility>

#include "base/check.h"
#include "base/strings/string_util.h"

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The character for a byte's top six bits, and for a value's low six bits.
constexpr std::array<char, 256> MakeEncodeTable(bool high_bits) {
  std::array<char, 256> table{};
  for (size_t i = 0; i < 256; ++i)
    table[i] = kAlphabet[high_bits ? i >> 2 : i & 63];
  return table;
}
constexpr std::array<char, 256> kEncodeHigh = MakeEncodeTable(true);
constexpr std::array<char, 256> kEncodeLow = MakeEncodeTable(false);

// Any character outside the alphabet carries this marker into the ORed group
// value, which no valid group reaches (valid groups fill only the low three
// bytes).
constexpr uint32_t kBadCharacter = 0x01FFFFFF;

// Decoding table for the character at `position` (0 to 3) of a group: its six
// bits already moved to where they land in the three decoded bytes, byte 0 of
// the output being the word's low byte.
constexpr std::array<uint32_t, 256> MakeDecodeTable(int position) {
  std::array<uint32_t, 256> table{};
  for (uint32_t& entry : table)
    entry = kBadCharacter;
  for (uint32_t v = 0; v < 64; ++v) {
    const uint8_t c = static_cast<uint8_t>(kAlphabet[v]);
    switch (position) {
      case 0:
        table[c] = v << 2;
        break;
      case 1:
        table[c] = (v >> 4) | ((v & 0x0F) << 12);
        break;
      case 2:
        table[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        break;
      default:
        table[c] = v << 16;
        break;
    }
  }
  return table;
}
constexpr std::array<uint32_t, 256> kDecode0 = MakeDecodeTable(0);
constexpr std::array<uint32_t, 256> kDecode1 = MakeDecodeTable(1);
constexpr std::array<uint32_t, 256> kDecode2 = MakeDecodeTable(2);
constexpr std::array<uint32_t, 256> kDecode3 = MakeDecodeTable(3);

size_t EncodedSize(size_t input_size) {
  // 4 * ceil(n / 3) must fit in a size_t.
  CHECK_LT(input_size, size_t{0xBFFFFFFFFFFFFFFE});
  return (input_size + 2) / 3 * 4;
}

// Writes the text of `input` at `out`, which has room for EncodedSize().
void EncodeInto(std::span<const uint8_t> input, char* out) {
  const uint8_t* in = input.data();
  size_t left = input.size();
  for (; left >= 3; left -= 3, in += 3) {
    *out++ = kEncodeHigh[in[0]];
    *out++ = kEncodeLow[((in[0] & 0x03) << 4) | (in[1] >> 4)];
    *out++ = kEncodeLow[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
    *out++ = kEncodeLow[in[2]];
  }
  if (left == 1) {
    *out++ = kEncodeHigh[in[0]];
    *out++ = kEncodeLow[(in[0] & 0x03) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (left == 2) {
    *out++ = kEncodeHigh[in[0]];
    *out++ = kEncodeLow[((in[0] & 0x03) << 4) | (in[1] >> 4)];
    *out++ = kEncodeLow[(in[1] & 0x0F) << 2];
    *out++ = '=';
  }
}

// Decodes `input` into `out`, which has room for (size / 4) * 3 + 2 bytes;
// returns the number of bytes written, or nothing for a malformed text.
std::optional<size_t> DecodeInto(std::string_view input, uint8_t* out) {
  if (input.empty())
    return 0;
  if (input.size() % 4 != 0)
    return std::nullopt;
  size_t length = input.size();
  if (input[length - 1] == '=') {
    --length;
    if (input[length - 1] == '=')
      --length;
  }
  const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
  uint8_t* const start = out;
  size_t left = length;
  for (; left >= 4; left -= 4, in += 4) {
    const uint32_t word = kDecode0[in[0]] | kDecode1[in[1]] | kDecode2[in[2]] | kDecode3[in[3]];
    if (word >= kBadCharacter)
      return std::nullopt;
    *out++ = static_cast<uint8_t>(word);
    *out++ = static_cast<uint8_t>(word >> 8);
    *out++ = static_cast<uint8_t>(word >> 16);
  }
  // After at most two dropped "=", two or three characters may remain.
  if (left == 2) {
    const uint32_t word = kDecode0[in[0]] | kDecode1[in[1]];
    if (word >= kBadCharacter)
      return std::nullopt;
    *out++ = static_cast<uint8_t>(word);
  } else if (left == 3) {
    const uint32_t word = kDecode0[in[0]] | kDecode1[in[1]] | kDecode2[in[2]];
    if (word >= kBadCharacter)
      return std::nullopt;
    *out++ = static_cast<uint8_t>(word);
    *out++ = static_cast<uint8_t>(word >> 8);
  }
  return static_cast<size_t>(out - start);
}

size_t DecodedRoom(size_t input_size) {
  return input_size / 4 * 3 + 2;
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> input) {
  std::string output;
  Base64EncodeAppend(input, &output);
  return output;
}

std::string Base64Encode(std::string_view input) {
  return Base64Encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
}

void Base64EncodeAppend(std::span<const uint8_t> input, std::string* output) {
  const size_t encoded_size = EncodedSize(input.size());
  const size_t old_size = output->size();
  output->resize(old_size + encoded_size);
  EncodeInto(input, output->data() + old_size);
}

void Base64UrlEncode(std::span<const uint8_t> input, std::string* output) {
  std::string text = Base64Encode(input);
  ReplaceCharacters(text, "+", "-", &text);
  ReplaceCharacters(text, "/", "_", &text);
  const size_t end = text.find_last_not_of('=');
  text.resize(end == std::string::npos ? 0 : end + 1);
  *output = std::move(text);
}

bool Base64Decode(std::string_view input, std::string* output) {
  std::string decoded(DecodedRoom(input.size()), '\0');
  const std::optional<size_t> size = DecodeInto(input, reinterpret_cast<uint8_t*>(decoded.data()));
  if (!size)
    return false;
  decoded.resize(*size);
  output->swap(decoded);
  return true;
}

std::optional<std::vector<uint8_t>> Base64DecodeToBytes(std::string_view input) {
  std::vector<uint8_t> decoded(DecodedRoom(input.size()));
  const std::optional<size_t> size = DecodeInto(input, decoded.data());
  if (!size)
    return std::nullopt;
  decoded.resize(*size);
  return decoded;
}

}  // namespace base
