// Making the C library's multibyte conversions UTF-8 for the calling thread
// for a while, whatever the process's locale is: what the platform's C run
// time gives a thread with a per-thread locale whose character type is
// UTF-8. Libraries that turn wide text into the locale's bytes and back
// (an archive reader's names, for one) then pass every character through,
// not only ASCII.
//
// Other threads are left alone. Meanwhile the calling thread's other locale
// categories (numbers, collation, messages) are those of the plain "C"
// locale.

#ifndef WINSYS_BASE_THREAD_LOCALE_H_
#define WINSYS_BASE_THREAD_LOCALE_H_

namespace winsys {

class ScopedUtf8ThreadLocale {
 public:
  // Switches the calling thread. When no UTF-8 locale can be had, nothing
  // changes: active() is false and the last error says why.
  ScopedUtf8ThreadLocale();
  // Gives the thread back the locale it had. Must run on the same thread.
  ~ScopedUtf8ThreadLocale();
  ScopedUtf8ThreadLocale(const ScopedUtf8ThreadLocale&) = delete;
  ScopedUtf8ThreadLocale& operator=(const ScopedUtf8ThreadLocale&) = delete;

  bool active() const { return previous_ != nullptr; }

 private:
  void* previous_ = nullptr;  // The thread's locale before, while active.
};

}  // namespace winsys

#endif  // WINSYS_BASE_THREAD_LOCALE_H_
