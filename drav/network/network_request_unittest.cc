/*
 * Checks the request record: Create copies the body or keeps none, headers are matched exactly and
 * walked in byte-wise name order, SetHeaders replaces the whole set, and a null URL or method
 * stops the process.
 */
#include "drav/network/network_request.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace drav::net {
namespace {

// Runs the cursor from FirstHeaderName until NextHeaderName gives null, collecting each name once.
std::vector<std::string> HeaderNames(NetworkRequest& request) {
  std::vector<std::string> names;
  for (const char* name = request.FirstHeaderName(); name; name = request.NextHeaderName())
    names.push_back(name);
  return names;
}

TEST(NetworkRequest, CreateCopiesTheBodyOrHasNone) {
  std::string body("po\0st", 5);
  std::unique_ptr<NetworkRequest> request =
      NetworkRequest::Create("http://h/p?q", "POST", body.data(), body.size());
  // Overwriting the source after Create shows the record kept its own copy of the five bytes, the
  // embedded zero included.
  body.assign("xxxxx");  // The record holds its own copy.
  EXPECT_STREQ("http://h/p?q", request->url());
  EXPECT_STREQ("POST", request->method());
  ASSERT_EQ(5u, request->body_size());
  EXPECT_EQ(std::string("po\0st", 5), std::string(request->body(), 5));
  EXPECT_EQ(30000, request->timeout());
  EXPECT_EQ(nullptr, request->FirstHeaderName());

  // A null body with size 77 gives no body and size 0: the size is taken only along with a body.
  std::unique_ptr<NetworkRequest> no_body = NetworkRequest::Create("u", "GET", nullptr, 77);
  EXPECT_EQ(nullptr, no_body->body());
  EXPECT_EQ(0u, no_body->body_size());
  no_body->set_timeout(500);
  EXPECT_EQ(500, no_body->timeout());
}

TEST(NetworkRequest, HeadersCompareByteWiseAndIterateInOrder) {
  std::unique_ptr<NetworkRequest> request = NetworkRequest::Create("u", "GET", nullptr, 0);
  EXPECT_EQ(nullptr, request->NextHeaderName());  // No cursor yet.
  request->SetHeader("b", "2");
  request->SetHeader("a", "1");
  request->SetHeader("a", "one");  // Replaces.
  request->SetHeader(nullptr, "x");
  request->SetHeader("c", nullptr);
  // "a" was set after "b" yet comes first because the map orders by name; the null name and null
  // value were ignored, so "c" is absent.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), HeaderNames(*request));
  EXPECT_EQ(nullptr, request->NextHeaderName());  // Stays at the end.

  struct Case {
    const char* name;
    const char* value;  // Null: absent.
  };
  // Lookup is case-sensitive, so "A" does not find "a"; a null name finds nothing.
  const Case kCases[] = {
      {"a", "one"}, {"b", "2"}, {"A", nullptr}, {"c", nullptr}, {nullptr, nullptr}};
  for (const Case& c : kCases) {
    const char* value = request->GetHeader(c.name);
    if (c.value) {
      EXPECT_STREQ(c.value, value) << c.name;
    } else {
      EXPECT_EQ(nullptr, value) << (c.name ? c.name : "(null)");
    }
  }
}

TEST(NetworkRequest, SetHeadersReplacesEveryHeader) {
  std::unique_ptr<NetworkRequest> request = NetworkRequest::Create("u", "GET", nullptr, 0);
  request->SetHeader("old", "1");
  ASSERT_NE(nullptr, request->FirstHeaderName());
  request->SetHeaders("Range: Bytes=10-\r\nx-drav-by: prefetch\r\n\r\n");
  // Names keep the case they had in the raw text, and "old" is gone although the cursor had been
  // put on it.
  EXPECT_EQ((std::vector<std::string>{"Range", "x-drav-by"}), HeaderNames(*request));
  EXPECT_STREQ("Bytes=10-", request->GetHeader("Range"));
  EXPECT_EQ(nullptr, request->GetHeader("old"));
  request->SetHeaders("");
  EXPECT_EQ(nullptr, request->FirstHeaderName());
}

TEST(NetworkRequestDeathTest, NullUrlOrMethodStopsTheProcess) {
  EXPECT_DEATH(NetworkRequest::Create(nullptr, "GET", nullptr, 0), "");
  EXPECT_DEATH(NetworkRequest::Create("u", nullptr, nullptr, 0), "");
}

}  // namespace
}  // namespace drav::net
