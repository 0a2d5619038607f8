/*
 * Implements the request record: Create checks and copies the caller's strings and body, the
 * setters fill a header map ordered byte-wise by name, and the service walks that map with the
 * FirstHeaderName/NextHeaderName cursor.
 */
#include "drav/network/network_request.h"

#include <cstring>
#include <utility>

#include "drav/cache/raw_header.h"

namespace drav::net {

std::unique_ptr<NetworkRequest> NetworkRequest::Create(const char* url,
                                                       const char* method,
                                                       const char* body,
                                                       uint64_t body_size) {
  if (!url || !method)
    __builtin_trap();  // A caller error; the library never passes one.
  std::unique_ptr<NetworkRequest> request(new NetworkRequest(url, method));
  // A non-null body with body_size 0 still gets a zero-length array, so body() is non-null while
  // body_size() is 0.
  if (body) {
    request->body_.reset(new char[body_size]);
    if (body_size)
      std::memcpy(request->body_.get(), body, body_size);
    request->body_size_ = body_size;
  }
  return request;
}

NetworkRequest::NetworkRequest(const char* url, const char* method) : url_(url), method_(method) {}

NetworkRequest::~NetworkRequest() = default;

const char* NetworkRequest::url() const {
  return url_.c_str();
}

const char* NetworkRequest::method() const {
  return method_.c_str();
}

const char* NetworkRequest::GetHeader(const char* name) const {
  if (!name)
    return nullptr;
  auto it = headers_.find(name);
  return it == headers_.end() ? nullptr : it->second.c_str();
}

const char* NetworkRequest::FirstHeaderName() {
  if (headers_.empty())
    return nullptr;
  cursor_ = headers_.begin();
  cursor_set_ = true;
  return cursor_->first.c_str();
}

const char* NetworkRequest::NextHeaderName() {
  // Without this guard a cursor never set, or already at the end, would be advanced; once at the
  // end, every later call keeps returning null.
  if (!cursor_set_ || cursor_ == headers_.end())
    return nullptr;
  ++cursor_;
  return cursor_ == headers_.end() ? nullptr : cursor_->first.c_str();
}

const char* NetworkRequest::body() const {
  return body_.get();
}

uint64_t NetworkRequest::body_size() const {
  return body_size_;
}

int NetworkRequest::timeout() const {
  return timeout_;
}

void NetworkRequest::SetHeader(const char* name, const char* value) {
  if (!name || !value)
    return;
  headers_[name] = value;
  // Map iterators survive an insert; the cursor needs no reset.
}

void NetworkRequest::SetHeaders(const std::string& raw) {
  // Assigning the map frees its old nodes, so a cursor left set would point at freed memory;
  // clearing the flag makes NextHeaderName return null until FirstHeaderName runs again.
  headers_ = cache::ParseRawHeader(raw);
  cursor_set_ = false;
}

}  // namespace drav::net
