// The public JSONTestSuite parsing cases, read at run time from the shared
// test data beside the checkout (KV_SHARED_DIR). Files named y_ must be
// accepted and n_ rejected by a strict reader; for i_ files the choice is
// ours. Every file's outcome is checked, strictly (options 0) and with the
// callers' options (44); each place where the reader's answer differs from
// the file's prefix is listed below with its reason. A checkout without the
// shared data beside it skips the cases and says so.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace base {
namespace {

struct Difference {
  std::string_view file;
  bool accepted_strict;
  bool accepted_with_caller_options;
  std::string_view reason;
};

// i_ files not listed here are rejected: invalid UTF-8, unpaired surrogate
// escapes, UTF-16 text, non-finite numbers and nesting past 199 all fail.
constexpr Difference kDifferences[] = {
    {"i_number_double_huge_neg_exp.json", true, true, "underflows to 0.0, a finite double"},
    {"i_number_real_underflow.json", true, true, "underflows to 0.0, a finite double"},
    {"i_number_too_big_neg_int.json", true, true, "outside 32 bits, so read as a double"},
    {"i_number_too_big_pos_int.json", true, true, "outside 32 bits, so read as a double"},
    {"i_number_very_big_negative_int.json", true, true, "outside 32 bits, so read as a double"},
    {"i_structure_UTF-8_BOM_empty_object.json", true, true,
     "a leading UTF-8 byte-order mark is skipped"},
    {"n_object_trailing_comment.json", false, true, "comments are allowed under 44"},
    {"n_object_trailing_comment_slash_open.json", false, true,
     "comments are allowed under 44; a line comment may end the text"},
    {"n_structure_object_with_comment.json", false, true, "comments are allowed under 44"},
    {"n_string_escape_x.json", false, true, "\\x escapes are allowed under 44"},
    {"n_string_unescaped_ctrl_char.json", false, true,
     "control characters in strings are allowed under 44"},
    {"n_string_unescaped_newline.json", false, true,
     "control characters in strings are allowed under 44"},
    {"n_string_unescaped_tab.json", false, true,
     "control characters in strings are allowed under 44"},
};

const Difference* FindDifference(std::string_view file) {
  for (const Difference& difference : kDifferences) {
    if (difference.file == file)
      return &difference;
  }
  return nullptr;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(JsonTestSuiteTest, EveryParsingCase) {
  const char* shared = getenv("KV_SHARED_DIR");
  if (!shared)
    GTEST_SKIP() << "KV_SHARED_DIR is not set (CTest sets it)";
  // A clone on its own has no shared data beside it: nothing to check. Once
  // the folder is there, every file this test needs must be too.
  const std::filesystem::path testdata = std::filesystem::path(shared) / "testdata";
  if (!std::filesystem::is_directory(testdata)) {
    GTEST_SKIP() << "no shared test data at " << testdata.string()
                 << " (this checkout has no ../shared beside it); the JSONTestSuite cases "
                    "were not run";
  }
  const std::filesystem::path folder = testdata / "json/test_parsing";
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  ASSERT_FALSE(error) << folder << ": " << error.message();
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 300u) << folder;

  for (const Difference& difference : kDifferences) {
    EXPECT_TRUE(std::filesystem::exists(folder / difference.file))
        << "listed but missing: " << difference.file;
  }

  for (const std::filesystem::path& path : files) {
    const std::string name = path.filename().string();
    const std::string json = ReadFile(path);
    const Difference* difference = FindDifference(name);
    const bool accepted_by_default = name.starts_with("y_");

    struct Run {
      int options;
      bool expected;
    };
    const Run kRuns[] = {
        {0, difference ? difference->accepted_strict : accepted_by_default},
        {kJsonCallerOptions,
         difference ? difference->accepted_with_caller_options : accepted_by_default},
    };
    for (const Run& run : kRuns) {
      JsonReadResult result = JsonReader::ReadWithError(json, run.options);
      EXPECT_EQ(run.expected, result.has_value())
          << name << " with options " << run.options
          << (result.has_value() ? std::string() : ": " + result.error().message)
          << (difference ? " (" + std::string(difference->reason) + ")" : std::string());
      if (!result.has_value())
        continue;

      // What is accepted survives a write and a strict read unchanged.
      std::string text;
      ASSERT_TRUE(JsonWriter::Write(*result, &text, kJsonMaxReadDepth)) << name;
      std::optional<Value> again = JsonReader::Read(text, 0);
      ASSERT_TRUE(again.has_value()) << name << ": " << text;
      EXPECT_TRUE(*again == *result) << name << ": " << text;
    }
  }
}

// The test binary itself, run with only EveryParsingCase and `shared` as
// KV_SHARED_DIR: its exit code and output.
struct ChildRun {
  int exit_code = -1;
  std::string output;
};

ChildRun RunEveryParsingCase(const std::filesystem::path& shared) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const winsys::test::CommandResult run =
      winsys::test::RunCommand({self, "--gtest_filter=JsonTestSuiteTest.EveryParsingCase"},
                               {.environment = {"KV_SHARED_DIR=" + shared.string()}});
  return {run.exit_code, run.out + run.err};
}

TEST(JsonTestSuiteTest, SkipsWithoutTheSharedFolderAndFailsWithoutItsFiles) {
  const winsys::test::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const std::filesystem::path root = folder.path();
  // A shared folder without test data, and one whose test data lacks the
  // JSON cases.
  std::filesystem::create_directories(root / "bare");
  std::filesystem::create_directories(root / "partial" / "testdata" / "json" / "bench");
  struct Case {
    const char* name;
    std::filesystem::path shared;
    bool skipped;
  };
  const Case kCases[] = {
      {"shared folder absent", root / "absent", true},
      {"shared folder without testdata", root / "bare", true},
      {"testdata without the JSON cases", root / "partial", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunEveryParsingCase(c.shared);
    if (c.skipped) {
      EXPECT_EQ(0, run.exit_code) << run.output;
      EXPECT_NE(std::string::npos,
                run.output.find("[  SKIPPED ] JsonTestSuiteTest.EveryParsingCase"))
          << run.output;
      EXPECT_NE(std::string::npos,
                run.output.find("no shared test data at " + (c.shared / "testdata").string()))
          << run.output;
    } else {
      EXPECT_EQ(1, run.exit_code) << run.output;
      EXPECT_NE(std::string::npos,
                run.output.find("[  FAILED  ] JsonTestSuiteTest.EveryParsingCase"))
          << run.output;
    }
  }
}

}  // namespace
}  // namespace base
