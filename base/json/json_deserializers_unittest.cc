#include "base/json/json_deserializers.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/json/json_reader.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "testing/temp_folder.h"
#include "winsys/base/last_error.h"

namespace base {
namespace {

TEST(JsonStringDeserializerTest, ReadsAValue) {
  // The caller options accept the trailing line comment.
  const std::string json = "{\"b\": [1, \"x\"], \"a\": true} // done";
  JsonStringDeserializer deserializer(json, kJsonCallerOptions);
  // Sentinel values that a successful read must leave as they are.
  int code = -5;
  std::string message = "untouched";
  std::unique_ptr<Value> value = deserializer.Deserialize(&code, &message);
  ASSERT_TRUE(value);
  EXPECT_EQ(true, value->AsDictionary().Find("a")->AsBoolean());
  EXPECT_EQ(2u, value->AsDictionary().FindList("b")->size());
  EXPECT_EQ(-5, code);
  EXPECT_EQ("untouched", message);
}

TEST(JsonStringDeserializerTest, ReportsCodeOneWithTheMessage) {
  struct Case {
    const char* json;
    int options;
    const char* message;
  };
  // In "[1,\n 2,]" the ']' is at index 7 and the line break at index 3, giving column 4. In the
  // comment case without options, the error reports data after the root at the '/'. In the 1e999
  // case the column points at the number's end, index 11.
  const Case kCases[] = {
      {"", 0, "Line: 1, column: 1, Unexpected token."},
      {"[1,\n 2,]", 0, "Line: 2, column: 4, Trailing comma not allowed."},
      {"[1] // c", 0, "Line: 1, column: 5, Unexpected data after root element."},
      {"{\"a\": 1e999}", kJsonCallerOptions, "Line: 1, column: 12, Number cannot be represented."},
  };
  for (const Case& c : kCases) {
    JsonStringDeserializer deserializer(c.json, c.options);
    int code = 0;
    std::string message;
    EXPECT_FALSE(deserializer.Deserialize(&code, &message)) << c.json;
    EXPECT_EQ(kJsonDeserializeParseError, code) << c.json;
    EXPECT_EQ(c.message, message) << c.json;
    // Both outputs are optional.
    EXPECT_FALSE(deserializer.Deserialize(nullptr, nullptr)) << c.json;
  }
}

class JsonFileDeserializerTest : public ::testing::Test {
 protected:
  // The folder is made in the test process's private root.
  void SetUp() override {
    // Both the variable and the folder must exist before any file case runs.
    ASSERT_TRUE(getenv("WINSYS_ROOT"));
    ASSERT_TRUE(folder_.made());
  }

  std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = folder_.File(name);
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  struct Outcome {
    std::unique_ptr<Value> value;
    int code = 0;
    std::string message;
    size_t size = 0;
  };
  // Gathers every output of one Deserialize on a fresh deserializer, plus its byte count.
  static Outcome Deserialize(const std::string& path, int options = kJsonCallerOptions) {
    JsonFileDeserializer deserializer(FilePath::FromUTF8Unsafe(path), options);
    Outcome outcome;
    outcome.value = deserializer.Deserialize(&outcome.code, &outcome.message);
    outcome.size = deserializer.last_read_size();
    return outcome;
  }

