/*
 * Switches the calling thread to a shared C.UTF-8 character-type locale with uselocale, restores
 * the previous locale on destruction, and turns failures into the last error.
 */
#include "winsys/base/thread_locale.h"

#include <errno.h>
#include <locale.h>

#include "winsys/base/last_error.h"

namespace winsys {
namespace {

// Made once and kept: threads may hold it until the process ends.
locale_t Utf8CharacterType(int* error) {
  static int made_error = 0;
  // Built once, even when threads race, and never freed; a failure's errno is kept for every later
  // caller.
  static const locale_t locale = [] {
    const locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!made)
      made_error = errno;
    return made;
  }();
  *error = made_error;
  return locale;
}

}  // namespace

ScopedUtf8ThreadLocale::ScopedUtf8ThreadLocale() {
  int error = 0;
  const locale_t utf8 = Utf8CharacterType(&error);
  if (!utf8) {
    SetLastError(ErrorFromErrno(error));
    return;
  }
  previous_ = uselocale(utf8);
  // uselocale answers 0 on failure, which leaves previous_ null, so active() is false.
  if (previous_ == static_cast<locale_t>(0))
    SetLastError(ErrorFromErrno(errno));
}

ScopedUtf8ThreadLocale::~ScopedUtf8ThreadLocale() {
  if (previous_)
    uselocale(static_cast<locale_t>(previous_));
}

}  // namespace winsys
