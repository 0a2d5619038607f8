#include "updater/util/certificate_tag_msi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "updater/util/certificate_tag.h"
#include "updater/util/signing_test_support.h"

namespace updater::tagging {
namespace {

using winsys::test::CommandResult;
using winsys::test::RunCommand;
using winsys::test::RunsCleanly;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifatSect = 0xFFFFFFFC;

uint32_t GetU32(const Bytes& b, uint64_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutU32(Bytes& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes TagOf(size_t size, char fill) {
  return Bytes(size, static_cast<uint8_t>(fill));
}

// An independent, trusting reader of a compound file, for checking what the
// writer produced and for locating what the hostile cases damage. It follows
// the format directly and assumes a well-formed file.
struct CompoundFile {
  explicit CompoundFile(const Bytes& file) : bytes(file) {
    sector_size = uint64_t{1} << (bytes[30] | bytes[31] << 8);
    entries = sector_size / 4;
    for (int i = 0; i < 109; ++i)
      difat.push_back(GetU32(bytes, 76 + 4 * i));
    uint32_t next = GetU32(bytes, 68);
    for (uint32_t i = 0; i < GetU32(bytes, 72); ++i) {
      difat_sectors.push_back(next);
      for (uint64_t k = 0; k + 1 < entries; ++k)
        difat.push_back(GetU32(bytes, Offset(next) + 4 * k));
      next = GetU32(bytes, Offset(next) + 4 * (entries - 1));
    }
    for (uint32_t sector : difat) {
      if (sector >= kEnd)
        continue;
      fat_sectors.push_back(sector);
      for (uint64_t k = 0; k < entries; ++k)
        fat.push_back(GetU32(bytes, Offset(sector) + 4 * k));
    }
  }

  uint64_t Offset(uint32_t sector) const { return (uint64_t{sector} + 1) * sector_size; }
  // Where FAT entry `n` is stored in the file.
  uint64_t FatEntryOffset(uint32_t n) const {
    return Offset(fat_sectors[n / entries]) + 4 * (n % entries);
  }
  std::vector<uint32_t> Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    for (uint32_t s = first; s < kFatSect && chain.size() <= fat.size(); s = fat[s])
      chain.push_back(s);
    return chain;
  }
  // The file offset of the directory entry whose UTF-16 name is `name`.
  std::optional<uint64_t> FindEntry(std::u16string_view name) const {
    for (uint32_t s : Chain(GetU32(bytes, 48))) {
      for (uint64_t e = Offset(s); e < Offset(s) + sector_size; e += 128) {
        const size_t length = bytes[e + 64] | bytes[e + 65] << 8;
        if (length != 2 * (name.size() + 1))
          continue;
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i)
          same &= (bytes[e + 2 * i] | bytes[e + 2 * i + 1] << 8) == name[i];
        if (same)
          return e;
      }
    }
    return std::nullopt;
  }
  uint64_t SignatureEntry() const {
    return *FindEntry(
        u"\x0005"
        u"DigitalSignature");
  }
  uint32_t FirstSector(uint64_t entry) const { return GetU32(bytes, entry + 116); }
  uint32_t Size(uint64_t entry) const { return GetU32(bytes, entry + 120); }
  // A stream kept in regular sectors.
  Bytes ReadRegular(uint64_t entry) const {
    Bytes out;
    for (uint32_t s : Chain(FirstSector(entry)))
      out.insert(out.end(), bytes.begin() + Offset(s), bytes.begin() + Offset(s) + sector_size);
    out.resize(Size(entry));
    return out;
  }

  Bytes bytes;
  uint64_t sector_size = 0;
  uint64_t entries = 0;
  std::vector<uint32_t> difat;  // without chain pointers
  std::vector<uint32_t> difat_sectors;
  std::vector<uint32_t> fat_sectors;
  std::vector<uint32_t> fat;
};

// Packages built once per test program: an unsigned package made by wixl,
// one signed with a certificate chain whose signature stream is longer than
// 4,096 bytes (regular sectors), and one signed with a single self-signed
// certificate (its signature stream lives in the mini stream).
class CertificateTagMsiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A private folder of plain Linux paths for the Debian tools.
    dir_ = new winsys::test::TempFolder();
    ASSERT_TRUE(dir_->made());
    const std::string d = Dir();
    // The signer's certificate carries a long comment so that the chain's
    // signature stream is well over 4,096 bytes, as real chains are.
    std::ofstream(d + "/signer.ext")
        << "extendedKeyUsage=codeSigning\nnsComment=" << std::string(3000, 'k') << "\n";
    ASSERT_TRUE(test::MakeInstallerPackage(d, "unsigned.msi"));
    ASSERT_TRUE(test::MakeSigningKey(d + "/root.key", d + "/root.pem", "Kavenset Test Root"));
    ASSERT_TRUE(
        RunsCleanly({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key",
                     "-out", "signer.csr", "-subj", "/CN=Kavenset Test Signer"},
                    {.directory = d}));
    ASSERT_TRUE(RunsCleanly(
        {"openssl", "x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key",
         "-CAcreateserial", "-out", "signer.pem", "-days", "30", "-extfile", "signer.ext"},
        {.directory = d}));
    {
      std::ofstream chain(d + "/chain.pem");
      chain << std::ifstream(d + "/signer.pem").rdbuf() << std::ifstream(d + "/root.pem").rdbuf();
    }
    ASSERT_TRUE(
        test::SignFile(d + "/chain.pem", d + "/signer.key", d + "/unsigned.msi", d + "/chain.msi"));
    ASSERT_TRUE(
        test::SignFile(d + "/root.pem", d + "/root.key", d + "/unsigned.msi", d + "/single.msi"));
    ready_ = true;
  }

  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(ready_) << "the packages were not made (see the suite's set-up)";
  }

  static std::string Dir() { return dir_->path(); }

  static Bytes Read(const std::string& name) {
    std::ifstream in(Dir() + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream(Dir() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // Whether osslsigncode accepts the signature of `bytes` (chained to our
  // test root).
  static testing::AssertionResult Verifies(const Bytes& bytes) {
    Write("verify.msi", bytes);
    return test::VerifySignature(Dir() + "/root.pem", Dir() + "/verify.msi");
  }

  // The number of certificates in the signature of `bytes`, read by openssl.
  static int CertificateCount(const Bytes& bytes) {
    Write("count.msi", bytes);
    std::filesystem::remove(Dir() + "/count.p7");
    if (!RunsCleanly({"osslsigncode", "extract-signature", "-in", "count.msi", "-out", "count.p7"},
                     {.directory = Dir()})) {
      return -1;
    }
    const CommandResult printed =
        RunCommand({"openssl", "pkcs7", "-inform", "DER", "-in", "count.p7", "-print_certs"},
                   {.directory = Dir()});
    if (printed.exit_code != 0) {
      return -1;
    }
    std::istringstream in(printed.out);
    int count = 0;
    for (std::string line; std::getline(in, line);)
      count += line.rfind("subject=", 0) == 0;
    return count;
  }

  // SetTag, then parse the result and check that it gives `tag` back.
  static Bytes TagAndReadBack(const Bytes& package, const Bytes& tag) {
    const std::unique_ptr<SignedMsiBinary> binary = SignedMsiBinary::Parse(package);
    EXPECT_TRUE(binary);
    if (!binary)
      return {};
    const std::optional<Bytes> tagged = binary->SetTag(tag);
    EXPECT_TRUE(tagged);
    if (!tagged)
      return {};
    const std::unique_ptr<SignedMsiBinary> again = SignedMsiBinary::Parse(*tagged);
    EXPECT_TRUE(again);
    if (again) {
      EXPECT_EQ(again->GetTag(), tag);
    }
    return *tagged;
  }

  static winsys::test::TempFolder* dir_;
  static bool ready_;
};

winsys::test::TempFolder* CertificateTagMsiTest::dir_ = nullptr;
bool CertificateTagMsiTest::ready_ = false;

TEST_F(CertificateTagMsiTest, TagsRetagsAndStillVerifies) {
  const Bytes signed_package = Read("chain.msi");
  ASSERT_TRUE(Verifies(signed_package));
  const std::unique_ptr<SignedMsiBinary> binary = SignedMsiBinary::Parse(signed_package);
  ASSERT_TRUE(binary);
  EXPECT_FALSE(binary->GetTag());
  const int certificates = CertificateCount(signed_package);
  ASSERT_GT(certificates, 0);

  const Bytes first_tag = {'H', 'e', 'x', 't', '2', '.', '0', 'K', 'i', 'r', 'v', 'o',
                           0,   9,   'a', 'p', 'p', 'g', 'u', 'i', 'd', '=', 'x'};
  const Bytes tagged = TagAndReadBack(signed_package, first_tag);
  ASSERT_FALSE(tagged.empty());
  EXPECT_TRUE(Verifies(tagged));
  EXPECT_EQ(CertificateCount(tagged), certificates + 1);
  // Writing leaves the parsed object as it was.
  EXPECT_FALSE(binary->GetTag());

  const Bytes retagged = TagAndReadBack(tagged, TagOf(300, 'r'));
  ASSERT_FALSE(retagged.empty());
  EXPECT_TRUE(Verifies(retagged));
  // The earlier dummy certificate is replaced, not kept.
  EXPECT_EQ(CertificateCount(retagged), certificates + 1);

  // Every other stream is untouched: the unsigned package's streams are what
  // the signature covers, and osslsigncode checked them above; the file
  // itself also keeps its other sectors byte for byte.
  const CompoundFile before(signed_package);
  const CompoundFile after(retagged);
  const std::vector<uint32_t> old_chain = before.Chain(before.FirstSector(before.SignatureEntry()));
  const uint64_t entry = after.SignatureEntry();
  const std::vector<uint32_t> new_chain = after.Chain(after.FirstSector(entry));
  ASSERT_FALSE(new_chain.empty());
  // The new stream is one run at the end of the file.
  for (size_t i = 0; i < new_chain.size(); ++i)
    EXPECT_EQ(new_chain[i], new_chain[0] + i);
  EXPECT_EQ(after.Offset(new_chain.back()) + after.sector_size, retagged.size());
  // Old sectors not reused by the new stream are free and zeroed.
  for (uint32_t s : old_chain) {
    if (std::find(new_chain.begin(), new_chain.end(), s) != new_chain.end())
      continue;
    EXPECT_EQ(after.fat[s], kFree) << s;
    EXPECT_TRUE(std::all_of(retagged.begin() + after.Offset(s),
                            retagged.begin() + after.Offset(s) + after.sector_size,
                            [](uint8_t b) { return b == 0; }))
        << s;
  }
}

TEST_F(CertificateTagMsiTest, SignatureInMiniStream) {
  const Bytes package = Read("single.msi");
  const std::unique_ptr<SignedMsiBinary> binary = SignedMsiBinary::Parse(package);
  ASSERT_TRUE(binary);
  EXPECT_FALSE(binary->GetTag());
  const CompoundFile before(package);
  ASSERT_LT(before.Size(before.SignatureEntry()), 4096u);

  // A short tag leaves the stream below 4,096 bytes: it would belong in the
  // mini stream, which is never written.
  EXPECT_FALSE(binary->SetTag(TagOf(20, 's')));

  // A long one moves the stream into regular sectors; the mini stream and
  // the rest of the package stay valid.
  const Bytes tagged = TagAndReadBack(package, TagOf(4000, 'l'));
  ASSERT_FALSE(tagged.empty());
  EXPECT_TRUE(Verifies(tagged));
  const CompoundFile after(tagged);
  EXPECT_GE(after.Size(after.SignatureEntry()), 4096u);
  // The root entry's mini stream still holds the same bytes.
  EXPECT_EQ(before.ReadRegular(before.Offset(GetU32(package, 48))),
            after.ReadRegular(after.Offset(GetU32(tagged, 48))));

  // And it can be tagged again from there.
  const Bytes retagged = TagAndReadBack(tagged, TagOf(4100, 'm'));
  EXPECT_TRUE(Verifies(retagged));
}

// Tags big enough to need more FAT sectors than the package has, then more
// than the 109 the header lists, then a second DIFAT sector.
TEST_F(CertificateTagMsiTest, GrowsFatAndDifat) {
  struct Case {
    size_t tag_size;
    uint32_t difat_sectors;
  };
  const Case kCases[] = {{100 * 1024, 0}, {8 * 1024 * 1024, 1}, {16 * 1024 * 1024, 2}};
  const Bytes package = Read("chain.msi");
  const CompoundFile original(package);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tag_size);
    const Bytes tagged = TagAndReadBack(package, TagOf(c.tag_size, 'g'));
    ASSERT_FALSE(tagged.empty());
    const CompoundFile grown(tagged);
    EXPECT_GT(GetU32(tagged, 44), GetU32(package, 44));
    EXPECT_EQ(GetU32(tagged, 44), grown.fat_sectors.size());
    EXPECT_EQ(GetU32(tagged, 72), c.difat_sectors);
    EXPECT_EQ(grown.difat_sectors.size(), c.difat_sectors);
    // The FAT covers the file, and marks its own and the DIFAT's sectors.
    EXPECT_GE(grown.fat.size() * grown.sector_size, tagged.size() - grown.sector_size);
    for (uint32_t s : grown.fat_sectors)
      EXPECT_EQ(grown.fat[s], kFatSect) << s;
    for (uint32_t s : grown.difat_sectors)
      EXPECT_EQ(grown.fat[s], kDifatSect) << s;
    if (c.difat_sectors > 0) {
      EXPECT_EQ(GetU32(tagged, 68), grown.difat_sectors[0]);
      // The last DIFAT sector ends the chain.
      EXPECT_EQ(GetU32(tagged, grown.Offset(grown.difat_sectors.back()) + grown.sector_size - 4),
                kEnd);
    }
    EXPECT_TRUE(Verifies(tagged));

    // A short tag afterwards gives the space back at the end of the file.
    const Bytes shrunk = TagAndReadBack(tagged, TagOf(10, 's'));
    EXPECT_LT(shrunk.size(), tagged.size() / 2);
    EXPECT_TRUE(Verifies(shrunk));
  }
}

