/*
 * Implements WinHTTP's session, connection and request calls over libcurl. Handles are numbers in
 * a process-wide table that map to Internet objects; a child keeps a shared_ptr to its parent and
 * copies its mode, timeouts and callback when made. WinHttpSendRequest builds a libcurl easy
 * handle inside a Transfer and starts it on the shared transfer thread. libcurl's header, body and
 * debug callbacks fill the Transfer under its mutex and wake `changed`, on which blocking calls
 * wait. Asynchronous calls set a pending flag instead, and the thread's hooks raise the status
 * callbacks with no lock held; the calls go send, receive, then query or read, then close.
 */
#include "winsys/winhttp/winhttp.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "winsys/base/text_util.h"
#include "winsys/http_transfers/http_transfer_thread.h"

namespace winsys {
namespace {

using Clock = std::chrono::steady_clock;

// Defaults in milliseconds for handles whose timeouts were never set; resolve starts at 0, which
// means no limit of its own.
constexpr int kDefaultConnectTimeoutMs = 60000;
constexpr int kDefaultSendTimeoutMs = 30000;
constexpr int kDefaultReceiveTimeoutMs = 30000;

// Milliseconds; 0 means no limit, which is also how WinHttpSetTimeouts stores -1.
struct Timeouts {
  int resolve = 0;
  int connect = kDefaultConnectTimeoutMs;
  int send = kDefaultSendTimeoutMs;
  int receive = kDefaultReceiveTimeoutMs;
};

// The callback and the WINHTTP_CALLBACK_STATUS_* bits it asked for; a status whose bit is clear is
// not raised.
struct Callback {
  WINHTTP_STATUS_CALLBACK function = nullptr;
  DWORD flags = 0;
};

// One request on the network. Shared between the request handle and the
// transfer thread; every field below `mutex` is guarded by it.
struct Transfer : internal::HttpTransfer {
  // The fields down to receive_timeout_ms are filled by WinHttpSendRequest before the transfer is
  // started and are only read afterwards. The easy handle and the header list belong to this
  // object and are freed with it.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HINTERNET handle = nullptr;
  bool async = false;
  int receive_timeout_ms = 0;

  std::mutex mutex;
  std::condition_variable changed;
  Callback callback;
  DWORD_PTR context = 0;
  // Set by WinHttpCloseHandle. It ends every wait with ERROR_WINHTTP_OPERATION_CANCELLED and stops
  // CollectReady from collecting anything more.
  bool closed = false;
  // Becomes true once the whole body has gone out, a response header line has arrived, or libcurl
  // ended cleanly after final headers.
  bool sent = false;
  bool headers_done = false;
  // Set when libcurl ended, with or without an error. With no error and no unread bytes, it marks
  // the end of the body.
  bool finished = false;
  // A Win32 error number; 0 while there is none.
  DWORD error = 0;
  size_t body_size = 0;  // bytes to send
  size_t body_out = 0;   // bytes sent so far
  long status_code = 0;
  std::string version;
  std::string status_text;
  std::string raw_headers;  // the final header block, CRLF lines
  // The whole response body stays in memory. read_position counts how much of it the caller has
  // been handed.
  std::string body;
  size_t read_position = 0;
  Clock::time_point last_activity;
  bool receive_started = false;  // WinHttpReceiveResponse was called

  // Asynchronous operations waiting for the network.
  bool pending_send = false;
  bool pending_receive = false;
  bool pending_query = false;
  bool pending_read = false;
  // The caller's buffer for a pending asynchronous read. CollectReady fills it under the lock when
  // data comes and reports it with READ_COMPLETE.
  void* read_buffer = nullptr;
  DWORD read_size = 0;

  Callback closing;  // what hears HANDLE_CLOSING once the handle was closed

  // Runs when the last shared_ptr to the transfer is released.
  ~Transfer() override {
    if (easy)
      curl_easy_cleanup(easy);
    if (header_list)
      curl_slist_free_all(header_list);
  }

