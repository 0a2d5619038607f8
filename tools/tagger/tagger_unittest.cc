// Runs the real tagger on real files in a private folder: a copy of one of our
// own programs (the tag block appended), and an executable and an installer
// package built and signed at test time (the tag in the signature, which must
// still verify). Every tag is read back through the tag reader.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/test_support.h"
#include "updater/util/certificate_tag.h"
#include "updater/util/signing_test_support.h"
#include "updater/util/tag.h"

namespace {

using updater::tagging::ErrorCode;
using updater::tagging::MakeTagBlock;
using updater::tagging::ReadTagFromFile;
using RunResult = winsys::test::CommandResult;

constexpr char kTag1[] =
    "appguid={8A69D345-D564-463C-AFF1-A69D9E530F96}&appname=Kavenset&needsadmin=prefers";
// The same length as kTag1, so re-tagged files can be compared by size.
constexpr char kTag2[] =
    "appguid={8A69D345-D564-463C-AFF1-A69D9E530F96}&appname=Vorel-Mini&needsadmin=false";
static_assert(sizeof(kTag1) == sizeof(kTag2));
constexpr char kTag3[] = "appguid={B}&lang=fr&untrusteddata=a%3Db";

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Block(const std::string& text) {
  const std::optional<std::vector<uint8_t>> block = MakeTagBlock(text);
  EXPECT_TRUE(block) << text;
  return block ? std::string(block->begin(), block->end()) : std::string();
}

class TaggerTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }

  // Runs `argv` in the private folder, its output collected.
  RunResult Run(const std::vector<std::string>& argv) {
    return winsys::test::RunCommand(argv, {.directory = root_.path()});
  }

  RunResult Tag(const std::string& text, const std::string& in, const std::string& out) {
    return Run({KV_TAGGER_PATH, "--set=" + text, Path(in), Path(out)});
  }

  std::string ReadTag(const std::string& name) const {
    return ReadTagFromFile(base::FilePath(winsys::test::Widen(Path(name))));
  }

  // The tag text inside the signature of the signed file `name`; empty when
  // the file does not parse as signed or its signature holds no tag.
  std::string SignatureTag(const std::string& name) const {
    const std::string file = ReadBytes(Path(name));
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    const std::unique_ptr<updater::tagging::SignedBinary> binary =
        updater::tagging::OpenSignedBinary(base::FilePath(winsys::test::Widen(Path(name))), bytes);
    if (!binary || !binary->GetTag())
      return std::string();
    return updater::tagging::ExtractTagString(*binary->GetTag());
  }

  // A key and self-signed certificate for signing.
  void MakeSigningKey() {
    ASSERT_TRUE(
        updater::test::MakeSigningKey(Path("key.pem"), Path("cert.pem"), "Kavenset Test Signer"));
  }

  void Sign(const std::string& in, const std::string& out) {
    ASSERT_TRUE(updater::test::SignFile(Path("cert.pem"), Path("key.pem"), Path(in), Path(out)));
  }

  // A small Windows program, built and signed.
  void MakeSignedExecutable(const std::string& name) {
    MakeSigningKey();
    ASSERT_TRUE(updater::test::MakeWindowsProgram(Path("app.exe")));
    Sign("app.exe", name);
  }

  // Whether osslsigncode accepts the signature of `name`.
  testing::AssertionResult Verifies(const std::string& name) {
    return updater::test::VerifySignature(Path("cert.pem"), Path(name));
  }

  winsys::test::ScopedTestSystemRoot root_;
};

