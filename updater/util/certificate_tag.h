// The tag carried inside the signature of a signed file.
//
// A signed setup program carries its tag (see updater/util/tag.h) in an extra,
// unsigned "dummy" certificate appended to the certificate list of its
// Authenticode signature, a PKCS#7 SignedData. The dummy's issuer is
// "Dummy issuer", its subject "Dummy certificate", and its one extension,
// marked with the tag extension's object identifier, holds the tag bytes.
// Adding that certificate does not break the signature: the certificate list
// is outside the signed content.
//
// `SignedBinary` is a parsed signed file that can give its tag and write a
// copy of itself with another tag. `SignedPeBinary` is the executable form;
// the installer-package form is `SignedMsiBinary`
// (updater/util/certificate_tag_msi.h). `OpenSignedBinary` picks the form from
// the file name. The two SignedData operations shared by both forms,
// `FindTagInSignedData` and `SetTagInSignedData`, are here too.
//
// All file bytes are untrusted: every read is bounds-checked, and a file that
// does not have the expected shape gives no object rather than a partial one.
// Nothing here verifies a signature.

#ifndef UPDATER_UTIL_CERTIFICATE_TAG_H_
#define UPDATER_UTIL_CERTIFICATE_TAG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace base {
class FilePath;
}  // namespace base

namespace crypto {
class DerBuilder;
class DerReader;
}  // namespace crypto

namespace updater::tagging {

// The enterprise number N of the tag extension's identifier
// 1.3.6.1.4.1.N.2.1.9999, a build setting (KV_TAG_ENTERPRISE_NUMBER) shared by
// the tagging tool and the reader; it always takes two base-128 bytes.
extern const uint32_t kTagEnterpriseNumber;

// The DER contents (no tag or length) of the tag extension's identifier:
// 2B 06 01 04 01, the two base-128 bytes of N, 02 01 CE 0F.
extern const std::array<uint8_t, 11> kTagExtensionOid;

// A parsed signed file that may carry a tag.
class SignedBinary {
 public:
  // A copy of the tag bytes found when the file was parsed, or none when its
  // signature has no tag certificate.
  virtual std::optional<std::vector<uint8_t>> GetTag() const = 0;

  // The complete bytes of a new file equal to this one but carrying `tag`
  // (any earlier tag certificate is replaced, never added to); none when the
  // signature cannot be rebuilt. This object is not changed.
  virtual std::optional<std::vector<uint8_t>> SetTag(std::span<const uint8_t> tag) const = 0;

  virtual ~SignedBinary() = default;
};

// A signed PE executable (not a library). It keeps a view of the file's bytes:
// the caller keeps them alive (and unchanged) for the object's lifetime.
class SignedPeBinary : public SignedBinary {
 public:
  // Parses `file`. None when it is not a signed executable image whose
  // attribute certificate table ends exactly at the end of the file and holds a
  // PKCS#7 SignedData with a certificate list, when its data directories do
  // not fill the end of the optional header (a not-reached report), or when the
  // signature's last certificate is malformed or lacks extensions.
  static std::unique_ptr<SignedPeBinary> Parse(std::span<const uint8_t> file);

  std::optional<std::vector<uint8_t>> GetTag() const override;

  // The file up to the attribute certificate table, followed by one new
  // certificate entry (length, revision 0x0200, type PKCS#7) holding the
  // rebuilt SignedData; the certificate-table size in the data directory is set
  // to the entry's length. Nothing else changes (the table keeps its offset,
  // the PE checksum is left as it was). None when the table overlaps the
  // headers (starts before the end of the size field).
  std::optional<std::vector<uint8_t>> SetTag(std::span<const uint8_t> tag) const override;

  // The SignedData element (ContentInfo with its DER header) inside the file.
  std::span<const uint8_t> signed_data() const { return signed_data_; }
  // The file offset of the attribute certificate table.
  uint64_t certificate_table_offset() const { return certificate_table_offset_; }
  // The file offset of the table's 32-bit size in the optional header's data
  // directory.
  uint64_t size_field_offset() const { return size_field_offset_; }

 private:
  SignedPeBinary(std::span<const uint8_t> file,
                 std::span<const uint8_t> signed_data,
                 uint64_t certificate_table_offset,
                 uint64_t size_field_offset);

  const std::span<const uint8_t> file_;
  const std::span<const uint8_t> signed_data_;
  std::optional<std::vector<uint8_t>> tag_;
  const uint64_t certificate_table_offset_;
  const uint64_t size_field_offset_;
};

// Parses `file` (the bytes of the file at `path`, kept alive by the caller) as
// a signed file: with the final extension ".exe" only as an executable, with
// ".msi" only as an installer package, and otherwise as an executable first
// and then as an installer package. None when no form applies.
std::unique_ptr<SignedBinary> OpenSignedBinary(const base::FilePath& path,
                                               std::span<const uint8_t> file);

// The result of looking for the tag in a SignedData.
struct SignedDataTag {
  // False when the SignedData, its certificate list, or the last certificate
  // (down to its extensions, which must be present) is malformed.
  bool parsed = false;
  // The contents of the last certificate's tag extension, when it has one.
  std::optional<std::vector<uint8_t>> tag;
};

// Finds the tag in `signed_data` (a DER ContentInfo holding a SignedData).
// Only the last certificate of the list is looked into, and of it only the
// structure down to its extensions.
SignedDataTag FindTagInSignedData(std::span<const uint8_t> signed_data);

// A copy of `signed_data` whose certificate list ends with a dummy certificate
// carrying `tag`, replacing the last certificate when it already carries a tag.
// The result is zero-padded to a multiple of 8 bytes. None when `signed_data`
// is malformed or holds anything after its signer infos (revocation lists).
std::optional<std::vector<uint8_t>> SetTagInSignedData(std::span<const uint8_t> signed_data,
                                                       std::span<const uint8_t> tag);

// Adds to `builder` an X.501 name with one common-name attribute (UTF8String
// `common_name`), then flushes the builder. False when a write fails.
bool AddCommonName(crypto::DerBuilder* builder, std::string_view common_name);

// Takes the next whole DER element (header included) from `reader` and adds
// its bytes to `builder`. False when `reader` holds no well-formed element or
// the write fails.
bool CopyDerElement(crypto::DerBuilder* builder, crypto::DerReader* reader);

}  // namespace updater::tagging

#endif  // UPDATER_UTIL_CERTIFICATE_TAG_H_