  // The transfer thread's hooks.
  CURL* easy_handle() const override { return easy; }
  bool OnStarting() override;
  void OnEnded(CURLcode code) override;
  void OnStopped() override;
  bool TimedOut(Clock::time_point now) override;
  void OnTurn() override;
};

enum class Kind { kSession, kConnect, kRequest };

// One object per handle of any kind; the fields of the other kinds stay empty. `session` and
// `connect` keep a child's parents alive after the parents' own handles are closed.
struct Internet {
  Kind kind;
  bool async = false;
  Timeouts timeouts;
  Callback callback;
  // Session.
  std::string user_agent;
  DWORD access_type = 0;
  std::string proxy;
  std::string bypass;
  // Connection (and the session it came from).
  std::shared_ptr<Internet> session;
  std::string host;
  INTERNET_PORT port = 0;
  // Request.
  std::shared_ptr<Internet> connect;
  std::string verb;
  std::string url;
  DWORD flags = 0;
  std::vector<std::string> accept_types;
  std::string referrer;
  std::shared_ptr<Transfer> transfer;  // set by WinHttpSendRequest
};

// The process's handle table.
std::mutex g_handles_mutex;
std::unordered_map<uintptr_t, std::shared_ptr<Internet>>& Handles() {
  // Allocated once and never freed, so the table is not destroyed during static destruction.
  static auto* handles = new std::unordered_map<uintptr_t, std::shared_ptr<Internet>>;
  return *handles;
}
// Each new handle is 4 more than the last, so the first is 0x1004. A handle is never zero, and the
// numbers of closed handles are not handed out again.
uintptr_t g_next_handle = 0x1000;

HINTERNET AddHandle(std::shared_ptr<Internet> object) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  g_next_handle += 4;
  Handles()[g_next_handle] = std::move(object);
  return reinterpret_cast<HINTERNET>(g_next_handle);
}

// The returned shared_ptr copy keeps the object alive even if another thread closes the handle
// meanwhile.
std::shared_ptr<Internet> FindHandle(HINTERNET handle) {
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  auto it = Handles().find(reinterpret_cast<uintptr_t>(handle));
  return it == Handles().end() ? nullptr : it->second;
}

// The object behind `handle` when it is of `kind`; null with the last error
// set otherwise.
std::shared_ptr<Internet> FindHandleOf(HINTERNET handle, Kind kind) {
  std::shared_ptr<Internet> object = FindHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->kind != kind) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return object;
}