TEST_F(CertificateTagMsiTest, StreamFillingItsLastSector) {
  const Bytes package = Read("chain.msi");
  const CompoundFile original(package);
  const Bytes signed_data = original.ReadRegular(original.SignatureEntry());
  // Find a tag size whose new SignedData is a whole number of sectors.
  size_t tag_size = 0;
  for (size_t size = 1; size < 1024 && tag_size == 0; ++size) {
    const std::optional<Bytes> data = SetTagInSignedData(signed_data, TagOf(size, 'e'));
    ASSERT_TRUE(data);
    if (data->size() % original.sector_size == 0)
      tag_size = size;
  }
  ASSERT_NE(tag_size, 0u);
  const Bytes tagged = TagAndReadBack(package, TagOf(tag_size, 'e'));
  ASSERT_FALSE(tagged.empty());
  const CompoundFile after(tagged);
  const uint64_t entry = after.SignatureEntry();
  const std::vector<uint32_t> chain = after.Chain(after.FirstSector(entry));
  EXPECT_EQ(after.Size(entry), chain.size() * after.sector_size);
  EXPECT_EQ(after.Offset(chain.back()) + after.sector_size, tagged.size());
  EXPECT_TRUE(Verifies(tagged));
}

// Version-3 packages use only the low 31 bits of a stream size.
TEST_F(CertificateTagMsiTest, StreamSizeHighBits) {
  const Bytes package = Read("chain.msi");
  const uint64_t entry = CompoundFile(package).SignatureEntry();
  struct Case {
    const char* name;
    uint16_t major_version;
    bool top_bit;
    uint32_t upper_word;
    bool parses;
  };
  const Case kCases[] = {
      {"v3 as written", 3, false, 0, true},
      {"v3 top bit", 3, true, 0, true},
      {"v3 upper word", 3, false, 0xFFFFFFFF, true},
      {"v3 both", 3, true, 0x00000001, true},
      // A version-4 reader takes all 64 bits: far beyond the file.
      {"v4 upper word", 4, false, 0x00000001, false},
  };
  for (const Case& c : kCases) {
    Bytes bytes = package;
    bytes[26] = static_cast<uint8_t>(c.major_version);
    PutU32(bytes, entry + 120, GetU32(bytes, entry + 120) | (c.top_bit ? 0x80000000u : 0));
    PutU32(bytes, entry + 124, c.upper_word);
    EXPECT_EQ(SignedMsiBinary::Parse(bytes) != nullptr, c.parses) << c.name;
  }
}

