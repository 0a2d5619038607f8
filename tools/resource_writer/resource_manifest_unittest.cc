/*
 * Tests the resource writer in layers. String tables are parsed into a map from string id to
 * UTF-16 text, and that map is packed into string blocks of sixteen entries. Manifests are read
 * whose lines pull in files, text, hex bytes and string tables, and the files read are listed as
 * inputs. Faults are expected to carry a "name:line:" prefix naming the file and line where they
 * occur. A last test checks how paths are quoted for the assembler source and the dependency file.
 */
#include "tools/resource_writer/resource_manifest.h"

#include <filesystem>
#include <fstream>

#include "gtest/gtest.h"
#include "testing/temp_folder.h"

namespace resource_writer {
namespace {

using winsys::resource_format::ResourceKey;

// Each language takes the id at its index past the message's base id, so de, en-us and fr map to
// base+0, +1 and +2. The \r before the first text's newline must not reach the text, "\\n" must
// become a newline and "\\\\" one backslash.
constexpr char kTable[] =
    "# comment\n"
    "languages de en-us fr\n"
    "fallback en-us\n"
    "\n"
    "message 100\n"
    "en-us Hello $1, $2$$\r\n"
    "de Hallo $2 und $1$$\n"
    "message 110\n"
    "en-us Line\\none \\\\ back\n"
    "fr Ligne\n";

TEST(StringTable, IdsFollowTheLanguageOrderAndTheFallbackFillsGaps) {
  std::map<uint32_t, std::u16string> strings;
  std::string error;
  ASSERT_TRUE(ParseStringTable(kTable, "t", &strings, &error)) << error;
  // Message 100 has no fr text, so 102 takes the fallback en-us text. Message 110 has no de text,
  // so 110 takes en-us as well, and $ placeholders are kept verbatim.
  const std::map<uint32_t, std::u16string> kExpected = {
      {100, u"Hallo $2 und $1$$"}, {101, u"Hello $1, $2$$"},    {102, u"Hello $1, $2$$"},
      {110, u"Line\none \\ back"}, {111, u"Line\none \\ back"}, {112, u"Ligne"},
  };
  EXPECT_EQ(kExpected, strings);
}

TEST(StringTable, FaultsAreReportedWithTheirLine) {
  struct Case {
    const char* table;
    const char* error;
  };
  // The cases cover placeholder sets that differ between languages, a missing fallback text, an
  // unknown or repeated language, id collisions and ranges, bad escapes, empty text, statement
  // order and invalid UTF-8.
  const Case kCases[] = {
      {"languages a b\nfallback b\nmessage 1\nb x $1\na y\n", "t:3: the a text of message 1"},
      {"languages a b\nfallback b\nmessage 1\nb x $1\na y $2\n", "t:3: the a text"},
      {"languages a b\nfallback b\nmessage 1\na y\n", "t:3: message 1 has no b text"},
      {"languages a b\nfallback b\nmessage 1\nb x\nc y\n",
       "t:5: unknown statement or language \"c\""},
      {"languages a b\nfallback b\nmessage 1\nb x\nb y\n", "t:5: a second text in b"},
      {"languages a b\nfallback b\nmessage 1\nb x\nmessage 2\nb y\n",
       "t:5: string id 2 of message 2 is taken"},
      {"languages a b\nfallback b\nmessage 1\nb bad \\t escape\n", "t:4: a bad escape"},
      {"languages a b\nfallback b\nmessage 1\nb \n", "t:4: an empty text"},
      {"languages a b\nfallback b\nmessage 65535\n", "t:3: the message's ids exceed 65535"},
      {"languages a b\nfallback b\nmessage x\n", "t:3: a message needs one base id"},
      {"languages a b\nmessage 1\n", "t:2: a message before the language list"},
      {"languages a b\nfallback c\n", "t:2: the fallback language is not in the language list"},
      {"languages a a\n", "t:1: language a listed twice"},
      {"languages a b\nfallback b\nb x\n", "t:3: a text outside a message"},
      {"languages a b\nfallback b\nmessage 1\nb \xff\n", "t:4: the text is not UTF-8"},
  };
  for (const Case& c : kCases) {
    std::map<uint32_t, std::u16string> strings;
    std::string error;
    EXPECT_FALSE(ParseStringTable(c.table, "t", &strings, &error)) << c.table;
    // find returning 0 demands that the error starts with the expected text, so "t" must lead as
    // the source name, while the tail of a message may be left unchecked.
    EXPECT_EQ(0u, error.find(c.error)) << c.table << "\n" << error;
  }
}

TEST(StringTable, BlocksHoldSixteenLengthPrefixedEntries) {
  // With sixteen ids per block, id 15 lands in block 1 at slot 15, id 16 in block 2 at slot 0, and
  // id 40 in block 3 (40/16+1) at slot 8.
  const std::map<uint32_t, std::u16string> strings = {{15, u"f"}, {16, u"ab"}, {40, u"\u00e9"}};
  const std::vector<ResourceItem> blocks = BuildStringBlocks(strings);
  ASSERT_EQ(3u, blocks.size());
  // An absent string is a zero 16-bit length, i.e. two zero bytes per empty slot.
  auto empty_entries = [](int count) { return std::vector<uint8_t>(2 * count, 0); };
  auto concat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& part : parts)
      out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Expected {
    uint16_t block;
    std::vector<uint8_t> data;
  };
  // Each present entry is a little-endian 16-bit length in UTF-16 units followed by those units,
  // e.g. "ab" gives 2,0,'a',0,'b',0, and U+00E9 gives e9,00.
  const Expected kExpected[] = {
      {1, concat({empty_entries(15), {1, 0, 'f', 0}})},
      {2, concat({{2, 0, 'a', 0, 'b', 0}, empty_entries(15)})},
      {3, concat({empty_entries(8), {1, 0, 0xe9, 0}, empty_entries(7)})},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ResourceKey::Id(kStringType), blocks[i].type);
    EXPECT_EQ(ResourceKey::Id(kExpected[i].block), blocks[i].name);
    EXPECT_EQ(kStringLanguage, blocks[i].language);
    EXPECT_EQ(kExpected[i].data, blocks[i].data) << i;
  }
}

class ManifestTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.made()); }

  // Returns the full path so a manifest can be handed to ReadManifest while naming its neighbours
  // relatively.
  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = folder_.File(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  winsys::test::TempFolder folder_;
};

TEST_F(ManifestTest, ReadsEveryFormAndListsItsInputs) {
  Write("data.bin", std::string("a\0b", 3));
  Write("strings.txt", "languages en-us\nfallback en-us\nmessage 32\nen-us Hi\n");
  // A numeric type or name becomes an id and any other word a name. Text is stored as UTF-16LE, so
  // the UTF-8 bytes c3 a9 become e9 00, and hex bytes accept either case.
  const std::string manifest = Write("m.rsrc",
                                     "# resources\n"
                                     "resource 10 1 1033 file data.bin\n"
                                     "resource MyType my_name 0 text h\xc3\xa9\n"
                                     "resource 10 2 1031 bytes 00Ff\n"
                                     "string_table strings.txt\n");
  std::vector<ResourceItem> items;
  std::vector<std::string> inputs;
  std::string error;
  ASSERT_TRUE(ReadManifest(manifest, &items, &inputs, &error)) << error;
  // The manifest comes first, then each file in the order its line was read; inline text and bytes
  // add no input.
  EXPECT_EQ(
      (std::vector<std::string>{manifest, folder_.File("data.bin"), folder_.File("strings.txt")}),
      inputs);
  ASSERT_EQ(4u, items.size());
  EXPECT_EQ(ResourceKey::Id(10), items[0].type);
  EXPECT_EQ((std::vector<uint8_t>{'a', 0, 'b'}), items[0].data);
  EXPECT_EQ(ResourceKey::Name(u"MyType"), items[1].type);
  EXPECT_EQ(ResourceKey::Name(u"my_name"), items[1].name);
  EXPECT_EQ((std::vector<uint8_t>{'h', 0, 0xe9, 0}), items[1].data);
  EXPECT_EQ((std::vector<uint8_t>{0, 0xff}), items[2].data);
  EXPECT_EQ(1031, items[2].language);
  // 32/16+1 = 3.
  EXPECT_EQ(ResourceKey::Id(3), items[3].name);  // String 32: block 3.
}

