#include "base/random/uuid.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx", V in 8, 9, a, b, all lower case.
bool IsVersion4Text(const std::string& text) {
  if (text.size() != 36)
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsLowerHex(text[i]))
      return false;
  }
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

TEST(Uuid, GenerateRandomV4HasVersionAndVariantAndIsUnique) {
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = Uuid::GenerateRandomV4();
    ASSERT_TRUE(IsVersion4Text(text)) << text;
    seen.insert(text);
    variants.insert(text[19]);
  }
  EXPECT_EQ(1000u, seen.size());
  // The two bits below the variant are random: all four digits turn up.
  EXPECT_EQ(4u, variants.size());
}

}  // namespace
}  // namespace base
