// The string adapter through which text crosses into and out of the network
// library: its read-write text interface oxlen::StringRef, and OxlenString,
// a view that implements it over bytes it neither owns nor copies (strings
// reach the network library without an allocation). Whatever a view points
// at must outlive it. Nothing in the library itself makes one; the members
// exist for the network library to link against. A view takes no lock: one
// thread at a time.

#ifndef DRAV_NETWORK_OXLEN_STRING_H_
#define DRAV_NETWORK_OXLEN_STRING_H_

#include <cstdint>
#include <string>

namespace oxlen {

// The network library's text interface.
class StringRef {
 public:
  virtual ~StringRef() = default;
  // The text; may be null when the length is 0.
  virtual const char* c_str() const = 0;
  virtual int length() const = 0;
  virtual void assign(const char* text, int length) = 0;
};

}  // namespace oxlen

namespace drav::net {

class OxlenString : public oxlen::StringRef {
 public:
  // An empty view: null text, length 0.
  OxlenString();
  // A view of `text`'s current bytes. A string longer than a 32-bit length
  // can say stops the process rather than give a view of other bytes.
  explicit OxlenString(const std::string& text);
  ~OxlenString() override;

  // A new string of exactly `ref`'s bytes; a length of 0 gives "" whatever
  // the pointer. A null reference, a negative length, or a null text with a
  // length above 0 stops the process.
  static std::string ToStdString(const oxlen::StringRef& ref);
  static std::string ToStdString(const oxlen::StringRef* ref);

 private:
  const char* c_str() const override;
  int length() const override;
  // Points the view at `text`; copies nothing.
  void assign(const char* text, int length) override;

  const char* text_ = nullptr;
  int32_t length_ = 0;
};

}  // namespace drav::net

#endif  // DRAV_NETWORK_OXLEN_STRING_H_