TEST_F(ManifestTest, AbsoluteNamesReachOtherTreesAndBlanksStayInNames) {
  // A manifest made in a build folder names files of the source tree by
  // absolute path and its own folder's files relatively; both folders have
  // blanks in their names.
  std::filesystem::create_directories(folder_.File("source tree"));
  std::filesystem::create_directories(folder_.File("build tree"));
  const std::string source = folder_.File("source tree");
  Write("source tree/icon.bin", "icon");
  Write("source tree/strings.txt", "languages en-us\nfallback en-us\nmessage 5044\nen-us Hi\n");
  Write("build tree/packed archive.7z", "7z");
  // A relative name is not looked for beside the current folder.
  Write("icon.bin", "wrong");
  const std::string manifest =
      Write("build tree/m.rsrc", "resource 14 101 1033 file " + source +
                                     "/icon.bin\n"
                                     "resource B7 UPDATER.PACKED.7Z 1033 file  packed archive.7z \n"
                                     "string_table " +
                                     source + "/strings.txt\n");
  std::vector<ResourceItem> items;
  std::vector<std::string> inputs;
  std::string error;
  ASSERT_TRUE(ReadManifest(manifest, &items, &inputs, &error)) << error;
  EXPECT_EQ((std::vector<std::string>{manifest, source + "/icon.bin",
                                      folder_.File("build tree/packed archive.7z"),
                                      source + "/strings.txt"}),
            inputs);
  ASSERT_EQ(3u, items.size());
  EXPECT_EQ((std::vector<uint8_t>{'i', 'c', 'o', 'n'}), items[0].data);
  EXPECT_EQ(ResourceKey::Name(u"UPDATER.PACKED.7Z"), items[1].name);
  EXPECT_EQ((std::vector<uint8_t>{'7', 'z'}), items[1].data);
  // 5044/16 = 315, plus one gives block 316.
  EXPECT_EQ(ResourceKey::Id(5044 / 16 + 1), items[2].name);

  // A missing absolute file is named in the error as it was written.
  const std::string missing = Write("build tree/m.rsrc", "resource 10 1 0 file /no/such file\n");
  // items, inputs and error are reused from the successful read above.
  EXPECT_FALSE(ReadManifest(missing, &items, &inputs, &error));
  EXPECT_NE(std::string::npos, error.find("m.rsrc:1: /no/such file cannot be read")) << error;
}

TEST_F(ManifestTest, FaultsNameTheFileAndLine) {
  struct Case {
    const char* manifest;
    const char* error;
  };
  // Unlike the string-table test, the expected text may appear anywhere in the error. A language
  // of 70000 or a name of 65536 fails as well, with the message given.
  const Case kCases[] = {
      {"resource 10 1 1033 file missing.bin\n", "missing.bin cannot be read"},
      {"resource 10 1 1033 file \n", "m.rsrc:1: a file resource needs a file name"},
      {"string_table\n", "m.rsrc:1: string_table needs a file name"},
      {"\nresource 10 1 70000 text x\n", "m.rsrc:2: a resource needs a type"},
      {"resource 10 65536 0 text x\n", "m.rsrc:1: a resource needs a type"},
      {"resource 10 1 0 bytes 0g\n", "m.rsrc:1: bytes must be hex pairs"},
      {"resource 10 1 0 bytes 012\n", "m.rsrc:1: bytes must be hex pairs"},
      {"resource 10 1 0 blob x\n", "m.rsrc:1: a resource's data is"},
      {"include other\n", "m.rsrc:1: unknown statement \"include\""},
      {"string_table bad.txt\n", "bad.txt:1: unknown statement or language"},
  };
  // bad.txt is written once; m.rsrc is rewritten for each case.
  Write("bad.txt", "nonsense\n");
  for (const Case& c : kCases) {
    const std::string manifest = Write("m.rsrc", c.manifest);
    std::vector<ResourceItem> items;
    std::vector<std::string> inputs;
    std::string error;
    EXPECT_FALSE(ReadManifest(manifest, &items, &inputs, &error)) << c.manifest;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.manifest << "\n" << error;
  }
}

TEST(ResourceWriterOutputs, PathsAreQuotedForTheAssemblerAndTheDepfile) {
  // Inside the .incbin string a quote and a backslash are each escaped with a backslash.
  const std::string source = ResourceNoteSource("/b u\"i\\ld/r.bin", 12);
  EXPECT_NE(std::string::npos, source.find(".incbin \"/b u\\\"i\\\\ld/r.bin\"")) << source;
  EXPECT_NE(std::string::npos, source.find(".long 12\n")) << source;
  EXPECT_NE(std::string::npos, source.find(".asciz \"WinsysRsrc\"")) << source;
  // In the depfile, blanks and # are escaped with a backslash and $ is doubled, and each input
  // sits on its own continued line.
  EXPECT_EQ("/out\\ dir/r.bin: \\\n  /a\\ b/m.rsrc \\\n  /c$$/d\\#e\n",
            DependencyFile("/out dir/r.bin", {"/a b/m.rsrc", "/c$/d#e"}));
}

}  // namespace
}  // namespace resource_writer
