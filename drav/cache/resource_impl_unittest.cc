/*
 * Tests the resource reader on top of ResourceCacheTest. Bodies are saved through the real
 * resource service, then ResourceImpl objects are built directly on the resulting paths and read
 * in small pieces. The tests check offsets, end codes, the choice between memory and file readers,
 * and the one-time deletion posted to the IO pump. Header, MIME and text-field tests write header
 * files directly and check that built values are kept and their pointers reused. DrainPumps runs
 * before anything done by posted work is checked.
 */
#include "drav/cache/resource_impl.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/memory_cache.h"
#include "drav/cache/raw_header.h"
#include "drav/cache/resource_cache_test_support.h"
#include "drav/cache/resource_service.h"
#include "drav/common/kro/task_pump.h"
#include "gtest/gtest.h"
#include "winsys/sync/thread.h"

namespace drav::cache {
namespace {

using test::ResourceCacheTest;

constexpr char kBundle[] = "bn1";
constexpr char kVersion[] = "1.0.0.0";
constexpr char kHtmlHeader[] = "Content-Type: text/html\r\n\r\n";

// A null pointer shows as "(null)", so it cannot pass a comparison with an empty expected text.
std::string Text(const StringRefImpl* ref) {
  return ref ? std::string(ref->data(), ref->size()) : std::string("(null)");
}

// Log lines captured by LogCapture start with the writing thread's id and a space; this builds
// that prefix for a pump's thread.
std::string ThreadPrefix(int pump) {
  return std::to_string(static_cast<unsigned>(kro::GetTaskPump(pump)->thread_id())) + " ";
}

// The line of `text` that holds `needle`, or "".
std::string LineWith(const std::string& text, const std::string& needle) {
  // For text "a\nxbc\nd" and needle "b": at is 2, the previous '\n' is at 1, so begin is 2. The
  // next '\n' is at 5, giving "xbc". With no later '\n', npos minus begin runs the substring to
  // the end.
  const size_t at = text.find(needle);
  if (at == std::string::npos)
    return std::string();
  const size_t start = text.rfind('\n', at);
  const size_t begin = start == std::string::npos ? 0 : start + 1;
  return text.substr(begin, text.find('\n', at) - begin);
}

TEST(GenerateExtraHeadersTest, PutsTheReasonLineBetweenTheOthers) {
  struct Case {
    const char* bundle;
    int32_t reason;
    const char* text;
  };
  // The reason line appears for any nonzero reason, negative included. An empty bundle still gets
  // its "x-drav-bn: " line.
  const Case kCases[] = {
      {"b", 0, "x-drav-from: webbundle\r\nx-drav-bn: b\r\n"},
      {"b", 3, "x-drav-from: webbundle\r\nx-drav-reason: 3\r\nx-drav-bn: b\r\n"},
      {"", 1, "x-drav-from: webbundle\r\nx-drav-reason: 1\r\nx-drav-bn: \r\n"},
      {"bundle.x", -2, "x-drav-from: webbundle\r\nx-drav-reason: -2\r\nx-drav-bn: bundle.x\r\n"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.text, GenerateExtraHeaders(c.bundle, c.reason)) << c.bundle << " " << c.reason;
}

class ResourceImplTest : public ResourceCacheTest {
 protected:
  // Saves `body` for `url` through the real service, as a download would.
  static std::string Save(const std::string& url,
                          const std::string& body,
                          const std::string& header = kHtmlHeader) {
    // The returned path is where the service is expected to put the body; callers assert it by
    // reading the file back.
    ResourceServiceImpl::GetInstance().SaveWebResourceSync(url, header, body.data(), body.size(),
                                                           kBundle, kVersion, "h5offline");
    return GetFullPathForUrl(url, kBundle, kVersion);
  }
};

TEST_F(ResourceImplTest, FileReadsInPiecesThenEndsAndDeletesOnlyOneTimeResources) {
  struct Case {
    uint64_t max_age;
    bool deleted;
  };
  // Only a max age of exactly 0 is one-time, so 1 must behave like 100.
  const Case kCases[] = {{0, true}, {100, false}, {1, false}};
  for (const Case& c : kCases) {
    const std::string url = "https://a.test/body-" + std::to_string(c.max_age);
    const std::string path = Save(url, "0123456789");
    ASSERT_EQ("0123456789", HostRead(path)) << url;

    test::LogCapture log;
    std::vector<int32_t> results;
    std::string bytes;
    {
      ResourceImpl resource(path, url, 10, c.max_age, 2);
      EXPECT_EQ(1, resource.GetMatchSource());
      char out[4];
      // Ten bytes in four-byte pieces give 4, 4, 2, then the end code twice; the offset stays at
      // 10 after the ends.
      for (int i = 0; i < 5; ++i) {
        const int32_t rc = resource.Read(out, sizeof(out));
        results.push_back(rc);
        if (rc > 0)
          bytes.append(out, static_cast<size_t>(rc));
      }
      EXPECT_EQ(10u, resource.offset()) << url;
      // The deletion must not wait for the reader to close its file.
      DrainPumps();
      // The resource is still alive here, which shows the deletion does not depend on it being
      // destroyed.
      EXPECT_EQ(c.deleted, !HostExists(path)) << url;
    }
    EXPECT_EQ((std::vector<int32_t>{4, 4, 2, -21, -21}), results) << url;
    EXPECT_EQ("0123456789", bytes) << url;
    DrainPumps();
    EXPECT_EQ(c.deleted, !HostExists(path)) << url;
    EXPECT_EQ(c.deleted, !HostExists(GetHeaderFilePath(path))) << url;
    // The deletion task's log line is found by its url. Its thread prefix must be the IO pump's,
    // showing where the deletion ran.
    const std::string line = LineWith(log.Text(), "ResourceImpl::Read delete res key=" + url);
    if (c.deleted) {
      // Deleted on the IO pump.
      EXPECT_EQ(0u, line.find(ThreadPrefix(kro::kIOThread))) << line;
    } else {
      EXPECT_EQ("", line);
    }
  }
}

TEST_F(ResourceImplTest, MemoryReaderIsUsedWhenHeldAndItsEndDeletesNothing) {
  const std::string url = "https://a.test/mem.js";
  const std::string path = Save(url, "on-disk body");
  // The memory copy differs from the disk body, so the bytes read show which reader served them.
  MemoryCache::GetInstance().AddMemoryResourceByUrl(3, url, "0123456789", 10, kHtmlHeader, kBundle,
                                                    kVersion);
  {
    ResourceImpl resource(path, url, 10, 0, 2);
    EXPECT_EQ(2, resource.GetMatchSource());
    std::vector<int32_t> results;
    std::string bytes;
    char out[4];
    for (int i = 0; i < 4; ++i) {
      const int32_t rc = resource.Read(out, sizeof(out));
      results.push_back(rc);
      if (rc > 0)
        bytes.append(out, static_cast<size_t>(rc));
    }
    // The memory reader's end comes through the 0 path, so even with max age 0 the disk file is
    // left untouched.
    EXPECT_EQ((std::vector<int32_t>{4, 4, 2, -21}), results);
    EXPECT_EQ("0123456789", bytes);
  }
  DrainPumps();
  EXPECT_EQ("on-disk body", HostRead(path));

  // The memory copy needs no file at all.
  ResourceImpl without_file(GetFullPathForUrl("https://a.test/none", kBundle, kVersion), url, 10, 0,
                            2);
  char out[16];
  EXPECT_EQ(10, without_file.Read(out, sizeof(out)));

  // With the switch off the file is read.
  CacheConfig::GetInstance().SetEnableMemory(false);
  ResourceImpl from_file(path, url, 12, 100, 2);
  CacheConfig::GetInstance().SetEnableMemory(true);
  EXPECT_EQ(1, from_file.GetMatchSource());
  EXPECT_EQ(12, from_file.Read(out, sizeof(out)));
  EXPECT_EQ("on-disk body", std::string(out, 12));
}

TEST_F(ResourceImplTest, MissingBodyGivesTheOpenCodeOnEveryRead) {
  const std::string path = GetFullPathForUrl("https://a.test/missing", kBundle, kVersion);
  ResourceImpl resource(path, "https://a.test/missing", 10, 100, 0);
  test::LogCapture log;
  char out[4];
  // The failed open is retried on each read, and neither read moves the offset.
  EXPECT_EQ(kFilePathNotExist, resource.Read(out, sizeof(out)));
  EXPECT_EQ(kFilePathNotExist, resource.Read(out, sizeof(out)));
  EXPECT_EQ(0u, resource.offset());
  EXPECT_NE(std::string::npos, log.Text().find("todo Read not open. but open error. e=-2"));
}

TEST_F(ResourceImplTest, ReadAsyncRunsOnTheFilePumpAndNeedsACallback) {
  const std::string url = "https://a.test/async";
  const std::string path = Save(url, "async body");
  ResourceImpl resource(path, url, 10, 100, 0);
  char out[32];
  // With a null callback nothing is posted, so draining leaves the offset at 0.
  EXPECT_EQ(0, resource.ReadAsync(out, sizeof(out), nullptr, nullptr));
  DrainPumps();
  EXPECT_EQ(0u, resource.offset());

  struct Done {
    std::promise<std::pair<int32_t, winsys::DWORD>> result;
  } done;
  // The promise carries both the result and the calling thread back to the test thread, which
  // blocks on it.
  EXPECT_EQ(0, resource.ReadAsync(out, sizeof(out), &done, [](void* context, int32_t result) {
    static_cast<Done*>(context)->result.set_value({result, winsys::GetCurrentThreadId()});
  }));
  const auto [result, thread] = done.result.get_future().get();
  EXPECT_EQ(10, result);
  EXPECT_EQ(kro::GetTaskPump(kro::kFileThread)->thread_id(), thread);
  EXPECT_EQ("async body", std::string(out, 10));
}

TEST_F(ResourceImplTest, RawHeaderPutsTheExtraLinesBeforeTheStoredHeader) {
  struct Case {
    const char* name;
    const char* stored;  // Null: no header file.
    const char* bundle;  // Null: none set.
    int32_t reason;
    const char* text;
  };
  // A missing header file gives an entirely empty text, without the extra lines; an empty file
  // still gets them. A bundle never set shows as an empty "x-drav-bn" value.
  const Case kCases[] = {
      {"plain", "Content-Type: text/html\r\n\r\n", "b", 0,
       "x-drav-from: webbundle\r\nx-drav-bn: b\r\nContent-Type: text/html\r\n\r\n"},
      {"reason", "Content-Type: text/html\r\n\r\n", "b", 3,
       "x-drav-from: webbundle\r\nx-drav-reason: 3\r\nx-drav-bn: b\r\nContent-Type: "
       "text/html\r\n\r\n"},
      {"no-bundle", "A: 1\r\n", nullptr, 0, "x-drav-from: webbundle\r\nx-drav-bn: \r\nA: 1\r\n"},
      {"empty-file", "", "b", 0, "x-drav-from: webbundle\r\nx-drav-bn: b\r\n"},
      {"no-file", nullptr, "b", 2, ""},
  };
  for (const Case& c : kCases) {
    const std::string url = std::string("https://a.test/h-") + c.name;
    const std::string path = GetFullPathForUrl(url, kBundle, kVersion);
    if (c.stored)
      HostWrite(GetHeaderFilePath(path), c.stored);
    ResourceImpl resource(path, url, 0, 100, c.reason);
    if (c.bundle)
      resource.SetBundleName(c.bundle);
    const StringRefImpl* first = resource.GetRawHeader();
    EXPECT_EQ(c.text, Text(first)) << c.name;
    // Built once: the file no longer matters.
    HostWrite(GetHeaderFilePath(path), "changed\r\n");
    EXPECT_EQ(first, resource.GetRawHeader()) << c.name;
    EXPECT_EQ(c.text, Text(resource.GetRawHeader())) << c.name;
  }
}

TEST_F(ResourceImplTest, RawHeaderComesFromTheMemoryCacheFirst) {
  const std::string url = "https://a.test/mem-header";
  const std::string path = Save(url, "body", "Content-Type: text/plain\r\n\r\n");
  // The memory header names bundle "bn-mem" and has no reason line. The expected text shows it
  // wins over the "_h" file and ignores the resource's reason 5.
  MemoryCache::GetInstance().AddMemoryResourceByUrl(3, url, "body", 4, kHtmlHeader, "bn-mem",
                                                    kVersion);
  ResourceImpl resource(path, url, 4, 100, 5);
  EXPECT_EQ("x-drav-from: webbundle\r\nx-drav-bn: bn-mem\r\nContent-Type: text/html\r\n\r\n",
            Text(resource.GetRawHeader()));
}

TEST_F(ResourceImplTest, MimeTypeIsReportedOnlyWhenCheckedAndListedWhole) {
  CacheConfig& config = CacheConfig::GetInstance();
  struct Case {
    bool check;
    const char* stored;  // Null: no header file.
    const char* mime;
  };
  // Case differences in the name and value still match. A value with parameters, another type, or
  // a different header name gives nothing.
  const Case kCases[] = {
      {false, "Content-Type: text/html\r\n\r\n", ""},
      {true, "Content-Type: text/html\r\n\r\n", "text/html"},
      {true, "Content-Type: Text/HTML\r\n\r\n", "text/html"},
      {true, "content-type: TEXT/html\r\n\r\n", "text/html"},
      {true, "Content-Type: text/html; charset=utf-8\r\n\r\n", ""},
      {true, "Content-Type: image/png\r\n\r\n", ""},
      {true, "X-Content-Type: text/html\r\n\r\n", ""},
      {true, nullptr, ""},
  };
  // The list is set once, before the loop; each case then only switches the check on or off.
  config.SetConfig("cms_drav_mime_type_config", "list=text/html");
  int index = 0;
  for (const Case& c : kCases) {
    config.SetConfig("cms_drav_mime_type_config", c.check ? "enable=1" : "enable=0");
    const std::string url = "https://a.test/mime-" + std::to_string(index++);
    const std::string path = GetFullPathForUrl(url, kBundle, kVersion);
    if (c.stored)
      HostWrite(GetHeaderFilePath(path), c.stored);
    ResourceImpl resource(path, url, 0, 100, 0);
    const StringRefImpl* mime = resource.GetMimeType();
    EXPECT_EQ(c.mime, Text(mime)) << url << " " << (c.stored ? c.stored : "(none)");
    // An empty result must be the shared empty text, while a found type must come back as the same
    // kept pointer.
    if (std::string(c.mime).empty())
      EXPECT_EQ(GetEmptyStringRef().get(), mime) << url;
    else
      EXPECT_EQ(mime, resource.GetMimeType()) << url << ": not kept";
  }
  // The check is switched off so later tests start without it.
  config.SetConfig("cms_drav_mime_type_config", "enable=0");
}

TEST_F(ResourceImplTest, TextFieldsKeepTheirReferenceForTheSameText) {
  // A size of (1<<32)+5 keeps only its low 32 bits, so GetSize gives 5.
  ResourceImpl resource("C:\\p\\body", "https://a.test/u", (uint64_t{1} << 32) + 5, 100, 7);
  EXPECT_EQ("https://a.test/u", Text(resource.GetUrl()));
  EXPECT_EQ("C:\\p\\body", Text(resource.GetPath()));
  EXPECT_EQ(5, resource.GetSize());
  EXPECT_EQ(7, resource.GetReason());

  EXPECT_EQ("", Text(resource.GetBundleName()));
  // With nothing set, the bundle name is an owned empty text but the version is the shared one.
  EXPECT_EQ(GetEmptyStringRef().get(), resource.GetVersion());

  resource.SetBundleName("bundle");
  const StringRefImpl* bundle = resource.GetBundleName();
  resource.SetBundleName("bundle");
  EXPECT_EQ(bundle, resource.GetBundleName());
  resource.SetBundleName("bundle2");
  EXPECT_EQ("bundle2", Text(resource.GetBundleName()));

  resource.SetVersion("1.2.3.4");
  const StringRefImpl* version = resource.GetVersion();
  EXPECT_EQ("1.2.3.4", Text(version));
  resource.SetVersion("1.2.3.4");
  EXPECT_EQ(version, resource.GetVersion());
  // Setting an empty version makes an owned empty text, which is no longer the shared one.
  resource.SetVersion("");
  EXPECT_EQ("", Text(resource.GetVersion()));
  EXPECT_NE(GetEmptyStringRef().get(), resource.GetVersion());

  ResourceImpl full("C:\\p\\body", "https://a.test/u", 0xFFFFFFFFu, 100, 0);
  // 0xFFFFFFFF read back as a signed 32-bit size gives -1.
  EXPECT_EQ(-1, full.GetSize());
}

}  // namespace
}  // namespace drav::cache
