// NetworkRequest, the request record the library builds and lends to
// NetworkService::StartRequest: URL, method, headers, an owned copy of the
// body, and the timeout in milliseconds. The service reads it through the
// virtual getters during StartRequest and copies what it needs; the library
// deletes it as soon as StartRequest returns. Not for use by two threads at
// once (the header cursor is state).

#ifndef DRAV_NETWORK_NETWORK_REQUEST_H_
#define DRAV_NETWORK_NETWORK_REQUEST_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace drav::net {

class NetworkRequest {
 public:
  // The timeout a new request carries, in milliseconds.
  static constexpr int kDefaultTimeoutMs = 30000;

  // A new request for `url` with `method` (neither may be null: a null one
  // stops the process). With a body pointer, `body_size` bytes are copied
  // into the record; without one the record has no body and size 0,
  // whatever size was passed. No headers, the default timeout.
  static std::unique_ptr<NetworkRequest> Create(const char* url,
                                                const char* method,
                                                const char* body,
                                                uint64_t body_size);

  NetworkRequest(const NetworkRequest&) = delete;
  NetworkRequest& operator=(const NetworkRequest&) = delete;

  // What the service reads, in this order of the record's operations.
  virtual const char* url() const;
  virtual const char* method() const;
  // The value of the header named exactly `name` (byte-wise, case
  // counts), or null when `name` is null or no such header is set.
  virtual const char* GetHeader(const char* name) const;
  // Null when there are no headers; otherwise puts the cursor on the first
  // name in byte-wise order and returns it.
  virtual const char* FirstHeaderName();
  // Moves the cursor one name on and returns that name; null once past the
  // last name, and null when FirstHeaderName was not called first.
  virtual const char* NextHeaderName();
  // The body bytes, or null when there is no body.
  virtual const char* body() const;
  virtual uint64_t body_size() const;
  virtual int timeout() const;
  virtual ~NetworkRequest();

  // Sets or replaces the header `name`; nothing happens when either text is
  // null.
  void SetHeader(const char* name, const char* value);
  // Replaces every header with those of the raw header text `raw`
  // ("name: value" lines, parsed as cached headers are).
  void SetHeaders(const std::string& raw);
  void set_timeout(int timeout_ms) { timeout_ = timeout_ms; }

 private:
  NetworkRequest(const char* url, const char* method);

  std::string url_;
  std::string method_;
  std::map<std::string, std::string> headers_;
  // The iteration of FirstHeaderName/NextHeaderName; unset until the first.
  std::map<std::string, std::string>::const_iterator cursor_;
  bool cursor_set_ = false;
  std::unique_ptr<char[]> body_;
  uint64_t body_size_ = 0;
  int timeout_ = kDefaultTimeoutMs;
};

}  // namespace drav::net

#endif  // DRAV_NETWORK_NETWORK_REQUEST_H_