// A null text gives an empty string.
std::string ToUtf8(const char16_t* text) {
  return text ? Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

// A new handle below `parent`: it inherits the parent's mode, timeouts and
// status callback, as handles made from a handle do.
std::shared_ptr<Internet> MakeChildOf(const Internet& parent, Kind kind) {
  // The values are copied, so later changes on the parent do not reach children already made.
  auto child = std::make_shared<Internet>();
  child->kind = kind;
  child->async = parent.async;
  child->timeouts = parent.timeouts;
  child->callback = parent.callback;
  return child;
}

DWORD ErrorFromCurl(CURLcode code) {
  // TLS failures, as IsTlsFailure judges them, are checked before the switch. Any code not listed
  // becomes ERROR_WINHTTP_CONNECTION_ERROR.
  if (winsys::internal::IsTlsFailure(code))
    return ERROR_WINHTTP_SECURE_FAILURE;
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_WINHTTP_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

// One event for a status callback, raised with no lock held.
struct Notification {
  WINHTTP_STATUS_CALLBACK function;
  HINTERNET handle;
  DWORD_PTR context;
  DWORD status;
  WINHTTP_ASYNC_RESULT result;  // for REQUEST_ERROR
  DWORD count;                  // for DATA_AVAILABLE / READ_COMPLETE
  void* buffer;                 // for READ_COMPLETE
};

// Each status gets its own payload. REQUEST_ERROR gets the WINHTTP_ASYNC_RESULT, DATA_AVAILABLE
// gets a DWORD with the byte count, and READ_COMPLETE gets the caller's buffer with the bytes read
// as its length. Every other status gets nothing.
void Raise(Notification& n) {
  switch (n.status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      n.function(n.handle, n.context, n.status, &n.result, sizeof(n.result));
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      n.function(n.handle, n.context, n.status, &n.count, sizeof(n.count));
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      n.function(n.handle, n.context, n.status, n.buffer, n.count);
      break;
    default:
      n.function(n.handle, n.context, n.status, nullptr, 0);
      break;
  }
}

// Whether a blocking or asynchronous receive, query or read could finish
// now. Called with the transfer's lock held.
bool BodyReady(const Transfer& t) {
  return t.error != 0 || t.finished || t.body.size() > t.read_position;
}

// Hands over at most `size` unread bytes and advances read_position. For example, with 10 bytes of
// body, position 4 and size 100, it copies 6 bytes and leaves the position at 10. The caller must
// hold the transfer's lock.
size_t CopyBody(Transfer& t, void* buffer, size_t size) {
  size_t count = std::min(size, t.body.size() - t.read_position);
  if (count)
    std::memcpy(buffer, t.body.data() + t.read_position, count);
  t.read_position += count;
  return count;
}

// Collects the asynchronous operations of `t` that can complete now.
void CollectReady(Transfer& t, std::vector<Notification>& out) {
  std::lock_guard<std::mutex> lock(t.mutex);
  // While the request is closed or has no callback, nothing is collected and the pending flags
  // stay set, so a callback set later still receives those completions.
  if (t.closed || !t.callback.function)
    return;
  auto add = [&](DWORD status, DWORD_PTR api, DWORD count, void* buffer) {
    // A status the callback did not ask for is dropped. Its pending flag was already cleared, so
    // the operation still counts as completed.
    if (!(t.callback.flags & status))
      return;
    Notification n{t.callback.function, t.handle, t.context, status, {api, t.error}, count, buffer};
    out.push_back(n);
  };
  // Completions are collected in the order send, receive, query, read. A send that got out
  // completes normally even if an error came later; REQUEST_ERROR is raised only when nothing was
  // sent.
  if (t.pending_send && (t.sent || t.error)) {
    t.pending_send = false;
    if (t.error && !t.sent) {
      add(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, API_SEND_REQUEST, 0, nullptr);
    } else {
      add(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, 0, 0, nullptr);
    }
  }
  // Headers that arrived win over an error that came after them.
  if (t.pending_receive && (t.headers_done || t.error)) {
    t.pending_receive = false;
    if (t.headers_done) {
      add(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, 0, 0, nullptr);
    } else {
      add(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, API_RECEIVE_RESPONSE, 0, nullptr);
    }
  }
  if (t.pending_query && BodyReady(t)) {
    t.pending_query = false;
    // Buffered bytes are reported before any error. A count of 0 with no error means the body has
    // ended.
    if (t.body.size() > t.read_position || !t.error) {
      add(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, 0,
          static_cast<DWORD>(t.body.size() - t.read_position), nullptr);
    } else {
      add(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, API_QUERY_DATA_AVAILABLE, 0, nullptr);
    }
  }
  if (t.pending_read && BodyReady(t)) {
    t.pending_read = false;
    if (t.body.size() > t.read_position || !t.error) {
      // The copy into the caller's buffer happens here, under the lock, before the callback is
      // raised.
      DWORD count = static_cast<DWORD>(CopyBody(t, t.read_buffer, t.read_size));
      add(WINHTTP_CALLBACK_STATUS_READ_COMPLETE, 0, count, t.read_buffer);
    } else {
      add(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, API_READ_DATA, 0, nullptr);
    }
  }
}

bool Transfer::OnStarting() {
  // Starts the receive-timeout clock, and returns false when the handle was already closed.
  std::lock_guard<std::mutex> lock(mutex);
  last_activity = Clock::now();
  return !closed;
}

void Transfer::OnEnded(CURLcode code) {
  std::vector<Notification> notifications;
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    if (code != CURLE_OK) {
      error = ErrorFromCurl(code);
    } else if (!headers_done) {
      // A clean end without a final status line.
      error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    } else {
      // A clean end after final headers counts as sent, so a send that is still pending completes.
      sent = true;
    }
  }
  // Waiters are woken first. CollectReady takes the lock itself, so the callbacks run with no lock
  // held.
  changed.notify_all();
  CollectReady(*this, notifications);
  for (Notification& n : notifications)
    Raise(n);
}

void Transfer::OnStopped() {
  Callback callback;
  DWORD_PTR callback_context = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Only the callback saved at close hears HANDLE_CLOSING. WinHttpCloseHandle sets `closing`
    // only for asynchronous requests, and the callback is raised with no lock held.
    callback = closing;
    callback_context = context;
  }
  if (callback.function && (callback.flags & WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING)) {
    Notification n{callback.function,
                   handle,
                   callback_context,
                   WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING,
                   {0, 0},
                   0,
                   nullptr};
    Raise(n);
  }
}

// A server that stays silent too long once the request is out.
bool Transfer::TimedOut(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex);
  // This only counts once the request is out. For example, with a 30000 ms timeout and 31 s since
  // the last header, body or outgoing data, it returns true. A timeout of 0 never expires.
  return sent && receive_timeout_ms > 0 &&
         now - last_activity > std::chrono::milliseconds(receive_timeout_ms);
}

