#include "base/encoding/md5.h"

#include <openssl/evp.h>

#include "base/check.h"
#include "base/encoding/hex_encode.h"
#include "base/strings/string_util.h"

namespace base {

namespace {

// Fetched once: looking the algorithm up again costs more than hashing a
// histogram name.
const EVP_MD* Md5Algorithm() {
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md5;
}

}  // namespace

Md5Digest Md5OfSpan(std::span<const uint8_t> data) {
  Md5Digest digest;
  unsigned int digest_size = 0;
  // The one-shot digest call; it fails only if the library cannot provide
  // MD5 at all, which leaves nothing sensible to return.
  const EVP_MD* md5 = Md5Algorithm();
  CHECK(md5);
  CHECK(EVP_Digest(data.data(), data.size(), digest.data(), &digest_size, md5, nullptr));
  CHECK_EQ(digest_size, digest.size());
  return digest;
}

std::string Md5DigestToHex(const Md5Digest& digest) {
  return ToLowerAscii(HexEncode(digest));
}

std::string Md5HexOfData(std::span<const uint8_t> data) {
  return Md5DigestToHex(Md5OfSpan(data));
}

}  // namespace base
