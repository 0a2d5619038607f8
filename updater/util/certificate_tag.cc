/*
 * Reads and replaces a tag kept in an extension of a dummy certificate inside the PKCS#7
 * SignedData of a signed PE file. SignedPeBinary::Parse walks the PE headers to the certificate
 * table, which must end the file, and hands the SignedData to FindTagInSignedData, which searches
 * only the list's last certificate. SetTag has SetTagInSignedData rebuild the SignedData with a
 * new dummy certificate, dropping an old tagged one. It then writes a new table entry after the
 * copied file head and patches the directory's size field. OpenSignedBinary chooses the PE or MSI
 * parser by extension, otherwise tries PE, then MSI.
 */
#include "updater/util/certificate_tag.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/files/file_path.h"
#include "base/logging/check_error.h"
#include "crypto/der.h"
#include "updater/util/certificate_tag_msi.h"

namespace updater::tagging {

// Values from 0x80 to 0x3fff split into exactly two base-128 groups, which the two computed bytes
// of kTagExtensionOid hold: first the high group with the continuation bit set, then the low seven
// bits. For example, 0x80 gives 0x81 then 0x00.
static_assert(KV_TAG_ENTERPRISE_NUMBER >= 0x80 && KV_TAG_ENTERPRISE_NUMBER < 0x4000,
              "the tag enterprise number must take two base-128 bytes");

const uint32_t kTagEnterpriseNumber = KV_TAG_ENTERPRISE_NUMBER;

// clang-format off
const std::array<uint8_t, 11> kTagExtensionOid = {
    0x2b, 0x06, 0x01, 0x04, 0x01,
    static_cast<uint8_t>(0x80 | (KV_TAG_ENTERPRISE_NUMBER >> 7)),
    static_cast<uint8_t>(KV_TAG_ENTERPRISE_NUMBER & 0x7f),
    0x02, 0x01, 0xce, 0x0f,
};
// clang-format on

namespace {

// PE items.
constexpr size_t kPeSignatureOffsetPosition = 60;
constexpr uint32_t kPeSignature = 0x00004550;
// These are the COFF fields before SizeOfOptionalHeader: machine, section count, time stamp,
// symbol table pointer and symbol count, 2+2+4+4+4 bytes.
constexpr size_t kCoffSkippedBytes = 16;
constexpr size_t kCoffHeaderSize = 20;
constexpr uint16_t kImageFileExecutableImage = 0x0002;
constexpr uint16_t kImageFileDll = 0x2000;
constexpr uint16_t kPe32Magic = 0x10b;
constexpr uint16_t kPe32PlusMagic = 0x20b;
// Offsets in the optional header (from its magic) of the directory count.
constexpr size_t kPe32DirectoryCountOffset = 92;
constexpr size_t kPe32PlusDirectoryCountOffset = 108;
// Index 4 is the certificate directory, so at least five entries must exist; the upper bound caps
// the count used in the size-field arithmetic in Parse.
constexpr uint32_t kMinDirectoryCount = 5;
constexpr uint32_t kMaxDirectoryCount = 4096;
constexpr size_t kCertificateDirectoryIndex = 4;
constexpr size_t kDirectoryEntrySize = 8;
constexpr uint16_t kWinCertRevision2 = 0x0200;
constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;
// Entry length, revision and type, each little-endian, precede the SignedData in a table entry.
constexpr size_t kWinCertHeaderSize = 8;

// Object identifiers of the dummy certificate (DER contents).
constexpr uint8_t kSha256WithRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
constexpr uint8_t kCommonNameOid[] = {0x55, 0x04, 0x03};
constexpr uint8_t kEcPublicKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kP256Oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// The P-256 point whose X is 0: no key at all, but a valid one.
constexpr uint8_t kPointY[] = {0x66, 0x48, 0x5c, 0x78, 0x0e, 0x2f, 0x83, 0xd7, 0x24, 0x33, 0xbd,
                               0x5d, 0x84, 0xa0, 0x6b, 0xb6, 0x54, 0x1c, 0x2a, 0xf3, 0x1d, 0xae,
                               0x87, 0x17, 0x28, 0xbf, 0x85, 0x6a, 0x17, 0x4f, 0x93, 0xf4};
constexpr char kNotBefore[] = "130101100000Z";
constexpr char kNotAfter[] = "130401100000Z";

// Reinterprets the characters in place, so the span is valid only as long as the viewed text
// lives.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Adds one primitive element.
bool AddPrimitive(crypto::DerBuilder* builder, uint8_t tag, std::span<const uint8_t> contents) {
  crypto::DerBuilder child;
  if (!builder->AddElement(tag, &child)) {
    return false;
  }
  const bool added = child.AddBytes(contents);
  // Flush is evaluated before `added`, so it runs even when AddBytes failed; the result is true
  // only when both succeed. The builders below use the same order.
  return builder->Flush() && added;
}

// SEQUENCE { OID sha256WithRSAEncryption, NULL }.
bool AddSignatureAlgorithm(crypto::DerBuilder* builder) {
  crypto::DerBuilder algorithm;
  if (!builder->AddElement(crypto::kDerSequence, &algorithm)) {
    return false;
  }
  const bool added = AddPrimitive(&algorithm, crypto::kDerObjectIdentifier, kSha256WithRsaOid) &&
                     AddPrimitive(&algorithm, crypto::kDerNull, {});
  return builder->Flush() && added;
}

// Writes the dummy certificate's tbsCertificate contents.
bool AddTbsContents(crypto::DerBuilder* tbs, std::span<const uint8_t> tag) {
  // Writes, in order, version [0] holding 2, serial number 1, the signature algorithm and the
  // issuer name. FindTagInSignedData skips exactly this shape, so the element order here must stay
  // in step with it.
  crypto::DerBuilder version;
  if (!tbs->AddElement(crypto::DerContextConstructed(0), &version) || !version.AddUint64(2) ||
      !tbs->AddUint64(1) || !AddSignatureAlgorithm(tbs) || !AddCommonName(tbs, "Dummy issuer")) {
    return false;
  }
  {
    crypto::DerBuilder validity;
    if (!tbs->AddElement(crypto::kDerSequence, &validity)) {
      return false;
    }
    const bool added = AddPrimitive(&validity, crypto::kDerUtcTime, AsBytes(kNotBefore)) &&
                       AddPrimitive(&validity, crypto::kDerUtcTime, AsBytes(kNotAfter));
    if (!tbs->Flush() || !added) {
      return false;
    }
  }
  // The subject name, the fourth of the five SEQUENCEs that FindTagInSignedData skips.
  if (!AddCommonName(tbs, "Dummy certificate")) {
    return false;
  }
  {
    crypto::DerBuilder key_info;
    crypto::DerBuilder algorithm;
    crypto::DerBuilder key;
    if (!tbs->AddElement(crypto::kDerSequence, &key_info)) {
      return false;
    }
    // These are the BIT STRING contents: a zero unused-bits count, the uncompressed-point marker
    // 0x04, then 32 zero bytes of X and the 32 bytes of kPointY, 66 bytes in all.
    std::vector<uint8_t> key_bits = {0x00, 0x04};
    key_bits.resize(key_bits.size() + 32, 0);
    key_bits.insert(key_bits.end(), std::begin(kPointY), std::end(kPointY));
    const bool added = key_info.AddElement(crypto::kDerSequence, &algorithm) &&
                       AddPrimitive(&algorithm, crypto::kDerObjectIdentifier, kEcPublicKeyOid) &&
                       AddPrimitive(&algorithm, crypto::kDerObjectIdentifier, kP256Oid) &&
                       key_info.AddElement(crypto::kDerBitString, &key) && key.AddBytes(key_bits);
    if (!tbs->Flush() || !added) {
      return false;
    }
  }
  // Extensions [3] holds one extension: the tag OID, an explicit BOOLEAN false, and the tag bytes
  // as an OCTET STRING. An empty `tag` gives an empty OCTET STRING, which FindTagInSignedData
  // reads back as a present but empty tag.
  crypto::DerBuilder extensions_wrapper;
  crypto::DerBuilder extensions;
  crypto::DerBuilder extension;
  constexpr uint8_t kNotCritical[] = {0x00};
  const bool added = tbs->AddElement(crypto::DerContextConstructed(3), &extensions_wrapper) &&
                     extensions_wrapper.AddElement(crypto::kDerSequence, &extensions) &&
                     extensions.AddElement(crypto::kDerSequence, &extension) &&
                     AddPrimitive(&extension, crypto::kDerObjectIdentifier, kTagExtensionOid) &&
                     AddPrimitive(&extension, crypto::kDerBoolean, kNotCritical) &&
                     AddPrimitive(&extension, crypto::kDerOctetString, tag);
  return tbs->Flush() && added;
}

// Adds the dummy certificate that carries `tag`.
bool AddDummyCertificate(crypto::DerBuilder* builder, std::span<const uint8_t> tag) {
  crypto::DerBuilder certificate;
  crypto::DerBuilder tbs;
  // A BIT STRING with zero unused bits and a single zero byte stands in the signature field of the
  // certificate.
  constexpr uint8_t kEmptySignature[] = {0x00, 0x00};
  // The certificate is SEQUENCE { tbsCertificate, signature algorithm, signature }.
  const bool added = builder->AddElement(crypto::kDerSequence, &certificate) &&
                     certificate.AddElement(crypto::kDerSequence, &tbs) &&
                     AddTbsContents(&tbs, tag) && AddSignatureAlgorithm(&certificate) &&
                     AddPrimitive(&certificate, crypto::kDerBitString, kEmptySignature);
  return builder->Flush() && added;
}

// Reads the ContentInfo down to the SignedData's certificate list. Gives the
// content type element, the version, digestAlgorithms and contentInfo elements
// (headers included), the list's contents and what follows the list inside the
// SignedData; `trailing` tells whether bytes follow the SignedData inside its
// ContentInfo wrappers.
bool ReadToCertificates(std::span<const uint8_t> signed_data,
                        crypto::DerReader* content_type,
                        crypto::DerReader* header_elements,
                        crypto::DerReader* certificates,
                        crypto::DerReader* after_certificates,
                        bool* trailing) {
  crypto::DerReader input(signed_data);
  crypto::DerReader content_info;
  crypto::DerReader wrapper;
  crypto::DerReader contents;
  if (!input.ReadElement(crypto::kDerSequence, &content_info) ||
      !content_info.ReadElementWithHeader(crypto::kDerObjectIdentifier, content_type) ||
      !content_info.ReadElement(crypto::DerContextConstructed(0), &wrapper) ||
      !wrapper.ReadElement(crypto::kDerSequence, &contents)) {
    return false;
  }
  // `start` remembers the SignedData contents so the three skipped elements can be cut out whole
  // by what the reads consumed. If contents was 900 bytes and 600 remain, header_elements views
  // the first 300.
  const std::span<const uint8_t> start = contents.bytes();
  crypto::DerReader ignored;
  if (!contents.ReadElement(crypto::kDerInteger, &ignored) ||
      !contents.ReadElement(crypto::kDerSet, &ignored) ||
      !contents.ReadElement(crypto::kDerSequence, &ignored)) {
    return false;
  }
  *header_elements = crypto::DerReader(start.first(start.size() - contents.size()));
  // The certificate list [0] is required, so a SignedData without certificates makes both finding
  // and setting fail.
  if (!contents.ReadElement(crypto::DerContextConstructed(0), certificates)) {
    return false;
  }
  *after_certificates = contents;
  *trailing = !content_info.empty() || !wrapper.empty();
  // `trailing` covers only leftovers inside ContentInfo and its [0] wrapper; bytes after the outer
  // ContentInfo in `signed_data` are not examined.
  return true;
}

// Splits a certificate list into its elements (headers included). False when
// an element is not a SEQUENCE.
bool SplitCertificates(crypto::DerReader certificates, std::vector<crypto::DerReader>* out) {
  // An empty list yields an empty vector and true; FindTagInSignedData rejects that result, while
  // SetTagInSignedData accepts it.
  while (!certificates.empty()) {
    crypto::DerReader certificate;
    if (!certificates.ReadElementWithHeader(crypto::kDerSequence, &certificate)) {
      return false;
    }
    out->push_back(certificate);
  }
  return true;
}

}  // namespace

// Stores spans, not copies, of `file` and of the SignedData inside it, so the buffer must outlive
// the object.
SignedPeBinary::SignedPeBinary(std::span<const uint8_t> file,
                               std::span<const uint8_t> signed_data,
                               uint64_t certificate_table_offset,
                               uint64_t size_field_offset)
    : file_(file),
      signed_data_(signed_data),
      certificate_table_offset_(certificate_table_offset),
      size_field_offset_(size_field_offset) {}

// Returns null on a read past the end, a non-executable or DLL image, an unknown optional-header
// magic, a directory count out of range, a table that does not end the file, a malformed table
// entry, or a SignedData that FindTagInSignedData cannot parse.
std::unique_ptr<SignedPeBinary> SignedPeBinary::Parse(std::span<const uint8_t> file) {
  crypto::DerReader reader(file);
  uint32_t pe_offset = 0;
  // The PE header's offset is a little-endian u32 at byte 60.
  if (!reader.Skip(kPeSignatureOffsetPosition) || !reader.ReadU32LE(&pe_offset)) {
    return nullptr;
  }
  // Each stage restarts at the file start and skips to an absolute offset, because the offsets
  // read are counted from the file's start.
  reader = crypto::DerReader(file);
  uint32_t signature = 0;
  uint16_t optional_header_size = 0;
  uint16_t characteristics = 0;
  if (!reader.Skip(pe_offset) || !reader.ReadU32LE(&signature) || signature != kPeSignature ||
      !reader.Skip(kCoffSkippedBytes) || !reader.ReadU16LE(&optional_header_size) ||
      !reader.ReadU16LE(&characteristics)) {
    return nullptr;
  }
  // The image must be marked executable and must not be a DLL.
  if (!(characteristics & kImageFileExecutableImage) || (characteristics & kImageFileDll)) {
    return nullptr;
  }
  uint16_t magic = 0;
  if (!reader.ReadU16LE(&magic)) {
    return nullptr;
  }
  size_t count_offset = 0;
  if (magic == kPe32Magic) {
    count_offset = kPe32DirectoryCountOffset;
  } else if (magic == kPe32PlusMagic) {
    count_offset = kPe32PlusDirectoryCountOffset;
  } else {
    return nullptr;
  }
  uint32_t directory_count = 0;
  uint32_t table_offset = 0;
  uint32_t table_size = 0;
  // The reader sits just after the magic, so count_offset - 2 more bytes reach the count. After
  // the count, 32 bytes skip directories 0 to 3 and land on the certificate directory's offset and
  // size.
  if (!reader.Skip(count_offset - sizeof(magic)) || !reader.ReadU32LE(&directory_count) ||
      directory_count < kMinDirectoryCount || directory_count > kMaxDirectoryCount ||
      !reader.Skip(kCertificateDirectoryIndex * kDirectoryEntrySize) ||
      !reader.ReadU32LE(&table_offset) || !reader.ReadU32LE(&table_size)) {
    return nullptr;
  }
  // The table must be the file's tail: nothing may follow it unsigned.
  if (uint64_t{table_offset} + table_size != file.size()) {
    return nullptr;
  }
  reader = crypto::DerReader(file);
  uint32_t entry_length = 0;
  uint16_t revision = 0;
  uint16_t certificate_type = 0;
  crypto::DerReader signed_data;
  // The entry's own length must equal the directory size. The SignedData is read as one SEQUENCE
  // with its header, so zero padding after it in the entry is ignored.
  if (!reader.Skip(table_offset) || !reader.ReadU32LE(&entry_length) ||
      entry_length != table_size || !reader.ReadU16LE(&revision) || revision != kWinCertRevision2 ||
      !reader.ReadU16LE(&certificate_type) || certificate_type != kWinCertTypePkcsSignedData ||
      !reader.ReadElementWithHeader(crypto::kDerSequence, &signed_data)) {
    return nullptr;
  }

  // Where the certificate directory's size lies when the directories fill the
  // end of the optional header. SetTag rewrites the size there, so it must be
  // the very field read above: for a header whose directory count and size
  // disagree, the rewritten field would be one that no reader uses, or one
  // that holds something else.
  const int64_t size_field_offset = int64_t{pe_offset} + 4 + optional_header_size -
                                    int64_t{kDirectoryEntrySize} * directory_count + 56;
  // Both formulas reach the same spot for a consistent header. For PE32+ at pe_offset 128 with 16
  // directories and a 240-byte optional header, the first gives 128+4+240-128+56 = 300 and this
  // one gives 128+4+20+108+4+32+4 = 300.
  const int64_t directory_size_offset =
      int64_t{pe_offset} + 4 + kCoffHeaderSize + static_cast<int64_t>(count_offset) + 4 +
      static_cast<int64_t>(kCertificateDirectoryIndex * kDirectoryEntrySize) + 4;
  if (size_field_offset != directory_size_offset) {
    NOTREACHED() << "certificate table size field does not match the table";
    return nullptr;
  }
  // The SignedData span starts at its SEQUENCE header, so SetTagInSignedData later receives a
  // complete element.
  auto binary = std::unique_ptr<SignedPeBinary>(new SignedPeBinary(
      file, signed_data.bytes(), table_offset, static_cast<uint64_t>(size_field_offset)));

  // A SignedData that cannot be walked to the last certificate's extensions rejects the whole
  // file; a parsed one without the tag extension leaves tag_ empty.
  SignedDataTag found = FindTagInSignedData(binary->signed_data_);
  if (!found.parsed) {
    return nullptr;
  }
  binary->tag_ = std::move(found.tag);
  return binary;
}

// Returns the value stored by Parse without reading the file again.
std::optional<std::vector<uint8_t>> SignedPeBinary::GetTag() const {
  return tag_;
}

// Returns a whole new file image and leaves this object unchanged; everything from the old table
// offset onward is replaced.
std::optional<std::vector<uint8_t>> SignedPeBinary::SetTag(std::span<const uint8_t> tag) const {
  // The size field is rewritten in the kept head of the file; a field inside
  // (or past) the table would land in the new entry or outside the result.
  if (size_field_offset_ > certificate_table_offset_ ||
      certificate_table_offset_ - size_field_offset_ < 4) {
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> signed_data = SetTagInSignedData(signed_data_, tag);
  if (!signed_data) {
    return std::nullopt;
  }
  // Refuses a SignedData so large that adding the 8-byte header would overflow the u32 length
  // field.
  if (signed_data->size() > std::numeric_limits<uint32_t>::max() - kWinCertHeaderSize) {
    return std::nullopt;
  }
  // SetTagInSignedData pads to a multiple of 8, so the entry length is one too: 1504 padded bytes
  // give 1512.
  const uint32_t entry_length = static_cast<uint32_t>(signed_data->size() + kWinCertHeaderSize);
  // Writes little-endian, so 1512 (0x5e8) becomes e8 05 00 00.
  auto put_u32 = [](uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
  };
  std::vector<uint8_t> result;
  result.reserve(certificate_table_offset_ + entry_length);
  result.assign(file_.begin(),
                file_.begin() + static_cast<std::ptrdiff_t>(certificate_table_offset_));
  // The new header goes at the old table offset, so the directory's offset field stays correct
  // without being touched.
  result.resize(result.size() + kWinCertHeaderSize);
  uint8_t* header = result.data() + certificate_table_offset_;
  put_u32(header, entry_length);
  header[4] = static_cast<uint8_t>(kWinCertRevision2);
  header[5] = static_cast<uint8_t>(kWinCertRevision2 >> 8);
  header[6] = static_cast<uint8_t>(kWinCertTypePkcsSignedData);
  header[7] = static_cast<uint8_t>(kWinCertTypePkcsSignedData >> 8);
  result.insert(result.end(), signed_data->begin(), signed_data->end());
  // The directory size must equal the new entry length for Parse to accept the output; this write
  // lands inside the copied head, as checked at the top.
  put_u32(result.data() + size_field_offset_, entry_length);
  return result;
}

std::unique_ptr<SignedBinary> OpenSignedBinary(const base::FilePath& path,
                                               std::span<const uint8_t> file) {
  // A .exe or .msi name commits to that format alone; any other name tries the PE parser first and
  // falls back to MSI only when PE parsing returns null.
  if (path.MatchesExtension(u".exe")) {
    return SignedPeBinary::Parse(file);
  }
  if (path.MatchesExtension(u".msi")) {
    return SignedMsiBinary::Parse(file);
  }
  if (std::unique_ptr<SignedBinary> binary = SignedPeBinary::Parse(file)) {
    return binary;
  }
  return SignedMsiBinary::Parse(file);
}

// Every early return hands back `result` without this function setting parsed.
SignedDataTag FindTagInSignedData(std::span<const uint8_t> signed_data) {
  SignedDataTag result;
  crypto::DerReader content_type;
  crypto::DerReader header_elements;
  crypto::DerReader certificate_list;
  crypto::DerReader after_certificates;
  bool trailing = false;
  std::vector<crypto::DerReader> certificates;
  if (!ReadToCertificates(signed_data, &content_type, &header_elements, &certificate_list,
                          &after_certificates, &trailing) ||
      !SplitCertificates(certificate_list, &certificates) || certificates.empty()) {
    return result;
  }

  // Only the last certificate is searched, because SetTagInSignedData appends the dummy
  // certificate at the end.
  crypto::DerReader certificate_element = certificates.back();
  crypto::DerReader certificate;
  crypto::DerReader tbs;
  crypto::DerReader ignored;
  bool present = false;
  // An optional [0] version and the serial number come before the five fixed SEQUENCEs skipped
  // below.
  if (!certificate_element.ReadElement(crypto::kDerSequence, &certificate) ||
      !certificate.ReadElement(crypto::kDerSequence, &tbs) ||
      !tbs.ReadOptionalElement(crypto::DerContextConstructed(0), nullptr, &present) ||
      !tbs.ReadElement(crypto::kDerInteger, &ignored)) {
    return result;
  }
  // Signature algorithm, issuer, validity, subject, subject public key.
  for (int i = 0; i < 5; ++i) {
    if (!tbs.ReadElement(crypto::kDerSequence, &ignored)) {
      return result;
    }
  }
  crypto::DerReader extensions_wrapper;
  crypto::DerReader extensions;
  // The optional identifiers [1] and [2] are skipped, but the extensions block [3] is required, so
  // a last certificate without extensions leaves the result unparsed.
  if (!tbs.ReadOptionalElement(crypto::DerContextPrimitive(1), nullptr, &present) ||
      !tbs.ReadOptionalElement(crypto::DerContextPrimitive(2), nullptr, &present) ||
      !tbs.ReadElement(crypto::DerContextConstructed(3), &extensions_wrapper) ||
      !extensions_wrapper.ReadElement(crypto::kDerSequence, &extensions)) {
    return result;
  }
  while (!extensions.empty()) {
    crypto::DerReader extension;
    crypto::DerReader oid;
    crypto::DerReader value;
    // Each extension must be exactly an OID, an optional BOOLEAN and an OCTET STRING; any other
    // shape stops the search with the result unparsed.
    if (!extensions.ReadElement(crypto::kDerSequence, &extension) ||
        !extension.ReadElement(crypto::kDerObjectIdentifier, &oid) ||
        !extension.ReadOptionalElement(crypto::kDerBoolean, nullptr, &present) ||
        !extension.ReadElement(crypto::kDerOctetString, &value) || !extension.empty()) {
      return result;
    }
    // Compares the OID contents byte for byte with kTagExtensionOid; the first match wins, and its
    // OCTET STRING contents become the tag.
    if (std::equal(oid.bytes().begin(), oid.bytes().end(), kTagExtensionOid.begin(),
                   kTagExtensionOid.end())) {
      result.parsed = true;
      result.tag.emplace(value.bytes().begin(), value.bytes().end());
      return result;
    }
  }
  // A well-formed but untagged SignedData is parsed with no tag, so Parse accepts the file and
  // SetTag appends a certificate rather than replacing one.
  result.parsed = true;
  return result;
}

std::optional<std::vector<uint8_t>> SetTagInSignedData(std::span<const uint8_t> signed_data,
                                                       std::span<const uint8_t> tag) {
  crypto::DerReader content_type;
  crypto::DerReader header_elements;
  crypto::DerReader certificate_list;
  crypto::DerReader after_certificates;
  bool trailing = false;
  std::vector<crypto::DerReader> certificates;
  if (!ReadToCertificates(signed_data, &content_type, &header_elements, &certificate_list,
                          &after_certificates, &trailing) ||
      !SplitCertificates(certificate_list, &certificates)) {
    return std::nullopt;
  }
  // Bytes after the SignedData inside its wrappers would be lost by the
  // rebuild; refuse rather than drop them.
  if (trailing) {
    return std::nullopt;
  }
  // The last certificate is dropped only when it holds the tag. Retagging therefore replaces the
  // dummy, while an untagged SignedData keeps all its certificates and gains one.
  const bool replace_last = !certificates.empty() && FindTagInSignedData(signed_data).tag;
  if (replace_last) {
    certificates.pop_back();
  }

  crypto::DerBuilder builder;
  crypto::DerBuilder content_info;
  crypto::DerBuilder wrapper;
  crypto::DerBuilder signed_data_builder;
  crypto::DerBuilder certificates_builder;
  if (!builder.Init(signed_data.size() + 1024) ||
      !builder.AddElement(crypto::kDerSequence, &content_info) ||
      !CopyDerElement(&content_info, &content_type) ||
      !content_info.AddElement(crypto::DerContextConstructed(0), &wrapper) ||
      !wrapper.AddElement(crypto::kDerSequence, &signed_data_builder)) {
    return std::nullopt;
  }
  // Each call takes the next element from header_elements (version, digestAlgorithms, then
  // contentInfo) and copies it unchanged.
  for (int i = 0; i < 3; ++i) {
    if (!CopyDerElement(&signed_data_builder, &header_elements)) {
      return std::nullopt;
    }
  }
  if (!signed_data_builder.AddElement(crypto::DerContextConstructed(0), &certificates_builder)) {
    return std::nullopt;
  }
  // Kept certificates are copied in their original order, so the dummy added next is always last.
  for (crypto::DerReader& certificate : certificates) {
    if (!CopyDerElement(&certificates_builder, &certificate)) {
      return std::nullopt;
    }
  }
  if (!AddDummyCertificate(&certificates_builder, tag)) {
    return std::nullopt;
  }
  // The signer infos, and nothing after them: revocation lists and the like
  // are not carried over.
  if (!CopyDerElement(&signed_data_builder, &after_certificates) || !after_certificates.empty()) {
    // Exactly one element must follow the certificate list; having none, or two or more, ends
    // here.
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> result = builder.Finish();
  if (!result) {
    return std::nullopt;
  }
  // Zero-pads to a multiple of 8 for the table entry, so 1501 bytes become 1504. The zeros sit
  // after the outer SEQUENCE, which Parse reads by its own length.
  result->resize((result->size() + 7) / 8 * 8, 0);
  return result;
}

// Builds a Name with one attribute: SEQUENCE { SET { SEQUENCE { commonName OID, UTF8String } } }.
bool AddCommonName(crypto::DerBuilder* builder, std::string_view common_name) {
  crypto::DerBuilder name;
  crypto::DerBuilder set;
  crypto::DerBuilder attribute;
  const bool added = builder->AddElement(crypto::kDerSequence, &name) &&
                     name.AddElement(crypto::kDerSet, &set) &&
                     set.AddElement(crypto::kDerSequence, &attribute) &&
                     AddPrimitive(&attribute, crypto::kDerObjectIdentifier, kCommonNameOid) &&
                     AddPrimitive(&attribute, crypto::kDerUtf8String, AsBytes(common_name));
  return builder->Flush() && added;
}

// Advances `reader` past one element of any tag and appends that element's bytes unchanged.
// Returns false when `reader` yields no element or the builder refuses the bytes.
bool CopyDerElement(crypto::DerBuilder* builder, crypto::DerReader* reader) {
  crypto::DerReader element;
  if (!reader->ReadAnyElement(&element, nullptr)) {
    return false;
  }
  return builder->AddBytes(element.bytes());
}

}  // namespace updater::tagging
