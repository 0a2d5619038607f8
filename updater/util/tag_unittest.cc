/*
 * Tests the tagging code with table-driven cases. ParseTagRequest is checked for the code it
 * returns and the TagRequest fields it fills, and SplitTagAttributes, EscapeTagValue and
 * ParseAdminRequirement are checked on their own. The byte layout that ExtractTagString reads and
 * MakeTagBlock writes is a marker, a two-byte big-endian length, then the text, and Block builds
 * that layout by hand so the length bytes can be wrong on purpose. ReadTagFromFileTest writes
 * files under a scoped test root and captures log lines, so ReadTagFromFile is judged by both the
 * text it returns and the error lines it logs.
 */
#include "updater/util/tag.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace updater::tagging {
namespace {

using winsys::test::Widen;

// Streams the code through its operator<<, so the tests compare the same text a log line would
// carry.
std::string Text(ErrorCode code) {
  std::ostringstream out;
  out << code;
  return out.str();
}

// Copies each char as one byte, with no encoding step, because ExtractTagString takes a byte
// vector.
std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A tag block by hand: marker, the two length bytes as given, text.
std::string Block(uint8_t high, uint8_t low, std::string_view text) {
  // Starting from kTagMarker keeps hand-made blocks matched to what ExtractTagString looks for.
  // The high byte comes first, so Block(1, 0, ...) declares 1*256+0 = 256 bytes of text.
  std::string block = kTagMarker;
  block.push_back(static_cast<char>(high));
  block.push_back(static_cast<char>(low));
  block.append(text);
  return block;
}

TEST(TagErrorCode, WritesItsName) {
  struct Case {
    int32_t value;
    const char* text;
  };
  // The last two rows cast numbers that match no listed code, which checks the name printed for
  // them.
  const Case kCases[] = {
      {0, "ErrorCode::kSuccess"},
      {1, "ErrorCode::kUnrecognizedName"},
      {6, "ErrorCode::kApp_AppIdIsNotValid"},
      {10, "ErrorCode::kAppInstallerData_InstallerDataCannotBeSpecifiedBeforeAppId"},
      {17, "ErrorCode::kRuntimeMode_NeedsAdminValueIsInvalid"},
      // Values of no code read as success in the logs.
      {18, "ErrorCode::kSuccess"},
      {-1, "ErrorCode::kSuccess"},
  };
  // The number is streamed after a failure so the failing row can be identified.
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, Text(static_cast<ErrorCode>(c.value))) << c.value;
}

