#include "updater/util/certificate_tag.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "crypto/der.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "updater/util/signing_test_support.h"

namespace updater::tagging {
namespace {

using winsys::test::CommandResult;
using winsys::test::RunCommand;
using winsys::test::RunsCleanly;
using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A tag block as the tag reader expects it: marker, big-endian length, text.
Bytes MakeTagBlock(std::string_view text) {
  Bytes block = ToBytes("Hext2.0Kirvo");
  block.push_back(static_cast<uint8_t>(text.size() >> 8));
  block.push_back(static_cast<uint8_t>(text.size()));
  block.insert(block.end(), text.begin(), text.end());
  return block;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

uint32_t GetU32(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | bytes[offset + i];
  }
  return value;
}

void PutU32(Bytes* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint16_t GetU16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void PutU16(Bytes* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The certificate elements (headers included) of a SignedData.
std::vector<Bytes> Certificates(std::span<const uint8_t> signed_data) {
  std::vector<Bytes> out;
  crypto::DerReader reader(signed_data), content_info, wrapper, contents, list, ignored;
  if (!reader.ReadElement(crypto::kDerSequence, &content_info) ||
      !content_info.ReadElement(crypto::kDerObjectIdentifier, &ignored) ||
      !content_info.ReadElement(crypto::DerContextConstructed(0), &wrapper) ||
      !wrapper.ReadElement(crypto::kDerSequence, &contents) ||
      !contents.ReadElement(crypto::kDerInteger, &ignored) ||
      !contents.ReadElement(crypto::kDerSet, &ignored) ||
      !contents.ReadElement(crypto::kDerSequence, &ignored) ||
      !contents.ReadElement(crypto::DerContextConstructed(0), &list)) {
    ADD_FAILURE() << "not a SignedData with certificates";
    return out;
  }
  while (!list.empty()) {
    crypto::DerReader certificate;
    if (!list.ReadAnyElement(&certificate, nullptr)) {
      ADD_FAILURE() << "malformed certificate list";
      break;
    }
    out.emplace_back(certificate.bytes().begin(), certificate.bytes().end());
  }
  return out;
}

// Tools, a signing key and a signed executable, made once for all tests in a
// private folder.
class CertificateTagTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new winsys::test::TempFolder();
    ASSERT_TRUE(dir_->made());
    ASSERT_TRUE(test::MakeSigningKey(Path("key.pem"), Path("cert.pem"), "Kavenset test signer"));
    ASSERT_TRUE(test::MakeWindowsProgram(Path("hello.exe")));
    ASSERT_TRUE(
        test::SignFile(Path("cert.pem"), Path("key.pem"), Path("hello.exe"), Path("signed.exe")));
    signed_exe_ = new Bytes(ReadFile(Path("signed.exe")));
  }

  static void TearDownTestSuite() {
    delete dir_;
    delete signed_exe_;
    dir_ = nullptr;
    signed_exe_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(signed_exe_ && !signed_exe_->empty()); }

  static std::string Path(const std::string& name) { return dir_->File(name); }

  // Whether osslsigncode accepts the signature of `bytes` (written to `name`).
  static testing::AssertionResult Verify(std::span<const uint8_t> bytes, const std::string& name) {
    WriteFile(Path(name), bytes);
    return test::VerifySignature(Path("cert.pem"), Path(name));
  }

  // Runs an openssl command on `der` (written to a file) with `arguments`.
  static CommandResult Openssl(std::span<const uint8_t> der, std::vector<std::string> arguments) {
    WriteFile(Path("input.der"), der);
    arguments.insert(arguments.begin(), "openssl");
    arguments.insert(arguments.end(), {"-inform", "DER", "-in", Path("input.der")});
    return RunCommand(arguments);
  }

  // DER made by `openssl asn1parse -genconf`.
  static Bytes Generate(const std::string& config) {
    std::ofstream(Path("gen.cnf")) << config;
    EXPECT_TRUE(RunsCleanly(
        {"openssl", "asn1parse", "-genconf", Path("gen.cnf"), "-out", Path("gen.der"), "-noout"}));
    return ReadFile(Path("gen.der"));
  }

  // A SignedData without signers carrying the certificates of `pem_files`,
  // made by openssl.
  static Bytes MakeCertificateBundle(const std::vector<std::string>& pem_files) {
    std::vector<std::string> command = {"openssl", "crl2pkcs7", "-nocrl",          "-outform",
                                        "DER",     "-out",      Path("bundle.der")};
    for (const std::string& file : pem_files) {
      command.insert(command.end(), {"-certfile", Path(file)});
    }
    EXPECT_TRUE(RunsCleanly(command));
    return ReadFile(Path("bundle.der"));
  }

  // A self-signed certificate (EC key) in `name`; `options` adds openssl
  // req/x509 arguments. With `x509_req` the certificate is made by
  // `openssl x509 -req`, which writes no extensions.
  static void MakeCertificate(const std::string& name,
                              const std::vector<std::string>& options,
                              bool x509_req) {
    const std::vector<std::string> key = {
        "-newkey",           "ec",    "-pkeyopt",   "ec_paramgen_curve:P-256", "-nodes", "-keyout",
        Path(name + ".key"), "-subj", "/CN=" + name};
    std::vector<std::string> command = {"openssl", "req"};
    if (x509_req) {
      command.push_back("-new");
      command.insert(command.end(), key.begin(), key.end());
      command.insert(command.end(), {"-out", Path(name + ".csr")});
      ASSERT_TRUE(RunsCleanly(command));
      ASSERT_TRUE(RunsCleanly({"openssl", "x509", "-req", "-in", Path(name + ".csr"), "-signkey",
                               Path(name + ".key"), "-out", Path(name)}));
    } else {
      command.insert(command.end(), {"-x509", "-days", "3"});
      command.insert(command.end(), key.begin(), key.end());
      command.insert(command.end(), options.begin(), options.end());
      command.insert(command.end(), {"-out", Path(name)});
      ASSERT_TRUE(RunsCleanly(command));
    }
  }

  static winsys::test::TempFolder* dir_;
  static Bytes* signed_exe_;
};

winsys::test::TempFolder* CertificateTagTest::dir_ = nullptr;
Bytes* CertificateTagTest::signed_exe_ = nullptr;

// The whole life of a tag in a real signed executable: tag, re-tag longer and
// shorter, read back each time, and the signature still verifies.
TEST_F(CertificateTagTest, TagsRealSignedExecutable) {
  std::unique_ptr<SignedPeBinary> original = SignedPeBinary::Parse(*signed_exe_);
  ASSERT_TRUE(original);
  EXPECT_FALSE(original->GetTag());
  const uint64_t table_offset = original->certificate_table_offset();
  const size_t original_count = Certificates(original->signed_data()).size();
  ASSERT_EQ(1u, original_count);
  // The verifier is not a rubber stamp: a changed code byte fails it.
  {
    ASSERT_TRUE(Verify(*signed_exe_, "signed_copy.exe"));
    Bytes damaged = *signed_exe_;
    damaged[0x400] ^= 0xff;
    EXPECT_FALSE(Verify(damaged, "damaged.exe"));
  }

  const std::string texts[] = {
      "appguid={8A69D345-D564-463C-AFF1-A69D9E530F96}&appname=Kavenset&needsadmin=prefers",
      // Long enough for multi-byte DER lengths in every enclosing element.
      "appguid={8A69D345-D564-463C-AFF1-A69D9E530F96}&untrusteddata=" + std::string(3000, 'x'),
      "appguid=a",
  };
  Bytes current = *signed_exe_;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    std::unique_ptr<SignedPeBinary> binary = SignedPeBinary::Parse(current);
    ASSERT_TRUE(binary);
    const Bytes tag = MakeTagBlock(text);
    std::optional<Bytes> tagged = binary->SetTag(tag);
    ASSERT_TRUE(tagged);
    // The object and its bytes are left as they were.
    EXPECT_EQ(binary->GetTag().has_value(), &text != &texts[0]);

    std::unique_ptr<SignedPeBinary> reparsed = SignedPeBinary::Parse(*tagged);
    ASSERT_TRUE(reparsed);
    ASSERT_TRUE(reparsed->GetTag());
    EXPECT_EQ(tag, *reparsed->GetTag());
    // Same table offset, size field and entry length equal, SignedData padded
    // to 8, the old dummy replaced rather than added to.
    EXPECT_EQ(table_offset, reparsed->certificate_table_offset());
    const uint32_t entry_length = GetU32(*tagged, table_offset);
    EXPECT_EQ(tagged->size() - table_offset, entry_length);
    EXPECT_EQ(entry_length, GetU32(*tagged, reparsed->size_field_offset()));
    EXPECT_EQ(0u, (entry_length - 8) % 8);
    EXPECT_EQ(0, memcmp(tagged->data(), signed_exe_->data(), reparsed->size_field_offset()));
    const size_t after_size_field = reparsed->size_field_offset() + 4;
    EXPECT_EQ(0, memcmp(tagged->data() + after_size_field, signed_exe_->data() + after_size_field,
                        table_offset - after_size_field));
    const std::vector<Bytes> certificates = Certificates(reparsed->signed_data());
    EXPECT_EQ(original_count + 1, certificates.size());

    EXPECT_TRUE(Verify(*tagged, "tagged.exe"));
    // openssl reads the rebuilt SignedData and sees the dummy last.
    const CommandResult printed =
        Openssl({reparsed->signed_data().data(), reparsed->signed_data().size()},
                {"pkcs7", "-print_certs"});
    EXPECT_EQ(0, printed.exit_code) << printed.err;
    EXPECT_NE(std::string::npos, printed.out.find("subject=CN = Kavenset test signer"));
    EXPECT_NE(std::string::npos,
              printed.out.find("subject=CN = Dummy certificate\nissuer=CN = Dummy issuer"))
        << printed.out;
    current = *tagged;
  }
}

// The dummy certificate is exactly the DER that openssl's generator writes for
// the same fields.
TEST_F(CertificateTagTest, DummyCertificateMatchesOpenssl) {
  const Bytes tag = MakeTagBlock("appguid={ABC}&appname=My App");
  std::optional<Bytes> signed_data =
      SetTagInSignedData(SignedPeBinary::Parse(*signed_exe_)->signed_data(), tag);
  ASSERT_TRUE(signed_data);
  EXPECT_EQ(0u, signed_data->size() % 8);
  const std::vector<Bytes> certificates = Certificates(*signed_data);
  ASSERT_EQ(2u, certificates.size());

  const std::string oid = "1.3.6.1.4.1." + std::to_string(kTagEnterpriseNumber) + ".2.1.9999";
  const Bytes expected = Generate(
      "asn1=SEQUENCE:certificate\n"
      "[certificate]\n"
      "tbs=SEQUENCE:tbs\n"
      "algorithm=SEQUENCE:algorithm\n"
      "signature=FORMAT:HEX,BITSTRING:00\n"
      "[tbs]\n"
      "version=EXPLICIT:0,INT:2\n"
      "serial=INT:1\n"
      "algorithm=SEQUENCE:algorithm\n"
      "issuer=SEQUENCE:issuer\n"
      "validity=SEQUENCE:validity\n"
      "subject=SEQUENCE:subject\n"
      "key=SEQUENCE:key\n"
      "extensions=EXPLICIT:3,SEQUENCE:extensions\n"
      "[algorithm]\n"
      "oid=OID:1.2.840.113549.1.1.11\n"
      "null=NULL\n"
      "[issuer]\n"
      "rdn=SET:issuer_rdn\n"
      "[issuer_rdn]\n"
      "attribute=SEQUENCE:issuer_attribute\n"
      "[issuer_attribute]\n"
      "oid=OID:2.5.4.3\n"
      "value=UTF8:Dummy issuer\n"
      "[subject]\n"
      "rdn=SET:subject_rdn\n"
      "[subject_rdn]\n"
      "attribute=SEQUENCE:subject_attribute\n"
      "[subject_attribute]\n"
      "oid=OID:2.5.4.3\n"
      "value=UTF8:Dummy certificate\n"
      "[validity]\n"
      "not_before=UTCTIME:130101100000Z\n"
      "not_after=UTCTIME:130401100000Z\n"
      "[key]\n"
      "algorithm=SEQUENCE:key_algorithm\n"
      "point=FORMAT:HEX,BITSTRING:04" +
      std::string(64, '0') +
      "66485C780E2F83D72433BD5D84A06BB6541C2AF31DAE871728BF856A174F93F4\n"
      "[key_algorithm]\n"
      "oid=OID:1.2.840.10045.2.1\n"
      "curve=OID:1.2.840.10045.3.1.7\n"
      "[extensions]\n"
      "extension=SEQUENCE:extension\n"
      "[extension]\n"
      "oid=OID:" +
      oid +
      "\n"
      "critical=BOOLEAN:FALSE\n"
      "value=FORMAT:HEX,OCTETSTRING:" +
      Hex(tag) + "\n");
  EXPECT_EQ(Hex(expected), Hex(certificates.back()));

  // openssl decodes it as a certificate with our extension.
  const CommandResult text = Openssl(certificates.back(), {"x509", "-noout", "-text"});
  EXPECT_EQ(0, text.exit_code) << text.err;
  EXPECT_NE(std::string::npos, text.out.find(oid)) << text.out;
}

// The tag lookup on SignedData made by openssl: certificates with and without
// extensions, and a tag extension written by openssl itself (which SetTag then
// replaces).
TEST_F(CertificateTagTest, FindsTagInSignedDataMadeByOpenssl) {
  const std::string oid = "1.3.6.1.4.1." + std::to_string(kTagEnterpriseNumber) + ".2.1.9999";
  MakeCertificate("plain.pem", {}, /*x509_req=*/false);
  MakeCertificate("noext.pem", {}, /*x509_req=*/true);
  MakeCertificate("tagged.pem", {"-addext", oid + "=DER:48656c6c6f"}, /*x509_req=*/false);
  MakeCertificate("other.pem", {"-addext", "1.3.6.1.4.1.1.2.1.9999=DER:48656c6c6f"},
                  /*x509_req=*/false);

  struct Case {
    std::vector<std::string> certificates;
    bool parsed;
    std::optional<std::string> tag;
  };
  const Case kCases[] = {
      {{"plain.pem"}, true, std::nullopt},
      {{"other.pem"}, true, std::nullopt},  // a neighbour identifier is not the tag
      {{"noext.pem"}, false, std::nullopt},
      {{"tagged.pem"}, true, "Hello"},
      {{"tagged.pem", "plain.pem"}, true, std::nullopt},  // only the last one counts
      {{"plain.pem", "tagged.pem"}, true, "Hello"},
      {{"plain.pem", "noext.pem"}, false, std::nullopt},
      {{"noext.pem", "plain.pem"}, true, std::nullopt},
  };
  for (const Case& c : kCases) {
    std::string name;
    for (const std::string& file : c.certificates) {
      name += file + " ";
    }
    const Bytes bundle = MakeCertificateBundle(c.certificates);
    const SignedDataTag found = FindTagInSignedData(bundle);
    EXPECT_EQ(c.parsed, found.parsed) << name;
    EXPECT_EQ(c.tag.has_value(), found.tag.has_value()) << name;
    if (c.tag && found.tag) {
      EXPECT_EQ(ToBytes(*c.tag), *found.tag) << name;
    }

    // Tagging replaces a tagged last certificate and keeps any other.
    const Bytes new_tag = ToBytes("new tag");
    std::optional<Bytes> retagged = SetTagInSignedData(bundle, new_tag);
    ASSERT_TRUE(retagged) << name;
    const size_t count = c.certificates.size() + (c.tag ? 0 : 1);
    EXPECT_EQ(count, Certificates(*retagged).size()) << name;
    const SignedDataTag again = FindTagInSignedData(*retagged);
    EXPECT_TRUE(again.parsed) << name;
    EXPECT_EQ(new_tag, again.tag.value_or(Bytes())) << name;
    const CommandResult printed = Openssl(*retagged, {"pkcs7", "-print_certs", "-noout"});
    EXPECT_EQ(0, printed.exit_code) << name << printed.err;
  }
}

// osslsigncode puts the signer's certificate last; when that certificate has
// no extensions the executable does not parse (the last certificate must have
// them), though its signature is sound.
TEST_F(CertificateTagTest, RefusesSignatureWhoseLastCertificateHasNoExtensions) {
  MakeCertificate("noext_signer.pem", {}, /*x509_req=*/true);
  const std::string out = Path("noext_signed.exe");
  ASSERT_TRUE(test::SignFile(Path("noext_signer.pem"), Path("noext_signer.pem.key"),
                             Path("hello.exe"), out));
  ASSERT_TRUE(test::VerifySignature(Path("noext_signer.pem"), out));
  const Bytes bytes = ReadFile(out);
  EXPECT_FALSE(SignedPeBinary::Parse(bytes));
  EXPECT_FALSE(OpenSignedBinary(base::FilePath::FromASCII("setup.exe"), bytes));
}

// Rebuilding the SignedData never drops what it does not understand.
TEST_F(CertificateTagTest, SetTagRefusesWhatItWouldDrop) {
  const Bytes bundle = MakeCertificateBundle({"cert.pem"});
  // Re-wrap the bundle with `extra` inserted before its signer infos (where
  // revocation lists go) or after the SignedData inside the ContentInfo.
  auto rewrap = [&](const Bytes& before_signers, const Bytes& after_signed_data) {
    crypto::DerReader reader(bundle), content_info, wrapper, contents, element;
    EXPECT_TRUE(reader.ReadElement(crypto::kDerSequence, &content_info));
    crypto::DerBuilder builder, ci, w, sd;
    EXPECT_TRUE(builder.Init(0));
    EXPECT_TRUE(builder.AddElement(crypto::kDerSequence, &ci));
    EXPECT_TRUE(CopyDerElement(&ci, &content_info));
    EXPECT_TRUE(content_info.ReadElement(crypto::DerContextConstructed(0), &wrapper));
    EXPECT_TRUE(ci.AddElement(crypto::DerContextConstructed(0), &w));
    EXPECT_TRUE(wrapper.ReadElement(crypto::kDerSequence, &contents));
    EXPECT_TRUE(w.AddElement(crypto::kDerSequence, &sd));
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(CopyDerElement(&sd, &contents));
    }
    EXPECT_TRUE(sd.AddBytes(before_signers));
    EXPECT_TRUE(CopyDerElement(&sd, &contents));
    EXPECT_TRUE(w.AddBytes(after_signed_data));
    return builder.Finish().value_or(Bytes());
  };
  const Bytes kEmptyCrls = {0xa1, 0x00};
  const Bytes kNull = {0x05, 0x00};

