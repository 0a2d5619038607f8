#include "winsys/base/thread_locale.h"

#include <locale.h>
#include <wchar.h>

#include <cstring>
#include <string>
#include <thread>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// U+00E9 and U+4E2D: two and three bytes in UTF-8, not in ASCII.
constexpr wchar_t kWide[] = L"a\u00E9\u4E2D";
constexpr char kUtf8[] = "a\xC3\xA9\xE4\xB8\xAD";

// What the thread's conversion makes of kWide, or "<failed>".
std::string Narrowed() {
  char out[32] = {};
  const wchar_t* in = kWide;
  mbstate_t state = {};
  const size_t length = wcsrtombs(out, &in, sizeof(out) - 1, &state);
  return length == static_cast<size_t>(-1) ? "<failed>" : std::string(out, length);
}

// What the thread's conversion makes of kUtf8, or L"<failed>".
std::wstring Widened() {
  wchar_t out[16] = {};
  const char* in = kUtf8;
  mbstate_t state = {};
  const size_t length = mbsrtowcs(out, &in, 15, &state);
  return length == static_cast<size_t>(-1) ? L"<failed>" : std::wstring(out, length);
}

// Puts the calling thread under the plain "C" locale, whatever the
// process's is.
class ScopedPlainLocale {
 public:
  ScopedPlainLocale()
      : plain_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))),
        previous_(uselocale(plain_)) {}
  ~ScopedPlainLocale() {
    uselocale(previous_);
    freelocale(plain_);
  }

 private:
  const locale_t plain_;
  const locale_t previous_;
};

TEST(ScopedUtf8ThreadLocaleTest, ConvertsEveryCharacterOnThisThreadOnly) {
  ScopedPlainLocale plain;
  ASSERT_EQ("<failed>", Narrowed());
  {
    ScopedUtf8ThreadLocale utf8;
    ASSERT_TRUE(utf8.active());
    EXPECT_EQ(kUtf8, Narrowed());
    EXPECT_EQ(kWide, Widened());
    // Another thread keeps its own locale.
    std::string elsewhere;
    std::thread other([&] {
      ScopedPlainLocale its_own;
      elsewhere = Narrowed();
    });
    other.join();
    EXPECT_EQ("<failed>", elsewhere);
    {
      ScopedUtf8ThreadLocale nested;
      EXPECT_EQ(kUtf8, Narrowed());
    }
    EXPECT_EQ(kUtf8, Narrowed());
  }
  // The thread's locale is back.
  EXPECT_EQ("<failed>", Narrowed());
  EXPECT_EQ(L"<failed>", Widened());
}

}  // namespace
}  // namespace winsys