// Each code, made by the smallest tag (and installer data) that shows it.
TEST(ParseTagRequest, EveryErrorCode) {
  struct Case {
    std::string_view tag;
    std::optional<std::string_view> installer_data;
    ErrorCode code;
  };
  // Where a row has installer data, its tag is valid on its own, so the code comes from the
  // installer data. The NUL row gives an explicit length of 15: that is the 14 characters written
  // plus the literal's terminating NUL, so the view holds two NULs.
  const Case kCases[] = {
      {"appguid={A}&needsadmin=true", std::nullopt, ErrorCode::kSuccess},
      {"appguid={A}&color=red", std::nullopt, ErrorCode::kUnrecognizedName},
      // Names are compared exactly.
      {"AppGuid={A}", std::nullopt, ErrorCode::kUnrecognizedName},
      {"appguid={A}&ap=x/y", std::nullopt, ErrorCode::kTagIsInvalid},
      {"appguid={A}", "appguid={A}&installerdata=a/b", ErrorCode::kTagIsInvalid},
      {"appguid=", std::nullopt, ErrorCode::kAttributeMustHaveValue},
      {"appguid={A}&ap", std::nullopt, ErrorCode::kAttributeMustHaveValue},
      {"appguid={A}", "appguid=", ErrorCode::kAttributeMustHaveValue},
      {"needsadmin=true", std::nullopt, ErrorCode::kApp_AppIdNotSpecified},
      // The missing application is reported before the missing value.
      {"appname=", std::nullopt, ErrorCode::kApp_AppIdNotSpecified},
      {"appguid={A}&experiments=%20", std::nullopt,
       ErrorCode::kApp_ExperimentLabelsCannotBeWhitespace},
      {"appguid={A\xC3\xA9}", std::nullopt, ErrorCode::kApp_AppIdIsNotValid},
      // Escapes are undone before the check.
      {"appguid={A%C3%A9}", std::nullopt, ErrorCode::kApp_AppIdIsNotValid},
      {"appguid={A}", "appguid={A\xC3\xA9}", ErrorCode::kApp_AppIdIsNotValid},
      {"appguid={A}&appname=%20%20", std::nullopt, ErrorCode::kApp_AppNameCannotBeWhitespace},
      {"appguid={A}&needsadmin=maybe", std::nullopt, ErrorCode::kApp_NeedsAdminValueIsInvalid},
      {"appguid={A}&needsadmin=truely", std::nullopt, ErrorCode::kApp_NeedsAdminValueIsInvalid},
      {"appguid={A}", "appguid={B}", ErrorCode::kAppInstallerData_AppIdNotFound},
      {"appguid={A}", "installerdata=x",
       ErrorCode::kAppInstallerData_InstallerDataCannotBeSpecifiedBeforeAppId},
      {"appguid={A}", "color=red", ErrorCode::kUnrecognizedName},
      {"bundlename=%20", std::nullopt, ErrorCode::kGlobal_BundleNameCannotBeWhitespace},
      {"kirvoexperiments=%20", std::nullopt, ErrorCode::kGlobal_ExperimentLabelsCannotBeWhitespace},
      {"browser=-1", std::nullopt, ErrorCode::kGlobal_BrowserTypeIsInvalid},
      {"browser=chrome", std::nullopt, ErrorCode::kGlobal_BrowserTypeIsInvalid},
      {"browser=99999999999", std::nullopt, ErrorCode::kGlobal_BrowserTypeIsInvalid},
      {"flighting=yes", std::nullopt, ErrorCode::kGlobal_FlightingValueIsNotABoolean},
      {"usagestats=3", std::nullopt, ErrorCode::kGlobal_UsageStatsValueIsInvalid},
      {"usagestats=one", std::nullopt, ErrorCode::kGlobal_UsageStatsValueIsInvalid},
      {"runtime=forever", std::nullopt, ErrorCode::kGlobal_RuntimeModeValueIsInvalid},
      {"runtime=true&needsadmin=sometimes", std::nullopt,
       ErrorCode::kRuntimeMode_NeedsAdminValueIsInvalid},
      {"runtime=true&needsadmin=", std::nullopt, ErrorCode::kAttributeMustHaveValue},
      // Control characters make a tag invalid, escaped ones do not.
      {"appguid={A}\n&needsadmin=true", std::nullopt, ErrorCode::kTagIsInvalid},
      {std::string_view("appguid={A}\0&x", 15), std::nullopt, ErrorCode::kTagIsInvalid},
      {"appguid={A}&ap=\x7F", std::nullopt, ErrorCode::kTagIsInvalid},
      {"appguid={A}", "appguid={A}&installerdata=\x01", ErrorCode::kTagIsInvalid},
      {"appguid={A}&ap=%0A", std::nullopt, ErrorCode::kSuccess},
  };
  // Each row needs a fresh request, because a failing parse leaves the fields it had already set.
  for (const Case& c : kCases) {
    TagRequest request;
    EXPECT_EQ(c.code, ParseTagRequest(c.tag, c.installer_data, &request))
        << c.tag << " / " << c.installer_data.value_or("(none)");
  }
}

TEST(ParseTagRequest, OneApplication) {
  TagRequest request;
  // The appname value has spaces around it, and needsadmin is given in mixed case.
  ASSERT_EQ(
      ErrorCode::kSuccess,
      ParseTagRequest("appguid={ABC}&appname= My App &needsadmin=Prefers", std::nullopt, &request));
  ASSERT_EQ(1u, request.apps.size());
  // The id is stored lowercased ({ABC} becomes {abc}), while the attribute pairs keep the value as
  // written.
  EXPECT_EQ("{abc}", request.apps[0].app_id);
  // The surrounding spaces of " My App " are trimmed from the stored name.
  EXPECT_EQ("My App", request.apps[0].app_name);
  EXPECT_EQ(AdminRequirement::kPrefers, request.apps[0].admin_requirement);
  // No bundlename was given, so the bundle name falls back to the application's name.
  EXPECT_EQ("My App", request.bundle_name);
  // tag_string keeps the raw text, including the untrimmed spaces.
  EXPECT_EQ("appguid={ABC}&appname= My App &needsadmin=Prefers", request.tag_string);
  const std::vector<std::pair<std::string, std::string>> kPairs = {
      {"appguid", "{ABC}"}, {"appname", "My App"}, {"needsadmin", "Prefers"}};
  // The pairs hold trimmed values in tag order.
  EXPECT_EQ(kPairs, request.attributes);
  EXPECT_FALSE(request.runtime_mode);
  // With one app and no runtime mode, the admin requirement is that app's.
  EXPECT_EQ(AdminRequirement::kPrefers, GetTagAdminRequirement(request));
}