  EXPECT_EQ(bundle, rewrap({}, {}));  // the re-wrapping itself changes nothing
  EXPECT_TRUE(SetTagInSignedData(rewrap({}, {}), ToBytes("t")));
  const Bytes with_crls = rewrap(kEmptyCrls, {});
  EXPECT_TRUE(FindTagInSignedData(with_crls).parsed);
  EXPECT_FALSE(SetTagInSignedData(with_crls, ToBytes("t")));
  EXPECT_FALSE(SetTagInSignedData(rewrap({}, kNull), ToBytes("t")));
}

// Hostile executables: every malformed header, table or nested length gives
// no object; nothing is read outside the bytes (ASan watches).
TEST_F(CertificateTagTest, RefusesHostileExecutables) {
  const Bytes& good = *signed_exe_;
  std::unique_ptr<SignedPeBinary> parsed = SignedPeBinary::Parse(good);
  ASSERT_TRUE(parsed);
  const uint32_t pe = GetU32(good, 60);
  const size_t characteristics = pe + 22;
  const size_t optional_header_size = pe + 20;
  const size_t magic = pe + 24;
  const size_t count = magic + 108;  // a 64-bit image
  const size_t directory = count + 4 + 32;
  const size_t table = parsed->certificate_table_offset();
  const size_t signed_data = table + 8;
  ASSERT_EQ(directory + 4, parsed->size_field_offset());

  struct Case {
    const char* name;
    std::function<void(Bytes*)> change;
  };
  const Case kCases[] = {
      {"empty", [](Bytes* b) { b->clear(); }},
      {"cut inside the DOS header", [](Bytes* b) { b->resize(62); }},
      {"cut after the PE offset", [](Bytes* b) { b->resize(64); }},
      {"cut inside the headers", [&](Bytes* b) { b->resize(count + 2); }},
      {"cut at the table", [&](Bytes* b) { b->resize(table); }},
      {"cut inside the entry", [&](Bytes* b) { b->resize(table + 6); }},
      {"cut by one byte", [](Bytes* b) { b->pop_back(); }},
      {"bytes after the table", [](Bytes* b) { b->push_back(0); }},
      {"PE offset past the end", [](Bytes* b) { PutU32(b, 60, 0xfffffff0); }},
      {"PE offset at the last bytes", [](Bytes* b) { PutU32(b, 60, b->size() - 2); }},
      {"no PE signature", [&](Bytes* b) { (*b)[pe + 2] = 1; }},
      {"a library", [&](Bytes* b) { (*b)[characteristics + 1] |= 0x20; }},
      {"not an executable image", [&](Bytes* b) { (*b)[characteristics] &= ~0x02; }},
      {"unknown magic", [&](Bytes* b) { PutU16(b, magic, 0x107); }},
      {"32-bit magic on a 64-bit header", [&](Bytes* b) { PutU16(b, magic, 0x10b); }},
      {"four directories", [&](Bytes* b) { PutU32(b, count, 4); }},
      {"4,097 directories", [&](Bytes* b) { PutU32(b, count, 4097); }},
      {"directory count that disagrees with the header size",
       [&](Bytes* b) { PutU32(b, count, 15); }},
      {"directories that do not fill the header, with the table size repeated",
       [&](Bytes* b) {
         PutU32(b, count, 15);
         PutU32(b, directory + 4 + 8, GetU32(*b, directory + 4));
       }},
      {"header size that moves the size field",
       [&](Bytes* b) {
         PutU16(b, optional_header_size,
                static_cast<uint16_t>(GetU16(*b, optional_header_size) + 8));
       }},
      {"header size that puts the size field before the file",
       [&](Bytes* b) {
         PutU16(b, optional_header_size, 0);
         PutU32(b, count, 4096);
       }},
      {"table offset past the end",
       [&](Bytes* b) { PutU32(b, directory, GetU32(*b, directory) + 8); }},
      {"table offset and size that wrap in 32 bits",
       [&](Bytes* b) {
         PutU32(b, directory, 0xffffff00);
         PutU32(b, directory + 4, static_cast<uint32_t>(b->size() + 0x100));
       }},
      {"entry length not the table size",
       [&](Bytes* b) { PutU32(b, table, GetU32(*b, table) - 8); }},
      {"wrong revision", [&](Bytes* b) { PutU16(b, table + 4, 0x0100); }},
      {"wrong certificate type", [&](Bytes* b) { PutU16(b, table + 6, 0x0001); }},
      {"SignedData not a SEQUENCE", [&](Bytes* b) { (*b)[signed_data] = 0x31; }},
      {"SignedData length that overflows",
       [&](Bytes* b) {
         (*b)[signed_data + 1] = 0x84;
         PutU32(b, signed_data + 2, 0xffffffff);
       }},
      {"SignedData length one too long",
       [&](Bytes* b) {
         // 30 82 hi lo: a two-byte length, as in any real signature.
         const uint16_t length =
             static_cast<uint16_t>(((*b)[signed_data + 2] << 8) | (*b)[signed_data + 3]);
         const size_t padding = b->size() - signed_data - 4 - length;
         (*b)[signed_data + 2] = static_cast<uint8_t>((length + padding + 1) >> 8);
         (*b)[signed_data + 3] = static_cast<uint8_t>(length + padding + 1);
       }},
      {"certificate list with an overflowing length",
       [&](Bytes* b) {
         const std::span<const uint8_t> sd = parsed->signed_data();
         const std::vector<Bytes> certificates = Certificates(sd);
         ASSERT_FALSE(certificates.empty());
         // The list's header sits just before the first certificate.
         const uint8_t* first = std::search(sd.data(), sd.data() + sd.size(),
                                            certificates[0].begin(), certificates[0].end());
         const size_t list = static_cast<size_t>(first - good.data()) - 4;
         ASSERT_EQ(0xa0, (*b)[list]);
         (*b)[list + 1] = 0x82;
         (*b)[list + 2] = 0xff;
         (*b)[list + 3] = 0xff;
       }},
  };
  for (const Case& c : kCases) {
    Bytes bytes = good;
    c.change(&bytes);
    // A copy of exactly the right size, so ASan catches a read past its end.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) {
      memcpy(exact.get(), bytes.data(), bytes.size());
    }
    EXPECT_FALSE(SignedPeBinary::Parse({exact.get(), bytes.size()})) << c.name;
    EXPECT_FALSE(
        OpenSignedBinary(base::FilePath::FromASCII("hostile.exe"), {exact.get(), bytes.size()}))
        << c.name;
  }
}