void Transfer::OnTurn() {
  // The thread's turn to deliver asynchronous completions that have become possible, such as those
  // requested through Poke.
  std::vector<Notification> notifications;
  CollectReady(*this, notifications);
  for (Notification& n : notifications)
    Raise(n);
}

// libcurl calls this once per response header line, including the status line and the closing
// blank line. Any response line also means the request is out.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->last_activity = Clock::now();
    t->sent = true;
    // "HTTP/1.1 404 Not Found\r\n" gives version "HTTP/1.1", code 404 and text "Not Found".
    // "HTTP/2 200\r\n" has nothing after the code, so its text is empty.
    if (line.substr(0, 5) == "HTTP/") {
      // A new block (an interim 1xx answer is replaced by the final one).
      t->raw_headers.clear();
      std::string_view rest = line;
      size_t blank = rest.find(' ');
      t->version = std::string(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
      t->status_code = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
      size_t text = rest.find(' ');
      t->status_text =
          text == std::string_view::npos ? std::string() : std::string(rest.substr(text + 1));
      while (!t->status_text.empty() &&
             (t->status_text.back() == '\r' || t->status_text.back() == '\n')) {
        t->status_text.pop_back();
      }
    }
    t->raw_headers.append(line);
    // A blank line ends a block, but only a final block (status 200 or above) ends the headers. An
    // interim 100 block is therefore replaced by the block that follows it.
    if ((line == "\r\n" || line == "\n") && t->status_code >= 200)
      t->headers_done = true;
  }
  t->changed.notify_all();
  // Returning the full size tells libcurl that all of the data was taken; any other value makes
  // libcurl abort the transfer.
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->last_activity = Clock::now();
    t->body.append(data, size * count);
  }
  t->changed.notify_all();
  return size * count;
}

// Marks the request sent once its headers and body went out.
int OnDebug(CURL*, curl_infotype type, char*, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Only outgoing headers and outgoing data count; every other kind of debug info is ignored.
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_DATA_OUT)
    return 0;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->last_activity = Clock::now();
    if (type == CURLINFO_DATA_OUT)
      t->body_out += size;
    // With no body, body_size is 0 and the first outgoing header marks the request sent. With 100
    // bytes to send, the request is marked sent once the DATA_OUT sizes add up to 100.
    if (t->body_out >= t->body_size)
      t->sent = true;
  }
  t->changed.notify_all();
  // libcurl expects a debug callback to return 0.
  return 0;
}