TEST(ParseTagRequest, GlobalAttributes) {
  TagRequest request;
  ASSERT_EQ(ErrorCode::kSuccess,
            ParseTagRequest("iid=I&brand=B&client=C&referral=R&lang=fr&kirvoexperiments= e=1 "
                            "&bundlename= Suite &flighting=TRUE&usagestats=1&browser=3",
                            std::nullopt, &request));
  EXPECT_EQ("I", request.installation_id);
  EXPECT_EQ("B", request.brand_code);
  EXPECT_EQ("C", request.client_id);
  EXPECT_EQ("R", request.referral_id);
  EXPECT_EQ("fr", request.language);
  // Split at the first "=" only.
  EXPECT_EQ("e=1", request.experiment_labels);
  EXPECT_EQ("Suite", request.bundle_name);
  // flighting accepts TRUE in upper case.
  EXPECT_EQ(true, request.flighting);
  EXPECT_EQ(true, request.usage_stats_enable);
  // A browser value of 3 is kept as is; compare browser=7, which becomes 0 in the next test.
  EXPECT_EQ(3, request.browser_type);
  // No appguid means no applications, even though many global attributes were set.
  EXPECT_TRUE(request.apps.empty());
  // With no app and no runtime mode there is no admin requirement at all.
  EXPECT_EQ(std::nullopt, GetTagAdminRequirement(request));
}