  winsys::test::TempFolder folder_{winsys::test::TestRootOrTemporaryDirectory()};
};

TEST_F(JsonFileDeserializerTest, ReadsAFile) {
  // The file starts with the three-byte prefix that the parser skips and holds a block comment;
  // the reported size counts every byte, the prefix included.
  const std::string json = "\xEF\xBB\xBF{\"name\": \"caf\xC3\xA9\", /* note */ \"n\": 3}\n";
  // A non-ASCII file name must survive the trip through FromUTF8Unsafe.
  const std::string path = WriteFile("prefs-\xC3\xA9.json", json);
  Outcome outcome = Deserialize(path);
  ASSERT_TRUE(outcome.value);
  EXPECT_EQ(3, outcome.value->AsDictionary().FindInteger("n"));
  EXPECT_EQ("caf\xC3\xA9", *outcome.value->AsDictionary().FindString("name"));
  EXPECT_EQ(json.size(), outcome.size);
  EXPECT_EQ(0, outcome.code);
}

TEST_F(JsonFileDeserializerTest, InvalidJson) {
  const std::string json = "{\"a\": 1,}";
  Outcome outcome = Deserialize(WriteFile("bad.json", json));
  EXPECT_FALSE(outcome.value);
  EXPECT_EQ(kJsonDeserializeParseError, outcome.code);
  EXPECT_EQ("Line: 1, column: 9, Trailing comma not allowed.", outcome.message);
  EXPECT_EQ(json.size(), outcome.size);
}

TEST_F(JsonFileDeserializerTest, UnreadableFiles) {
  mkdir(folder_.File("dir").c_str(), 0700);
  WriteFile("dir/inside.json", "[1]");
  WriteFile("plain", "[1]");
  struct Case {
    std::string path;
    int code;
    const char* message;
  };
  // A path below a plain file and an empty path both end as a missing file.
  const Case kCases[] = {
      {folder_.File("missing.json"), JsonFileDeserializer::kErrorNoSuchFile, "File doesn't exist."},
      {folder_.File("plain/below.json"), JsonFileDeserializer::kErrorNoSuchFile,
       "File doesn't exist."},
      {"", JsonFileDeserializer::kErrorNoSuchFile, "File doesn't exist."},
      // A folder cannot be opened as a file.
      {folder_.File("dir"), JsonFileDeserializer::kErrorAccessDenied, "Access denied."},
      // A parent-folder step is refused before any read, even when the file
      // is there.
      {folder_.File("dir/../dir/inside.json"), JsonFileDeserializer::kErrorCannotReadFile,
       "Can't read file."},
      {folder_.File("dir/../nothing.json"), JsonFileDeserializer::kErrorNoSuchFile,
       "File doesn't exist."},
  };
  for (const Case& c : kCases) {
    // A stale "access denied" must not decide the answer.
    winsys::SetLastError(winsys::ERROR_ACCESS_DENIED);
    Outcome outcome = Deserialize(c.path);
    EXPECT_FALSE(outcome.value) << c.path;
    EXPECT_EQ(c.code, outcome.code) << c.path;
    EXPECT_EQ(c.message, outcome.message) << c.path;
    // Every failed read leaves the size at 0.
    EXPECT_EQ(0u, outcome.size) << c.path;
  }
}

TEST_F(JsonFileDeserializerTest, WindowsShapedPathsAndLockedFiles) {
  const FilePath folder(u"C:\\json-test");
  // A drive-letter path works here as any other path does.
  ASSERT_TRUE(CreateDirectory(folder));
  const FilePath path = folder.Append(u"prefs.json");
  ASSERT_TRUE(base::WriteFile(path, std::string_view("{\"a\": 1}")));
  // The same deserializer reads twice: once when the file is readable, once while it is locked.
  JsonFileDeserializer deserializer(path, kJsonCallerOptions);
  std::unique_ptr<Value> value = deserializer.Deserialize(nullptr, nullptr);
  ASSERT_TRUE(value);
  EXPECT_EQ(1, value->AsDictionary().Find("a")->AsInteger());

  // A file open without read sharing is reported as locked.
  File owner(path, File::OPEN_IF_EXISTS | File::OPEN_WRITE | File::OPEN_DENY_SHARED_READ);
  ASSERT_TRUE(owner.IsValid());
  int code = 0;
  std::string message;
  EXPECT_FALSE(deserializer.Deserialize(&code, &message));
  EXPECT_EQ(JsonFileDeserializer::kErrorFileLocked, code);
  EXPECT_EQ("File locked.", message);
}

TEST_F(JsonFileDeserializerTest, AccessDenied) {
  // A superuser would read the file anyway, so the expected denial would not happen.
  if (geteuid() == 0)
    GTEST_SKIP() << "file permissions do not bind the superuser";
  const std::string path = WriteFile("secret.json", "[1]");
  // Mode 0 takes every permission away, including the owner's.
  ASSERT_EQ(0, chmod(path.c_str(), 0));
  Outcome outcome = Deserialize(path);
  EXPECT_FALSE(outcome.value);
  EXPECT_EQ(JsonFileDeserializer::kErrorAccessDenied, outcome.code);
  EXPECT_EQ("Access denied.", outcome.message);
}

TEST_F(JsonFileDeserializerTest, SizeOfTheLastReadOnly) {
  const std::string path = WriteFile("a.json", "[1, 2, 3]");
  JsonFileDeserializer deserializer(FilePath::FromUTF8Unsafe(path), 0);
  EXPECT_EQ(0u, deserializer.last_read_size());
  EXPECT_TRUE(deserializer.Deserialize(nullptr, nullptr));
  // Nine bytes, the length of "[1, 2, 3]".
  EXPECT_EQ(9u, deserializer.last_read_size());
  ASSERT_EQ(0, unlink(path.c_str()));
  int code = 0;
  // Deleting the file between reads shows that the size is not kept from the earlier success.
  EXPECT_FALSE(deserializer.Deserialize(&code, nullptr));
  EXPECT_EQ(JsonFileDeserializer::kErrorNoSuchFile, code);
  EXPECT_EQ(0u, deserializer.last_read_size());
}

}  // namespace
}  // namespace base