// A minimal compound file of our own: one FAT sector, one directory sector
// (the root entry and the signature entry) and the signature stream in
// regular sectors. wixl writes only 512-byte sectors; this one also makes
// version-4 packages with 4,096-byte sectors.
Bytes BuildPackage(uint16_t sector_shift, const Bytes& signed_data) {
  const uint64_t sector_size = uint64_t{1} << sector_shift;
  const uint32_t count =
      static_cast<uint32_t>((signed_data.size() + sector_size - 1) / sector_size);
  Bytes file((3 + count) * sector_size, 0);
  const uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(file.data(), kSignature, sizeof(kSignature));
  const uint16_t version = sector_shift == 12 ? 4 : 3;
  const uint16_t halves[] = {0x3E, version, 0xFFFE, sector_shift, 6};
  for (size_t i = 0; i < std::size(halves); ++i) {
    file[24 + 2 * i] = static_cast<uint8_t>(halves[i]);
    file[25 + 2 * i] = static_cast<uint8_t>(halves[i] >> 8);
  }
  PutU32(file, 40, version == 4 ? 1 : 0);  // directory sectors (version 4 only)
  PutU32(file, 44, 1);                     // FAT sectors
  PutU32(file, 48, 1);                     // first directory sector
  PutU32(file, 56, 4096);                  // mini stream cutoff
  PutU32(file, 60, kEnd);                  // no mini FAT
  PutU32(file, 68, kEnd);                  // no DIFAT sector
  PutU32(file, 76, 0);                     // the FAT is sector 0
  for (int i = 1; i < 109; ++i)
    PutU32(file, 76 + 4 * i, kFree);

  auto sector = [&](uint32_t n) { return (uint64_t{n} + 1) * sector_size; };
  for (uint64_t i = 0; i < sector_size / 4; ++i) {
    uint32_t value = kFree;
    if (i == 0)
      value = kFatSect;
    else if (i == 1)
      value = kEnd;
    else if (i < 2 + count)
      value = i + 1 < 2 + count ? static_cast<uint32_t>(i + 1) : kEnd;
    PutU32(file, sector(0) + 4 * i, value);
  }
  auto put_entry = [&](uint64_t at, std::u16string_view name, uint8_t type, uint32_t child,
                       uint32_t first, uint32_t size) {
    for (size_t i = 0; i < name.size(); ++i) {
      file[at + 2 * i] = static_cast<uint8_t>(name[i]);
      file[at + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    file[at + 64] = static_cast<uint8_t>(2 * (name.size() + 1));
    file[at + 66] = type;
    file[at + 67] = 1;  // black
    PutU32(file, at + 68, kFree);
    PutU32(file, at + 72, kFree);
    PutU32(file, at + 76, child);
    PutU32(file, at + 116, first);
    PutU32(file, at + 120, size);
  };
  for (uint64_t at = sector(1); at < sector(2); at += 128) {
    PutU32(file, at + 68, kFree);
    PutU32(file, at + 72, kFree);
    PutU32(file, at + 76, kFree);
  }
  put_entry(sector(1), u"Root Entry", 5, 1, kEnd, 0);
  put_entry(sector(1) + 128,
            u"\x0005"
            u"DigitalSignature",
            2, kFree, 2, static_cast<uint32_t>(signed_data.size()));
  std::copy(signed_data.begin(), signed_data.end(), file.begin() + sector(2));
  return file;
}

// Both sector sizes, with and without a new FAT sector.
TEST_F(CertificateTagMsiTest, BothSectorSizes) {
  const Bytes package = Read("chain.msi");
  const CompoundFile original(package);
  const Bytes signed_data = original.ReadRegular(original.SignatureEntry());
  struct Case {
    uint16_t sector_shift;
    size_t tag_size;
    uint32_t fat_sectors;
  };
  const Case kCases[] = {
      {9, 100, 1},
      {9, 70 * 1024, 2},
      {12, 100, 1},
      {12, 5 * 1024 * 1024, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sector_shift << " " << c.tag_size);
    const Bytes built = BuildPackage(c.sector_shift, signed_data);
    const std::unique_ptr<SignedMsiBinary> binary = SignedMsiBinary::Parse(built);
    ASSERT_TRUE(binary);
    EXPECT_FALSE(binary->GetTag());
    const Bytes tagged = TagAndReadBack(built, TagOf(c.tag_size, 'b'));
    ASSERT_FALSE(tagged.empty());
    const CompoundFile after(tagged);
    EXPECT_EQ(after.sector_size, uint64_t{1} << c.sector_shift);
    EXPECT_EQ(GetU32(tagged, 44), c.fat_sectors);
    ASSERT_EQ(after.fat_sectors.size(), c.fat_sectors);
    for (uint32_t s : after.fat_sectors)
      EXPECT_EQ(after.fat[s], kFatSect) << s;
    // The freed sectors were reused: the new stream follows the last FAT
    // sector and ends the file.
    const uint64_t entry = after.SignatureEntry();
    const std::vector<uint32_t> chain = after.Chain(after.FirstSector(entry));
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 1 + c.fat_sectors);
    EXPECT_EQ(after.Offset(chain.back()) + after.sector_size, tagged.size());
    // The header sector of a 4,096-byte package is zero after its 512 bytes.
    EXPECT_TRUE(std::all_of(tagged.begin() + 512, tagged.begin() + after.sector_size,
                            [](uint8_t b) { return b == 0; }));
  }
}

// Damaged and hostile packages: each gives no object, without reading
// outside the bytes (the sanitizers watch) and without looping (a loop would
// hang the test).
TEST_F(CertificateTagMsiTest, HostilePackages) {
  const Bytes package = TagAndReadBack(Read("chain.msi"), TagOf(40, 't'));
  ASSERT_FALSE(package.empty());
  const CompoundFile file(package);
  const uint64_t entry = file.SignatureEntry();
  const std::vector<uint32_t> sig_chain = file.Chain(file.FirstSector(entry));
  const std::vector<uint32_t> dir_chain = file.Chain(GetU32(package, 48));
  const uint32_t sectors = static_cast<uint32_t>(package.size() / file.sector_size - 1);
  ASSERT_GE(sig_chain.size(), 2u);

  // Appends one sector of free entries whose last entry (the chain pointer)
  // is `pointer`, and makes it the first DIFAT sector, `count` of them.
  auto add_difat_sector = [&](Bytes& b, uint32_t pointer, uint32_t count) {
    const uint32_t sector = static_cast<uint32_t>(b.size() / file.sector_size - 1);
    b.resize(b.size() + file.sector_size, 0xFF);
    PutU32(b, b.size() - 4, pointer == 0 ? sector : pointer);
    PutU32(b, 68, sector);
    PutU32(b, 72, count);
  };

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool parses;
  };
  const Case kCases[] = {
      {"unchanged", [](Bytes&) {}, true},
      {"shorter than a header", [](Bytes& b) { b.resize(511); }, false},
      {"bad signature", [](Bytes& b) { b[0] ^= 1; }, false},
      {"class id", [](Bytes& b) { b[20] = 1; }, false},
      {"sector shift 10", [](Bytes& b) { b[30] = 10; }, false},
      {"sector shift 12, shorter than a sector",
       [](Bytes& b) {
         b[30] = 12;
         b.resize(4000);
       },
       false},
      // The DIFAT count is checked against the file size before any loop.
      {"huge DIFAT count", [](Bytes& b) { PutU32(b, 72, 0xFFFFFFFF); }, false},
      {"DIFAT count one more than the sectors", [&](Bytes& b) { PutU32(b, 72, sectors + 1); },
       false},
      {"one valid extra DIFAT sector", [&](Bytes& b) { add_difat_sector(b, kEnd, 1); }, true},
      {"DIFAT chain pointing to itself", [&](Bytes& b) { add_difat_sector(b, 0, 2); }, false},
      {"DIFAT chain pointing to itself, huge count",
       [&](Bytes& b) { add_difat_sector(b, 0, 0xFFFFFFFF); }, false},
      {"DIFAT chain ending early", [&](Bytes& b) { add_difat_sector(b, kEnd, 2); }, false},
      {"first DIFAT sector outside the file",
       [](Bytes& b) {
         PutU32(b, 68, 0x00FFFFFF);
         PutU32(b, 72, 1);
       },
       false},
      {"FAT sector outside the file", [](Bytes& b) { PutU32(b, 76, 0x00FFFFFF); }, false},
      {"FAT sector listed twice", [](Bytes& b) { PutU32(b, 80, GetU32(b, 76)); }, false},
      {"first directory sector outside the file", [](Bytes& b) { PutU32(b, 48, 0x00FFFFFF); },
       false},
      // With the signature entry renamed the walk goes on through the
      // directory chain, which is made to come back to its start.
      {"cyclic directory chain",
       [&](Bytes& b) {
         b[entry + 2] = 'X';
         PutU32(b, file.FatEntryOffset(dir_chain.back()), dir_chain.front());
       },
       false},
      {"directory chain into a free sector",
       [&](Bytes& b) {
         b[entry + 2] = 'X';
         PutU32(b, file.FatEntryOffset(dir_chain.back()), kFree);
       },
       false},
      {"unused entry with the signature's name",
       [&](Bytes& b) {
         b[entry + 64] = 0;
         b[entry + 65] = 0;
       },
       false},
      {"name length 36, other name", [&](Bytes& b) { b[entry + 34] = 'x'; }, false},
      {"empty signature stream", [&](Bytes& b) { PutU32(b, entry + 120, 0); }, false},
      {"signature size beyond the file", [&](Bytes& b) { PutU32(b, entry + 120, 0x7FFFFFFF); },
       false},
      {"signature starts outside the file", [&](Bytes& b) { PutU32(b, entry + 116, 0xFFFFFFF0); },
       false},
      // The chain comes back to its first sector while the size asks for
      // more: the walk must stop on the repeated sector.
      {"cyclic signature chain",
       [&](Bytes& b) {
         PutU32(b, file.FatEntryOffset(sig_chain.back()), sig_chain.front());
         PutU32(b, entry + 120, file.Size(entry) + 4 * 512);
       },
       false},
      {"signature chain ending early",
       [&](Bytes& b) { PutU32(b, file.FatEntryOffset(sig_chain[0]), kEnd); }, false},
      {"signature chain through the directory",
       [&](Bytes& b) { PutU32(b, file.FatEntryOffset(sig_chain[0]), dir_chain.front()); }, false},
      {"truncated in the signature stream",
       [&](Bytes& b) { b.resize(file.Offset(sig_chain[1]) + 100); }, false},
      {"truncated in a FAT sector", [&](Bytes& b) { b.resize(file.Offset(file.fat_sectors[0])); },
       false},
      {"signature stream is not DER", [&](Bytes& b) { b[file.Offset(sig_chain[0])] = 0x31; },
       false},
  };
  for (const Case& c : kCases) {
    Bytes bytes = package;
    c.damage(bytes);
    EXPECT_EQ(SignedMsiBinary::Parse(bytes) != nullptr, c.parses) << c.name;
  }
}

// A package that parses but whose layout contradicts itself is not written:
// here a FAT sector is marked free, so the new stream would go over it.
TEST_F(CertificateTagMsiTest, InconsistentLayoutIsNotWritten) {
  Bytes bytes = Read("chain.msi");
  const CompoundFile file(bytes);
  const std::unique_ptr<SignedMsiBinary> sound = SignedMsiBinary::Parse(bytes);
  ASSERT_TRUE(sound);
  ASSERT_TRUE(sound->SetTag(TagOf(10, 'a')));
  const uint32_t fat_sector = file.fat_sectors.back();
  PutU32(bytes, file.FatEntryOffset(fat_sector), kFree);
  const std::unique_ptr<SignedMsiBinary> binary = SignedMsiBinary::Parse(bytes);
  ASSERT_TRUE(binary);
  EXPECT_FALSE(binary->SetTag(TagOf(10, 'a')));
}

}  // namespace
}  // namespace updater::tagging