// A 32-bit image parses too: the same file with its optional header
// reshaped as a 32-bit one (the directories start 16 bytes earlier).
TEST_F(CertificateTagTest, ParsesThirtyTwoBitImage) {
  Bytes bytes = *signed_exe_;
  const uint32_t pe = GetU32(bytes, 60);
  const size_t magic = pe + 24;
  // Move the count and the directories up by 16 bytes and shrink the header.
  const size_t count64 = magic + 108;
  const uint32_t directory_count = GetU32(bytes, count64);
  memmove(&bytes[magic + 92], &bytes[count64], 4 + 8 * directory_count);
  PutU16(&bytes, magic, 0x10b);
  PutU16(&bytes, pe + 20, static_cast<uint16_t>(GetU16(bytes, pe + 20) - 16));
  std::unique_ptr<SignedPeBinary> binary = SignedPeBinary::Parse(bytes);
  ASSERT_TRUE(binary);
  std::optional<Bytes> tagged = binary->SetTag(ToBytes("tag"));
  ASSERT_TRUE(tagged);
  std::unique_ptr<SignedPeBinary> reparsed = SignedPeBinary::Parse(*tagged);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(ToBytes("tag"), reparsed->GetTag().value_or(Bytes()));
  EXPECT_EQ(magic + 92 + 4 + 32 + 4, reparsed->size_field_offset());
}