// Bytes of a request target that cannot go into a URL as they are.
std::string EscapeTarget(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // "/a b" becomes "/a%20b", and the UTF-8 bytes of "é" become "%C3%A9". '%', '?' and '#' pass
  // through unchanged, so existing escapes, a query and a fragment stay as they are.
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string NoProxyList(const Internet& session) {
  std::string extra;
  // A named proxy's bypass list separates entries with ';', which becomes ',' for libcurl. Every
  // other access type takes the environment's list, and both lists go through NoProxyListWith.
  if (session.access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    extra = session.bypass;
    std::replace(extra.begin(), extra.end(), ';', ',');
  } else {
    extra = internal::EnvironmentNoProxy();
  }
  return internal::NoProxyListWith(extra);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Waits until `ready` holds or the request is closed; then the error to
// report (0 for none).
template <typename Ready>
DWORD WaitFor(Transfer& t, std::unique_lock<std::mutex>& lock, Ready ready) {
  // The predicate form rechecks after spurious wakeups. closed is tested first afterwards, so a
  // request that was closed while also ready still reports cancelled.
  t.changed.wait(lock, [&] { return t.closed || ready(); });
  if (t.closed)
    return ERROR_WINHTTP_OPERATION_CANCELLED;
  return 0;
}

}  // namespace

HINTERNET WinHttpOpen(const char16_t* user_agent,
                      DWORD access_type,
                      const char16_t* proxy,
                      const char16_t* bypass,
                      DWORD flags) {
  // Any access type other than these four is refused, and a named proxy also needs a non-empty
  // proxy name.
  if (access_type != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY &&
      access_type != WINHTTP_ACCESS_TYPE_NO_PROXY &&
      access_type != WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
      access_type != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (!proxy || !*proxy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_shared<Internet>();
  session->kind = Kind::kSession;
  // Only WINHTTP_FLAG_ASYNC is read from flags. proxy and bypass are stored whatever the access
  // type.
  session->async = (flags & WINHTTP_FLAG_ASYNC) != 0;
  session->user_agent = ToUtf8(user_agent);
  session->access_type = access_type;
  session->proxy = ToUtf8(proxy);
  session->bypass = ToUtf8(bypass);
  return AddHandle(std::move(session));
}

HINTERNET WinHttpConnect(HINTERNET session_handle,
                         const char16_t* server_name,
                         INTERNET_PORT port,
                         DWORD reserved) {
  std::shared_ptr<Internet> session = FindHandleOf(session_handle, Kind::kSession);
  if (!session)
    return nullptr;
  std::string host = ToUtf8(server_name);
  // "example.com/x" is refused with ERROR_WINHTTP_INVALID_URL, and an empty name with
  // ERROR_INVALID_PARAMETER. The port is stored as given and is resolved in WinHttpOpenRequest.
  if (host.empty() || host.find_first_of("/?#@ \r\n") != std::string::npos) {
    SetLastError(host.empty() ? ERROR_INVALID_PARAMETER : ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  std::shared_ptr<Internet> connect = MakeChildOf(*session, Kind::kConnect);
  connect->session = session;
  connect->host = std::move(host);
  connect->port = port;
  return AddHandle(std::move(connect));
}

HINTERNET WinHttpOpenRequest(HINTERNET connect_handle,
                             const char16_t* verb,
                             const char16_t* object_name,
                             const char16_t* version,
                             const char16_t* referrer,
                             const char16_t* const* accept_types,
                             DWORD flags) {
  std::shared_ptr<Internet> connect = FindHandleOf(connect_handle, Kind::kConnect);
  if (!connect)
    return nullptr;
  std::shared_ptr<Internet> request = MakeChildOf(*connect, Kind::kRequest);
  request->connect = connect;
  // A null or empty verb means GET. accept_types is a null-terminated list, and a null list means
  // no types.
  request->verb = verb && *verb ? ToUtf8(verb) : "GET";
  request->flags = flags;
  request->referrer = ToUtf8(referrer);
  for (const char16_t* const* type = accept_types; type && *type; ++type) {
    request->accept_types.push_back(ToUtf8(*type));
  }
  const bool secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  INTERNET_PORT port = connect->port;
  // INTERNET_DEFAULT_PORT becomes 443 for a secure request and 80 otherwise, so the URL always
  // names its port.
  if (port == INTERNET_DEFAULT_PORT) {
    port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  }
  std::string target = EscapeTarget(ToUtf8(object_name));
  if (target.empty() || target[0] != '/')
    target.insert(0, "/");
  std::string host = connect->host;
  if (host.find(':') != std::string::npos && host.front() != '[')
    host = "[" + host + "]";
  request->url =
      std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + target;
  return AddHandle(std::move(request));
}

WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle,
                                                 WINHTTP_STATUS_CALLBACK callback,
                                                 DWORD notification_flags,
                                                 DWORD_PTR reserved) {
  std::shared_ptr<Internet> object = FindHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WINHTTP_INVALID_STATUS_CALLBACK;
  }
  // Both the handle object and any transfer already started get the new callback, with the
  // transfer's mutex taken inside g_handles_mutex. Handles made later from this one inherit it,
  // while handles made earlier keep their own.
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  WINHTTP_STATUS_CALLBACK previous = object->callback.function;
  object->callback = Callback{callback, notification_flags};
  if (object->transfer) {
    std::lock_guard<std::mutex> transfer_lock(object->transfer->mutex);
    object->transfer->callback = object->callback;
  }
  return previous;
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) {
  std::shared_ptr<Internet> object = FindHandle(handle);
  if (!object)
    return Fail(ERROR_INVALID_HANDLE);
  for (int value : {resolve, connect, send, receive}) {
    if (value < -1)
      return Fail(ERROR_INVALID_PARAMETER);
  }
  // -1 means no limit and is stored as 0, so (-1, 5000, -1, 10000) gives {0, 5000, 0, 10000}. A
  // request copies its timeouts when it is sent.
  auto finite = [](int value) { return value == -1 ? 0 : value; };
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  object->timeouts = Timeouts{finite(resolve), finite(connect), finite(send), finite(receive)};
  return 1;
}

BOOL WinHttpSendRequest(HINTERNET request_handle,
                        const char16_t* headers,
                        DWORD headers_length,
                        const void* optional,
                        DWORD optional_length,
                        DWORD total_length,
                        DWORD_PTR context) {
  std::shared_ptr<Internet> request = FindHandleOf(request_handle, Kind::kRequest);
  if (!request)
    return 0;
  // The whole body must come in this call: total_length must equal optional_length, and a non-zero
  // length needs data.
  if (total_length != optional_length || (optional_length && !optional)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::shared_ptr<Internet> session = request->connect->session;
  Callback callback;
  Timeouts timeouts;
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    // A request can be sent only once. The check is repeated below because the lock is not held
    // while libcurl is set up.
    if (request->transfer)
      return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    callback = request->callback;
    timeouts = request->timeouts;
  }

  auto t = std::make_shared<Transfer>();
  t->handle = request_handle;
  t->async = request->async;
  t->callback = callback;
  t->context = context;
  t->receive_timeout_ms = timeouts.receive;
  // body_size lets OnDebug tell when all of the body has gone out.
  t->body_size = optional_length;
  t->easy = curl_easy_init();
  if (!t->easy)
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  CURL* easy = t->easy;
  curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
  internal::SetCommonOptions(easy, t.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, t.get());
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);  // feeds OnDebug; nothing is printed
  if (!session->user_agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session->user_agent.c_str());
  }
  if (!request->referrer.empty()) {
    curl_easy_setopt(easy, CURLOPT_REFERER, request->referrer.c_str());
  }
  if (session->access_type == WINHTTP_ACCESS_TYPE_NO_PROXY) {
    // An empty CURLOPT_PROXY turns off libcurl's proxy use. The default and automatic types leave
    // libcurl to its own proxy settings, with the no-proxy list applied.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else {
    if (session->access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      curl_easy_setopt(easy, CURLOPT_PROXY, session->proxy.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_NOPROXY, NoProxyList(*session).c_str());
  }
  // Resolving is part of libcurl's connect phase; an unlimited connect
  // leaves the whole phase unlimited.
  long connect_ms = timeouts.connect > 0 ? timeouts.connect + timeouts.resolve : 0;
  // Connect 60000 with resolve 2000 gives 62000; a connect of 0 gives 0, meaning no limit.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);

  if (request->verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request->verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  }
  if (optional_length) {
    // The size is set before COPYPOSTFIELDS so that libcurl copies that many bytes, and the copy
    // lets the caller free `optional` once the call returns. Post data makes libcurl send POST, so
    // any other verb is set again.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(optional_length));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, optional);
    if (request->verb != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  }

  // Only the headers the caller asked for: none of libcurl's own defaults.
  std::vector<std::string> lines = {"Accept:", "Expect:"};
  // A header with nothing after its colon makes libcurl send no such header. The two lines above
  // suppress its Accept and its Expect: 100-continue, and a caller's accept types replace the
  // first one.
  bool has_content_type = false;
  if (!request->accept_types.empty()) {
    std::string accept = "Accept: ";
    for (size_t i = 0; i < request->accept_types.size(); ++i) {
      accept += (i ? ", " : "") + request->accept_types[i];
    }
    lines[0] = accept;
  }
  if (request->flags & WINHTTP_FLAG_REFRESH) {
    lines.push_back("Pragma: no-cache");
    lines.push_back("Cache-Control: no-cache");
  }
  if (headers) {
    // A length of -1 means headers is null-terminated. Lines are split at LF with a trailing CR
    // dropped, and blank lines are skipped. A line without a colon fails the send before anything
    // starts.
    std::u16string_view text = headers_length == static_cast<DWORD>(-1)
                                   ? std::u16string_view(headers)
                                   : std::u16string_view(headers, headers_length);
    std::string all = Utf16ToUtf8(text);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos)
        end = all.size();
      std::string line = all.substr(start, end - start);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (!line.empty()) {
        if (line.find(':') == std::string::npos)
          return Fail(ERROR_WINHTTP_INVALID_HEADER);
        if (strncasecmp(line.c_str(), "Content-Type:", 13) == 0)
          has_content_type = true;
        lines.push_back(line);
      }
      start = end + 1;
    }
  }
  // An empty Content-Type stops libcurl from adding its own for a body the caller gave no type.
  if (optional_length && !has_content_type)
    lines.push_back("Content-Type:");
  for (const std::string& line : lines)
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);

  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    if (request->transfer)
      return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    request->transfer = t;
  }
  // pending_send is set before Start, so the send's completion is already awaited when the thread
  // can first finish it.
  if (t->async) {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->pending_send = true;
  }
  internal::HttpTransferThread::Get().Start(t);
  if (t->async)
    return 1;

  std::unique_lock<std::mutex> lock(t->mutex);
  // A blocking send waits until the request is out or has failed. A request that got out succeeds
  // even if an error followed.
  DWORD error = WaitFor(*t, lock, [&] { return t->sent || t->error; });
  if (!error && !t->sent)
    error = t->error;
  return error ? Fail(error) : 1;
}