TEST_F(TaggerTest, AppendsToOurOwnProgramAndReplacesItsBlock) {
  // Our Linux setup program is an ELF file like the tagger itself.
  std::filesystem::copy_file(KV_TAGGER_PATH, Path("setup"));
  const std::string original = ReadBytes(Path("setup"));
  EXPECT_EQ("", ReadTag("setup"));

  ASSERT_EQ(0, Tag(kTag1, "setup", "setup-1").exit_code);
  EXPECT_EQ(original + Block(kTag1), ReadBytes(Path("setup-1")));
  EXPECT_EQ(kTag1, ReadTag("setup-1"));
  updater::tagging::TagRequest request;
  EXPECT_EQ(ErrorCode::kSuccess, ParseTagRequest(ReadTag("setup-1"), std::nullopt, &request));
  EXPECT_EQ("Kavenset", request.bundle_name);

  // Re-tagging replaces the block instead of piling blocks up.
  ASSERT_EQ(0, Tag(kTag3, "setup-1", "setup-2").exit_code);
  EXPECT_EQ(original + Block(kTag3), ReadBytes(Path("setup-2")));
  EXPECT_EQ(kTag3, ReadTag("setup-2"));

  // A padded block reads the same and is replaced as a whole, too.
  ASSERT_EQ(0, Run({KV_TAGGER_PATH, "--set=" + std::string(kTag1), "--padded-length=8192",
                    Path("setup-2"), Path("setup-3")})
                   .exit_code);
  EXPECT_EQ(original.size() + 8192, ReadBytes(Path("setup-3")).size());
  EXPECT_EQ(kTag1, ReadTag("setup-3"));
  ASSERT_EQ(0, Tag(kTag2, "setup-3", "setup-4").exit_code);
  EXPECT_EQ(original + Block(kTag2), ReadBytes(Path("setup-4")));

  // The tagged program still runs, and reads its own tag.
  ASSERT_EQ(0, chmod(Path("setup-4").c_str(), 0700));
  const RunResult own = Run({Path("setup-4"), "--get", Path("setup-4")});
  EXPECT_EQ(0, own.exit_code) << own.err;
  EXPECT_EQ(std::string(kTag2) + "\n", own.out);
}