// A crafted file whose certificate table starts at the data directory's own
// size field (the table overlaps the headers) parses, but is not tagged: the
// size field would be rewritten inside the new entry.
TEST_F(CertificateTagTest, SetTagRefusesTableOverlappingHeaders) {
  const Bytes& good = *signed_exe_;
  std::unique_ptr<SignedPeBinary> parsed = SignedPeBinary::Parse(good);
  ASSERT_TRUE(parsed);
  const size_t size_field = parsed->size_field_offset();
  Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size_field));
  bytes.resize(size_field + 8);
  PutU16(&bytes, size_field + 4, 0x0200);
  PutU16(&bytes, size_field + 6, 0x0002);
  bytes.insert(bytes.end(), parsed->signed_data().begin(), parsed->signed_data().end());
  const uint32_t table_size = static_cast<uint32_t>(bytes.size() - size_field);
  PutU32(&bytes, size_field - 4, static_cast<uint32_t>(size_field));  // table offset
  PutU32(&bytes, size_field, table_size);  // directory size and entry length at once

  std::unique_ptr<SignedPeBinary> binary = SignedPeBinary::Parse(bytes);
  ASSERT_TRUE(binary);
  EXPECT_EQ(size_field, binary->certificate_table_offset());
  EXPECT_FALSE(binary->SetTag(ToBytes("tag")));
}

// The file name decides which forms are tried.
TEST_F(CertificateTagTest, OpenSignedBinaryChoosesFormByExtension) {
  struct Case {
    const char* name;
    bool opens;
  };
  const Case kCases[] = {
      {"setup.exe", true},  {"SETUP.EXE", true},
      {"setup.msi", false},  // only the installer-package form is tried
      {"setup", true},      {"setup.bin", true},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<SignedBinary> binary =
        OpenSignedBinary(base::FilePath::FromASCII(c.name), *signed_exe_);
    EXPECT_EQ(c.opens, binary != nullptr) << c.name;
    if (binary) {
      EXPECT_FALSE(binary->GetTag()) << c.name;
    }
  }
  const Bytes not_signed = ReadFile(Path("hello.exe"));
  EXPECT_FALSE(OpenSignedBinary(base::FilePath::FromASCII("hello.exe"), not_signed));
  EXPECT_FALSE(OpenSignedBinary(base::FilePath::FromASCII("hello"), not_signed));
}

}  // namespace
}  // namespace updater::tagging
