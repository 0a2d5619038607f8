// MD5 digests of bytes and their lower-case hexadecimal text.
//
// Used to compare downloads with the digests that the update service
// announces. MD5 is not collision-resistant: do not rely on it where an
// attacker chooses the data.

#ifndef BASE_ENCODING_MD5_H_
#define BASE_ENCODING_MD5_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace base {

using Md5Digest = std::array<uint8_t, 16>;

// The MD5 digest of `data`. Never fails.
Md5Digest Md5OfSpan(std::span<const uint8_t> data);

// The 32 lower-case hexadecimal characters of `digest`.
std::string Md5DigestToHex(const Md5Digest& digest);

// Md5DigestToHex(Md5OfSpan(data)).
std::string Md5HexOfData(std::span<const uint8_t> data);

}  // namespace base

#endif  // BASE_ENCODING_MD5_H_