namespace {

// The request's transfer once it was sent, or null with the last error set.
std::shared_ptr<Transfer> SentTransfer(HINTERNET handle) {
  std::shared_ptr<Internet> request = FindHandleOf(handle, Kind::kRequest);
  if (!request)
    return nullptr;
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  if (!request->transfer)
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  return request->transfer;
}

}  // namespace

BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved) {
  std::shared_ptr<Transfer> t = SentTransfer(request);
  if (!t)
    return 0;
  std::unique_lock<std::mutex> lock(t->mutex);
  // A response can be received only once per request.
  if (t->receive_started)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  t->receive_started = true;
  if (t->async) {
    // The asynchronous path flags the wait and pokes the thread. CollectReady then raises
    // HEADERS_AVAILABLE or REQUEST_ERROR, even when the headers had already arrived.
    t->pending_receive = true;
    lock.unlock();
    internal::HttpTransferThread::Get().Poke(t);
    return 1;
  }
  DWORD error = WaitFor(*t, lock, [&] { return t->headers_done || t->error; });
  if (!error && !t->headers_done)
    error = t->error;
  return error ? Fail(error) : 1;
}

namespace {

// Name of the header an information level reads, or null when it reads
// something else.
const char* HeaderNameOf(DWORD level) {
  switch (level) {
    case WINHTTP_QUERY_CONTENT_TYPE:
      return "Content-Type";
    case WINHTTP_QUERY_CONTENT_LENGTH:
      return "Content-Length";
    case WINHTTP_QUERY_LOCATION:
      return "Location";
    default:
      return nullptr;
  }
}

// The `index`-th value of header `name` in a raw CRLF header block.
bool FindHeader(const std::string& raw, std::string_view name, DWORD index, std::string* value) {
  // Each line is found from the '\n' before it, so starting at the first newline skips the status
  // line. The loop stops when a newline is the last byte or no newline follows.
  size_t start = raw.find('\n');  // skip the status line
  while (start != std::string::npos && start + 1 < raw.size()) {
    ++start;
    size_t end = raw.find('\n', start);
    std::string_view line(raw.data() + start,
                          (end == std::string::npos ? raw.size() : end) - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    size_t colon = line.find(':');
    // The name must be all of the text before the colon, compared without case, so "Content-Type"
    // does not match "Content-Type-X:". index counts matching lines, so 1 picks the second. Spaces
    // and tabs around the value are trimmed: "Location:  /a \r\n" gives "/a".
    if (colon != std::string_view::npos && colon == name.size() &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      if (index == 0) {
        std::string_view rest = line.substr(colon + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
          rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
          rest.remove_suffix(1);
        *value = std::string(rest);
        return true;
      }
      --index;
    }
    start = end;
  }
  return false;
}

}  // namespace

BOOL WinHttpQueryHeaders(HINTERNET request,
                         DWORD info_level,
                         const char16_t* name,
                         void* buffer,
                         DWORD* buffer_length,
                         DWORD* index) {
  if (!buffer_length)
    return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Transfer> t = SentTransfer(request);
  if (!t)
    return 0;
  const bool number = (info_level & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  // The low 16 bits choose the level; modifier flags such as WINHTTP_QUERY_FLAG_NUMBER sit above
  // them.
  const DWORD level = info_level & 0xFFFF;
  std::string value;
  bool repeatable = false;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    if (!t->headers_done)
      return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    switch (level) {
      case WINHTTP_QUERY_STATUS_CODE:
        value = std::to_string(t->status_code);
        break;
      case WINHTTP_QUERY_STATUS_TEXT:
        value = t->status_text;
        break;
      case WINHTTP_QUERY_VERSION:
        value = t->version;
        break;
      case WINHTTP_QUERY_RAW_HEADERS_CRLF:
        value = t->raw_headers;
        break;
      default: {
        std::string header = level == WINHTTP_QUERY_CUSTOM ? ToUtf8(name) : "";
        if (const char* known = HeaderNameOf(level))
          header = known;
        if (header.empty())
          return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
        // Only header lookups advance *index on success, so a caller can step through repeated
        // headers until ERROR_WINHTTP_HEADER_NOT_FOUND.
        repeatable = true;
        if (!FindHeader(t->raw_headers, header, index ? *index : 0, &value)) {
          return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
        }
      }
    }
  }
  if (number) {
    char* end = nullptr;
    errno = 0;
    // The value must be a decimal number that fits 32 bits. An empty value, trailing text,
    // overflow, or a leading '-' that strtoul would wrap all fail with
    // ERROR_WINHTTP_INVALID_HEADER.
    unsigned long parsed = value.empty() ? 0 : std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno || parsed > 0xFFFFFFFFul || value[0] == '-') {
      return Fail(ERROR_WINHTTP_INVALID_HEADER);
    }
    // A missing or short buffer gets the size it needs, along with ERROR_INSUFFICIENT_BUFFER.
    if (!buffer || *buffer_length < sizeof(DWORD)) {
      *buffer_length = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD result = static_cast<DWORD>(parsed);
    std::memcpy(buffer, &result, sizeof(result));
    *buffer_length = sizeof(DWORD);
  } else {
    std::u16string wide = Utf8ToUtf16(value);
    // needed counts the terminating null, but the returned length does not: "text/html" needs 20
    // bytes and reports 18.
    const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
    if (!buffer || *buffer_length < needed) {
      *buffer_length = needed;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, wide.c_str(), needed);
    *buffer_length = needed - sizeof(char16_t);
  }
  if (index && repeatable)
    ++*index;
  return 1;
}

BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* bytes_available) {
  std::shared_ptr<Transfer> t = SentTransfer(request);
  if (!t)
    return 0;
  std::unique_lock<std::mutex> lock(t->mutex);
  if (!t->headers_done)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // In asynchronous mode bytes_available is not written; the count arrives with DATA_AVAILABLE.
  if (t->async) {
    t->pending_query = true;
    lock.unlock();
    internal::HttpTransferThread::Get().Poke(t);
    return 1;
  }
  DWORD error = WaitFor(*t, lock, [&] { return BodyReady(*t); });
  // The unread count is 0 at the end of the body. An error is reported only when nothing is left
  // to read, and the count is capped at the DWORD maximum.
  const size_t available = t->body.size() - t->read_position;
  if (!error && !available)
    error = t->error;
  if (error)
    return Fail(error);
  if (bytes_available)
    *bytes_available = static_cast<DWORD>(std::min<size_t>(available, 0xFFFFFFFF));
  return 1;
}

BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read) {
  // A null buffer is allowed only for a zero-byte read.
  if (!buffer && to_read)
    return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Transfer> t = SentTransfer(request);
  if (!t)
    return 0;
  std::unique_lock<std::mutex> lock(t->mutex);
  if (!t->headers_done)
    return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (read)
    *read = 0;
  if (t->async) {
    // Only one asynchronous read may be pending at a time. The buffer must stay valid until
    // READ_COMPLETE, which carries the count.
    if (t->pending_read)
      return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    t->pending_read = true;
    t->read_buffer = buffer;
    t->read_size = to_read;
    lock.unlock();
    internal::HttpTransferThread::Get().Poke(t);
    return 1;
  }
  if (!read)
    return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = WaitFor(*t, lock, [&] { return BodyReady(*t); });
  // Buffered bytes are handed over before any error is reported. Success with 0 bytes read means
  // the body has ended.
  if (!error && t->body.size() == t->read_position)
    error = t->error;
  if (error)
    return Fail(error);
  *read = static_cast<DWORD>(CopyBody(*t, buffer, to_read));
  return 1;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::shared_ptr<Internet> object;
  {
    // The handle leaves the table first, so later calls on it fail with ERROR_INVALID_HANDLE. The
    // local shared_ptr keeps the object alive while the transfer is stopped.
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto it = Handles().find(reinterpret_cast<uintptr_t>(handle));
    if (it == Handles().end())
      return Fail(ERROR_INVALID_HANDLE);
    object = std::move(it->second);
    Handles().erase(it);
  }
  if (std::shared_ptr<Transfer> t = object->transfer) {
    {
      std::lock_guard<std::mutex> lock(t->mutex);
      // closed wakes every blocking wait with cancellation. An asynchronous request keeps its
      // callback in `closing` for the HANDLE_CLOSING that OnStopped raises. Session and connection
      // handles, and requests never sent, raise no HANDLE_CLOSING here.
      t->closed = true;
      if (t->async)
        t->closing = t->callback;
    }
    t->changed.notify_all();
    internal::HttpTransferThread::Get().Stop(t);
  }
  return 1;
}

}  // namespace winsys
