#include "drav/network/io_buffer.h"

#include <string>

#include "gtest/gtest.h"

namespace drav::net {
namespace {

TEST(IOBuffer, CreateCopiesTheDataOrZeroes) {
  std::shared_ptr<IOBuffer> zeroes = IOBuffer::Create(nullptr, 8192);
  ASSERT_TRUE(zeroes);
  ASSERT_EQ(8192u, zeroes->size());
  EXPECT_EQ(std::string(8192, '\0'), std::string(zeroes->data(), zeroes->size()));

  const std::string text("x\0yz", 4);
  std::shared_ptr<IOBuffer> copy = IOBuffer::Create(text.data(), text.size());
  ASSERT_EQ(4u, copy->size());
  EXPECT_NE(text.data(), copy->data());
  EXPECT_EQ(text, std::string(copy->data(), copy->size()));
}

// Under AddressSanitizer a count that deletes too early reads freed memory,
// and one that never deletes leaks.
TEST(IOBuffer, LastReferenceDeletes) {
  std::shared_ptr<IOBuffer> buffer = IOBuffer::Create("abc", 3);
  IOBuffer* raw = buffer.get();
  raw->AddRef();
  raw->AddRef();
  buffer.reset();  // The shared pointer's own reference.
  raw->Release();
  EXPECT_EQ('a', raw->data()[0]);
  raw->data()[0] = 'z';
  EXPECT_EQ("zbc", std::string(raw->data(), raw->size()));
  raw->Release();
}

}  // namespace
}  // namespace drav::net