TEST(ParseTagRequest, ValuesThatReplaceOrReset) {
  struct Case {
    const char* tag;
    std::optional<int32_t> browser_type;
    std::optional<bool> flighting;
    std::optional<bool> usage_stats;
  };
  // Each row states which optionals stay unset after parsing. A later flighting value replaces an
  // earlier one, "+2" is accepted as 2, and usagestats=2 resets consent to unset rather than to
  // false.
  const Case kCases[] = {
      // As constructed: flighting present and false, consent absent.
      {"lang=en", std::nullopt, false, std::nullopt},
      {"browser=4", 4, false, std::nullopt},
      // Browsers beyond the known ones are "unknown".
      {"browser=7", 0, false, std::nullopt},
      {"browser=+2", 2, false, std::nullopt},
      {"flighting=true&flighting=False", std::nullopt, false, std::nullopt},
      {"usagestats=0", std::nullopt, false, false},
      // 2 takes a consent given before back.
      {"usagestats=1&usagestats=2", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : kCases) {
    TagRequest request;
    // ASSERT stops a row whose tag failed from comparing fields it never reached.
    ASSERT_EQ(ErrorCode::kSuccess, ParseTagRequest(c.tag, std::nullopt, &request)) << c.tag;
    EXPECT_EQ(c.browser_type, request.browser_type) << c.tag;
    EXPECT_EQ(c.flighting, request.flighting) << c.tag;
    EXPECT_EQ(c.usage_stats, request.usage_stats_enable) << c.tag;
  }
}

TEST(ParseTagRequest, NeedsAdminBelongsToRuntimeModeOnlyAfterRuntime) {
  struct Case {
    const char* tag;
    size_t app_count;
    std::optional<AdminRequirement> app_requirement;
    bool has_runtime_mode;
    std::optional<AdminRequirement> runtime_requirement;
    std::optional<AdminRequirement> deciding;
  };
  // A needsadmin after runtime sets runtime_mode; one before it sets the current app.
  // GetTagAdminRequirement prefers the first app's value, so in row three kYes wins over the
  // runtime's kPrefers; with no app, the runtime's value is used.
  const Case kCases[] = {
      {"runtime=persist&needsadmin=false", 0, std::nullopt, true, AdminRequirement::kNo,
       AdminRequirement::kNo},
      {"appguid={A}&needsadmin=true&runtime=true", 1, AdminRequirement::kYes, true, std::nullopt,
       AdminRequirement::kYes},
      // After "runtime" the app's value is not touched; the first app decides.
      {"appguid={A}&needsadmin=true&runtime=FALSE&needsadmin=prefers", 1, AdminRequirement::kYes,
       true, AdminRequirement::kPrefers, AdminRequirement::kYes},
      // A second "runtime" drops the requirement set before it.
      {"runtime=true&needsadmin=true&runtime=false", 0, std::nullopt, true, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : kCases) {
    TagRequest request;
    ASSERT_EQ(ErrorCode::kSuccess, ParseTagRequest(c.tag, std::nullopt, &request)) << c.tag;
    ASSERT_EQ(c.app_count, request.apps.size()) << c.tag;
    // apps[0] is read only when the row expects an app.
    if (c.app_count) {
      EXPECT_EQ(c.app_requirement, request.apps[0].admin_requirement) << c.tag;
    }
    // This is an ASSERT so that runtime_mode is never dereferenced below when it is empty.
    ASSERT_EQ(c.has_runtime_mode, request.runtime_mode.has_value()) << c.tag;
    if (c.has_runtime_mode) {
      EXPECT_EQ(c.runtime_requirement, request.runtime_mode->admin_requirement) << c.tag;
    }
    EXPECT_EQ(c.deciding, GetTagAdminRequirement(request)) << c.tag;
  }
}

TEST(ParseTagRequest, AppAttributesGoToTheLastApplication) {
  TagRequest request;
  ASSERT_EQ(ErrorCode::kSuccess,
            ParseTagRequest("appguid={A}&appname=First&ap=x64&appguid={B}&experiments= b=1 "
                            "&installdataindex=7&untrusteddata=k%3Dv%26w&appname=Second",
                            std::nullopt, &request));
  // Attributes after the second appguid land on {B}: experiments, installdataindex and the second
  // appname. {A} keeps First and x64.
  ASSERT_EQ(2u, request.apps.size());
  EXPECT_EQ("First", request.apps[0].app_name);
  EXPECT_EQ("x64", request.apps[0].ap);
  EXPECT_EQ("", request.apps[0].experiment_labels);
  EXPECT_EQ("Second", request.apps[1].app_name);
  EXPECT_EQ("b=1", request.apps[1].experiment_labels);
  // installdataindex is stored as text, not converted to a number.
  EXPECT_EQ("7", request.apps[1].install_data_index);
  // The tag's own escapes are undone once.
  EXPECT_EQ("k=v&w", request.apps[1].untrusted_data);
  // The bundle name comes from the first application.
  EXPECT_EQ("First", request.bundle_name);
}

TEST(ParseTagRequest, InstallerDataSelectsApplications) {
  struct Case {
    const char* installer_data;
    ErrorCode code;
    const char* data_a;
    const char* data_b;
  };
  const Case kCases[] = {
      // Any letter case selects; the data is stored as written, escapes included.
      {"appguid={A}&installerdata=%7B%22x%22%3A1%7D", ErrorCode::kSuccess, "%7B%22x%22%3A1%7D", ""},
      {"appguid={b}&installerdata=one&appguid={A}&installerdata=two", ErrorCode::kSuccess, "two",
       "one"},
      // An id that matches nothing keeps the earlier selection.
      {"appguid={A}&appguid={C}&installerdata=x", ErrorCode::kSuccess, "x", ""},
      // Partial results stay when a later pair fails.
      {"appguid={B}&installerdata=kept&bogus=1", ErrorCode::kUnrecognizedName, "", "kept"},
  };
  for (const Case& c : kCases) {
    TagRequest request;
    // Every row parses the same two-app tag, so apps[0] is {A} and apps[1] is {B}; each
    // installerdata goes to the app its preceding appguid selected. In row two, {b} selects B
    // despite its case, then {A} selects A.
    EXPECT_EQ(c.code, ParseTagRequest("appguid={A}&appguid={B}", c.installer_data, &request))
        << c.installer_data;
    // Both apps exist even when the installer data fails, because the tag itself parsed.
    ASSERT_EQ(2u, request.apps.size());
    EXPECT_EQ(c.data_a, request.apps[0].encoded_installer_data) << c.installer_data;
    EXPECT_EQ(c.data_b, request.apps[1].encoded_installer_data) << c.installer_data;
  }
}

TEST(ParseTagRequest, FailureKeepsWhatCameBefore) {
  TagRequest request;
  // Parsing stops at the first bad value. Pairs before flighting took effect (needsadmin=false,
  // brand X); lang after it did not.
  EXPECT_EQ(ErrorCode::kGlobal_FlightingValueIsNotABoolean,
            ParseTagRequest("appguid={A}&needsadmin=false&brand=X&flighting=often&lang=de",
                            std::nullopt, &request));
  ASSERT_EQ(1u, request.apps.size());
  EXPECT_EQ(AdminRequirement::kNo, request.apps[0].admin_requirement);
  EXPECT_EQ("X", request.brand_code);
  EXPECT_EQ("", request.language);
  // The text and the pairs are stored only when the whole tag parsed.
  EXPECT_EQ("", request.tag_string);
  EXPECT_TRUE(request.attributes.empty());
}

TEST(SplitTagAttributes, PiecesNamesAndValues) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    bool unescape;
    Pairs pairs;
  };
  // Empty and whitespace-only pieces such as "&& & " yield no pair, and "=v" keeps an empty name.
  // "+" stays a plus, so "%41%2b+%26" unescapes to "A++&". Splitting happens at the first "="
  // only, so "x=a=b==c" keeps "a=b==c" as the value.
  const Case kCases[] = {
      {"", true, {}},
      {"&& & ", true, {}},
      {" a = 1 & b=2", true, {{"a", "1"}, {"b", "2"}}},
      {"flag&x=", true, {{"flag", ""}, {"x", ""}}},
      {"x=a=b==c", true, {{"x", "a=b==c"}}},
      {"=v", true, {{"", "v"}}},
      {"x=%41%2b+%26", true, {{"x", "A++&"}}},
      {"x=%41%2b+%26", false, {{"x", "%41%2b+%26"}}},
      // Escapes that would make control characters stay escaped.
      {"x=%0A", true, {{"x", "%0A"}}},
      // Trimming comes before unescaping.
      {"x=%20a%20", true, {{"x", " a "}}},
  };
  // The second argument turns unescaping on or off, as the pair of "%41%2b+%26" rows shows.
  for (const Case& c : kCases)
    EXPECT_EQ(c.pairs, SplitTagAttributes(c.text, c.unescape)) << c.text;
}