TEST_F(TaggerTest, RefusesWhatCouldNotBeReadBack) {
  std::filesystem::copy_file(KV_TAGGER_PATH, Path("setup"));
  // An ".exe" is only read through its signature, so an appended block would
  // never be found.
  std::filesystem::copy_file(KV_TAGGER_PATH, Path("setup.exe"));
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const Case kCases[] = {
      {"unsigned exe", {KV_TAGGER_PATH, "--set=appguid={A}", Path("setup.exe"), Path("out")}},
      {"appended block named exe",
       {KV_TAGGER_PATH, "--set=appguid={A}", Path("setup"), Path("out.EXE")}},
      {"empty text", {KV_TAGGER_PATH, "--set=", Path("setup"), Path("out")}},
      {"text too long",
       {KV_TAGGER_PATH, "--set=" + std::string(65536, 'x'), Path("setup"), Path("out")}},
      {"missing input", {KV_TAGGER_PATH, "--set=a=b", Path("missing"), Path("out")}},
      {"no output", {KV_TAGGER_PATH, "--set=a=b", Path("setup")}},
      {"bad padding",
       {KV_TAGGER_PATH, "--set=a=b", "--padded-length=x", Path("setup"), Path("out")}},
      {"padding beyond the window",
       {KV_TAGGER_PATH, "--set=a=b", "--padded-length=65537", Path("setup"), Path("out")}},
      {"unknown switch", {KV_TAGGER_PATH, "--sett=a=b", Path("setup"), Path("out")}},
  };
  for (const Case& c : kCases) {
    const RunResult result = Run(c.argv);
    EXPECT_EQ(1, result.exit_code) << c.name;
    EXPECT_NE("", result.err) << c.name;
    EXPECT_FALSE(std::filesystem::exists(Path("out"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(Path("out.EXE"))) << c.name;
  }
  // A file without a tag: exit 2 and nothing printed.
  const RunResult untagged = Run({KV_TAGGER_PATH, "--get", Path("setup")});
  EXPECT_EQ(2, untagged.exit_code);
  EXPECT_EQ("", untagged.out);
}

TEST_F(TaggerTest, SignedExecutableKeepsAValidSignature) {
  MakeSignedExecutable("signed.exe");
  ASSERT_TRUE(Verifies("signed.exe"));
  EXPECT_EQ("", ReadTag("signed.exe"));

  ASSERT_EQ(0, Tag(kTag1, "signed.exe", "tagged-1.exe").exit_code);
  EXPECT_TRUE(Verifies("tagged-1.exe"));
  EXPECT_EQ(kTag1, ReadTag("tagged-1.exe"));

  // Re-tagging replaces the tag certificate: a text of the same length gives
  // a file of the same size.
  ASSERT_EQ(0, Tag(kTag2, "tagged-1.exe", "tagged-2.exe").exit_code);
  EXPECT_TRUE(Verifies("tagged-2.exe"));
  EXPECT_EQ(kTag2, ReadTag("tagged-2.exe"));
  EXPECT_EQ(ReadBytes(Path("tagged-1.exe")).size(), ReadBytes(Path("tagged-2.exe")).size());

  // The tool reads the tag back the same way.
  const RunResult get = Run({KV_TAGGER_PATH, "--get", Path("tagged-2.exe")});
  EXPECT_EQ(0, get.exit_code);
  EXPECT_EQ(std::string(kTag2) + "\n", get.out);

  // Under another name the signed executable still gets the tag in its
  // signature, which the reader then finds in the file's last bytes.
  std::filesystem::copy_file(Path("tagged-2.exe"), Path("setup-signed"));
  ASSERT_EQ(0, Tag(kTag3, "setup-signed", "setup-signed-3").exit_code);
  std::filesystem::copy_file(Path("setup-signed-3"), Path("tagged-3.exe"));
  EXPECT_TRUE(Verifies("tagged-3.exe"));
  EXPECT_EQ(kTag3, ReadTag("tagged-3.exe"));
  EXPECT_EQ(kTag3, ReadTag("setup-signed-3"));
  EXPECT_EQ(kTag3, SignatureTag("setup-signed-3"));
}

// The reader says why a signed executable gave no tag.
TEST_F(TaggerTest, ReaderExplainsAnExecutableWithoutTag) {
  MakeSignedExecutable("signed.exe");
  // A tag certificate whose bytes hold no tag block.
  {
    const std::string file = ReadBytes(Path("signed.exe"));
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    const std::unique_ptr<updater::tagging::SignedPeBinary> binary =
        updater::tagging::SignedPeBinary::Parse(bytes);
    ASSERT_TRUE(binary);
    const std::string junk = "no tag block in here";
    const std::optional<std::vector<uint8_t>> untagged =
        binary->SetTag(std::vector<uint8_t>(junk.begin(), junk.end()));
    ASSERT_TRUE(untagged);
    std::ofstream(Path("untagged.exe"), std::ios::binary)
        .write(reinterpret_cast<const char*>(untagged->data()),
               static_cast<std::streamsize>(untagged->size()));
  }
  std::vector<std::string> lines;
  {
    base::test::ScopedLogCapture capture;
    EXPECT_EQ("", ReadTag("signed.exe"));
    EXPECT_EQ("", ReadTag("untagged.exe"));
    for (const base::test::CapturedLine& line : capture.lines) {
      EXPECT_EQ(base::LOGGING_ERROR, line.severity) << line.str;
      lines.push_back(line.message());
    }
  }
  const std::vector<std::string> kLines = {
      "BinaryReadTagString: No superfluous certificate in file: " + Path("signed.exe") + "\n",
      "BinaryReadTagString: file is untagged: " + Path("untagged.exe") + "\n",
  };
  EXPECT_EQ(kLines, lines);
}

TEST_F(TaggerTest, SignedInstallerPackageKeepsAValidSignature) {
  MakeSigningKey();
  ASSERT_TRUE(updater::test::MakeInstallerPackage(root_.path(), "package.msi"));
  Sign("package.msi", "signed.msi");
  ASSERT_TRUE(Verifies("signed.msi"));
  EXPECT_EQ("", ReadTag("signed.msi"));

  ASSERT_EQ(0, Tag(kTag1, "signed.msi", "tagged-1.msi").exit_code);
  EXPECT_TRUE(Verifies("tagged-1.msi"));
  EXPECT_EQ(kTag1, ReadTag("tagged-1.msi"));
  EXPECT_EQ(kTag1, SignatureTag("tagged-1.msi"));

  // Re-tagging frees the old signature stream's sectors and reuses them: the
  // package does not grow.
  ASSERT_EQ(0, Tag(kTag2, "tagged-1.msi", "tagged-2.msi").exit_code);
  EXPECT_TRUE(Verifies("tagged-2.msi"));
  EXPECT_EQ(kTag2, ReadTag("tagged-2.msi"));
  EXPECT_EQ(ReadBytes(Path("tagged-1.msi")).size(), ReadBytes(Path("tagged-2.msi")).size());
  const RunResult get = Run({KV_TAGGER_PATH, "--get", Path("tagged-2.msi")});
  EXPECT_EQ(0, get.exit_code);
  EXPECT_EQ(std::string(kTag2) + "\n", get.out);
}

}  // namespace