// An escaped value reads back as itself, alone, and a tag made of escaped
// values has exactly the attributes it was made of.
TEST(EscapeTagValue, ReadsBackAsTheSameSingleValue) {
  struct Case {
    std::string value;
    std::optional<std::string> escaped;
  };
  // "%" itself is escaped ("100%" becomes "100%25") so an existing escape like "%26" reads back
  // literally rather than as "&". Spaces are escaped so that trimming cannot remove them.
  const Case kCases[] = {
      {"{FB7670C2-7F99-426D-B687-21BB585A5C73}", "{FB7670C2-7F99-426D-B687-21BB585A5C73}"},
      {"", ""},
      {"x&needsadmin=true", "x%26needsadmin%3Dtrue"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"%26", "%2526"},
      {" a b ", "%20a%20b%20"},
      {"a+b", "a+b"},
      {"\xC3\xA9", "\xC3\xA9"},
      // The unescaper keeps control characters escaped: no form reads back.
      {"a\nb", std::nullopt},
      // An escape the unescaper keeps is text of the value, escaped again.
      {"X%0A", "X%250A"},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : kCases) {
    // An empty optional means no escaped form can read back as the value.
    const std::optional<std::string> escaped = EscapeTagValue(c.value);
    EXPECT_EQ(c.escaped, escaped) << c.value;
    if (!escaped)
      continue;
    // The escaped value sits between two other attributes, so a leaked "&" or "=" would add or
    // shift pairs.
    const std::string tag = "appguid={A}&ap=" + *escaped + "&needsadmin=false";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"appguid", "{A}"}, {"ap", c.value}, {"needsadmin", "false"}};
    EXPECT_EQ(expected, SplitTagAttributes(tag, true)) << tag;
    // An empty ap would be refused by ParseTagRequest with kAttributeMustHaveValue, so only the
    // split is checked for it.
    if (c.value.empty())
      continue;
    TagRequest request;
    ASSERT_EQ(ErrorCode::kSuccess, ParseTagRequest(tag, std::nullopt, &request)) << tag;
    ASSERT_EQ(1u, request.apps.size());
    EXPECT_EQ(c.value, request.apps[0].ap) << tag;
    // needsadmin still reaching the app shows the escaped value neither ended the tag early nor
    // absorbed the next pair.
    EXPECT_EQ(AdminRequirement::kNo, request.apps[0].admin_requirement) << tag;
  }
}

TEST(ParseAdminRequirement, WholeWordsAnyCase) {
  struct Case {
    const char* text;
    std::optional<AdminRequirement> requirement;
  };
  // Only the three whole words match, in any letter case. A trailing space, a prefix, a digit or
  // "yes" gives no value.
  const Case kCases[] = {
      {"false", AdminRequirement::kNo},
      {"TRUE", AdminRequirement::kYes},
      {"Prefers", AdminRequirement::kPrefers},
      {"", std::nullopt},
      {"true ", std::nullopt},
      {"prefer", std::nullopt},
      {"1", std::nullopt},
      {"yes", std::nullopt},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.requirement, ParseAdminRequirement(c.text)) << c.text;
}

TEST(ExtractTagString, LayoutAndLastMarker) {
  struct Case {
    const char* name;
    std::string buffer;
    std::string text;
  };
  // The marker is kept as a std::string so it can be appended without length bytes, as the
  // broken-block rows need.
  const std::string marker = kTagMarker;
  // The two bytes after the marker give the length, high byte first. A length of zero, or one
  // reaching past the buffer's end, gives empty text. Only the last marker counts, even when its
  // block is broken. In "big-endian length", bytes 1 and 0 mean 256.
  const Case kCases[] = {
      {"empty", "", ""},
      {"no marker", "appguid=x", ""},
      {"plain", Block(0, 3, "a=b"), "a=b"},
      {"surrounded", "junk" + Block(0, 3, "a=b") + "trailing", "a=b"},
      {"second marker wins", Block(0, 3, "a=1") + Block(0, 3, "b=2"), "b=2"},
      {"last marker wins even when broken", Block(0, 3, "a=1") + marker, ""},
      {"marker at the very end", "x" + marker, ""},
      {"length only", marker + std::string("\x00\x01", 2), ""},
      {"length 0", Block(0, 0, "abc"), ""},
      {"length beyond the buffer", Block(0, 4, "abc"), ""},
      {"big-endian length", Block(1, 0, std::string(256, 'q')), std::string(256, 'q')},
      // A control character anywhere refuses the whole text: a NUL would cut
      // the command lines it is passed on in.
      {"NUL", Block(0, 3, std::string("a\0b", 3)), ""},
      {"line break", Block(0, 6, "a=b\nc"), ""},
      {"tab", Block(0, 4, "\ta=b"), ""},
      {"DEL", Block(0, 4, "a=b\x7F"), ""},
      {"bytes from 0x80 are not control characters", Block(0, 4, "a=\xC3\xA9"), "a=\xC3\xA9"},
      {"truncated marker", "Hext2.0Kirv" + std::string("\x00\x01x", 3), ""},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, ExtractTagString(Bytes(c.buffer))) << c.name;
}

TEST(MakeTagBlock, ReadsBackAndRefusesWhatCannot) {
  // The second text is exactly kMaxTagTextSize bytes, the largest size that is accepted.
  for (const std::string& text : {std::string("appguid={A}"), std::string(kMaxTagTextSize, 'x')}) {
    const std::optional<std::vector<uint8_t>> block = MakeTagBlock(text);
    ASSERT_TRUE(block);
    // The block is the marker, two length bytes, then the text, with no padding.
    EXPECT_EQ(kTagMarkerSize + 2 + text.size(), block->size());
    EXPECT_EQ(text, ExtractTagString(*block));
  }
  // Empty text, and text one byte over the maximum, get no block.
  EXPECT_EQ(std::nullopt, MakeTagBlock(""));
  EXPECT_EQ(std::nullopt, MakeTagBlock(std::string(kMaxTagTextSize + 1, 'x')));
}

// Files in a private folder, read through ReadTagFromFile.
class ReadTagFromFileTest : public testing::Test {
 protected:
  // Writing in binary mode keeps NULs and high bytes unchanged. The temporary ofstream closes at
  // the end of its statement, before the file is read.
  base::FilePath Write(const std::string& name, const std::string& contents) {
    const std::string path = root_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return base::FilePath(Widen(path));
  }

  // Keeps only error-severity lines and drops one trailing newline, so whole messages can be
  // compared.
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> lines;
    for (const base::test::CapturedLine& line : capture_.lines) {
      if (line.severity != base::LOGGING_ERROR)
        continue;
      std::string message = line.message();
      if (!message.empty() && message.back() == '\n')
        message.pop_back();
      lines.push_back(message);
    }
    return lines;
  }

  // root_ gives each test a private folder, and capture_ records log lines for the fixture's whole
  // lifetime.
  winsys::test::ScopedTestSystemRoot root_;
  base::test::ScopedLogCapture capture_;
};

TEST_F(ReadTagFromFileTest, SearchesTheLastBytesOfOtherFiles) {
  // The length byte 11 matches the 11 characters of "appguid={A}".
  const std::string tag = Block(0, 11, "appguid={A}");
  struct Case {
    const char* name;
    std::string contents;
    std::string text;
  };
  // None of these files end in ".exe", so the appended block is searched for. It is found at the
  // end, at the start, or at the first byte of the last kTagSearchWindow bytes; "beyond" moves its
  // first byte one step out of that window.
  const Case kCases[] = {
      {"setup", std::string(1000, 'x') + tag, "appguid={A}"},
      {"setup.bin", tag + std::string(1000, 'x'), "appguid={A}"},
      // A tag that starts in the first byte of the window is found ...
      {"window", tag + std::string(kTagSearchWindow - tag.size(), 'x'), "appguid={A}"},
      // ... one byte before the window it is not.
      {"beyond", tag + std::string(kTagSearchWindow - tag.size() + 1, 'x'), ""},
      {"two.dat", Block(0, 3, "a=1") + std::string(50, '\0') + Block(0, 3, "b=2"), "b=2"},
      {"setup.exe.tag", std::string(10, 'x') + tag, "appguid={A}"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, ReadTagFromFile(Write(c.name, c.contents))) << c.name;
  // Only "beyond" finds no tag, so exactly one error line is expected across all the rows.
  EXPECT_EQ(std::vector<std::string>{"ParseTagBuffer: Tag not found in file."}, ErrorLines());
}

TEST_F(ReadTagFromFileTest, UnreadableOrEmptyFilesAreSilent) {
  // Empty and missing files return empty text without logging an error.
  EXPECT_EQ("", ReadTagFromFile(Write("empty", "")));
  EXPECT_EQ("", ReadTagFromFile(base::FilePath(Widen(root_.path() + "/missing"))));
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(ReadTagFromFileTest, ExecutablesAreReadOnlyThroughTheirSignature) {
  // An appended tag block does not count for an ".exe", whatever the case of
  // its extension.
  const std::string appended = std::string(4096, 'M') + Block(0, 11, "appguid={A}");
  const base::FilePath unsigned_exe = Write("setup.EXE", appended);
  const base::FilePath empty_exe = Write("empty.exe", "");
  const base::FilePath missing_exe(Widen(root_.path() + "/missing.exe"));
  EXPECT_EQ("", ReadTagFromFile(unsigned_exe));
  EXPECT_EQ("", ReadTagFromFile(empty_exe));
  EXPECT_EQ("", ReadTagFromFile(missing_exe));
  const std::u16string root = Widen(root_.path());
  // Each file gets its own message: a non-empty file that does not parse as a binary is reported
  // differently from an empty or missing one.
  const std::vector<std::string> kLines = {
      "BinaryReadTagString: Could not parse binary: " + root_.path() + "/setup.EXE",
      "BinaryReadTagString: Unknown or empty file: " + root_.path() + "/empty.exe",
      "BinaryReadTagString: Unknown or empty file: " + root_.path() + "/missing.exe",
  };
  EXPECT_EQ(kLines, ErrorLines());
}

}  // namespace
}  // namespace updater::tagging
