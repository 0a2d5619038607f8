/*
 * Serves fixed bodies by raw path over hand-written HTTP/1.1 on a loopback socket, and each path's
 * Behaviour can hold, redirect, fail, honour Range, drop or slow its answer. Start binds a
 * kernel-chosen port and runs AcceptLoop, which starts one HandleConnection thread per accepted
 * socket. Each handler reads the head, drains any body, records the request and calls Answer,
 * which writes through WriteAll. One mutex_ guards entries, records, counters, release flags and
 * stopping_, and changed_ wakes every kind of waiter.
 */
#include "testing/loopback_package_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testing {

namespace {

// Requests larger than this in their head are refused; ours are small.
constexpr size_t kMaxRequestHead = 64 * 1024;

// Supplies only the status line's reason phrase; any code not listed gets the generic word
// "Status".
const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Drops leading spaces and tabs, and trailing ones along with the '\r' that getline leaves on each
// CRLF line. Text that is all blank gives "".
std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Reads "bytes=N-" or "bytes=N-M" (the unit in any case). False for anything
// else, which is then served as if no Range had come.
bool ParseRange(const std::string& value, size_t* first, std::optional<size_t>* last) {
  // "bytes=100-199" gives first 100 and last 199, and "bytes=5-" gives first 5 and no last.
  // "bytes=-5" fails the digit check and "bytes=9-3" fails the order check. The size test rejects
  // "bytes=" with nothing after it.
  const std::string text = Trim(value);
  if (text.size() < 7 || strncasecmp(text.c_str(), "bytes=", 6) != 0)
    return false;
  const char* p = text.c_str() + 6;
  if (*p < '0' || *p > '9')
    return false;
  char* end = nullptr;
  unsigned long long start = std::strtoull(p, &end, 10);
  if (*end != '-')
    return false;
  ++end;
  *first = static_cast<size_t>(start);
  last->reset();
  if (*end == '\0')
    return true;
  char* tail = nullptr;
  unsigned long long stop = std::strtoull(end, &tail, 10);
  if (*tail != '\0' || stop < start)
    return false;
  *last = static_cast<size_t>(stop);
  return true;
}

}  // namespace

std::string LoopbackPackageServer::Request::HeaderValue(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  }
  return std::string();
}

// Unlike HeaderValue, this tells a header with an empty value apart from a missing one.
bool LoopbackPackageServer::Request::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (header.first.size() == name.size() && strncasecmp(header.first.data(), name.data(), name.size()) == 0)
      return true;
  }
  return false;
}

LoopbackPackageServer::LoopbackPackageServer() = default;

LoopbackPackageServer::~LoopbackPackageServer() {
  Stop();
}

bool LoopbackPackageServer::Start() {
  if (listen_fd_ >= 0 || accept_thread_.joinable())
    return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname reads the chosen port back into
  // address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return false;
  }
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void LoopbackPackageServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    // Set only once, so a second Stop returns above. Shutting open connections down wakes handlers
    // blocked in recv or send, and the notify wakes answers waiting on a hold or a chunk delay.
    stopping_ = true;
    for (int fd : open_fds_)
      shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // Joined before the listening socket is closed, because the accept thread keeps polling that
  // descriptor until it sees stopping_.
  if (accept_thread_.joinable())
    accept_thread_.join();
  if (listen_fd_ >= 0)
    close(listen_fd_);
  listen_fd_ = -1;
  // The accept thread is gone: no thread is added any more.
  for (std::thread& thread : connection_threads_)
    thread.join();
  connection_threads_.clear();
}

std::string LoopbackPackageServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackPackageServer::UrlOf(const std::string& path) const {
  return BaseUrl() + path;
}

void LoopbackPackageServer::Serve(const std::string& path, std::string body, Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[path];
  entry.body = std::move(body);
  entry.behaviour = std::move(behaviour);
  // Resetting the count makes a first-answer-only drop_after apply again to the next request for
  // this path.
  entry.answers = 0;
}

bool LoopbackPackageServer::ServeFile(const std::string& path, const std::string& file_path, Behaviour behaviour) {
  std::ifstream in(file_path, std::ios::binary);
  if (!in)
    return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return false;
  Serve(path, std::move(bytes), std::move(behaviour));
  return true;
}

void LoopbackPackageServer::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never cleared here, so it also releases holds reached later. Release, by contrast, frees
    // only requests for one raw path, including ones not yet held.
    held_released_ = true;
  }
  changed_.notify_all();
}

void LoopbackPackageServer::Release(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_paths_.insert(path);
  }
  changed_.notify_all();
}

std::vector<LoopbackPackageServer::Request> LoopbackPackageServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<LoopbackPackageServer::Request> LoopbackPackageServer::RequestsFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> found;
  for (const Request& request : requests_) {
    if (request.path == path)
      found.push_back(request);
  }
  return found;
}

bool LoopbackPackageServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

size_t LoopbackPackageServer::max_concurrent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_concurrent_;
}

size_t LoopbackPackageServer::in_flight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_flight_;
}

void LoopbackPackageServer::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_)
        return;
    }
    pollfd waiting = {listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long the loop takes to notice stopping_.
    int ready = poll(&waiting, 1, 50);
    if (ready <= 0)
      continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // Rechecked under the lock that Stop takes to set stopping_. Each accepted descriptor is
    // therefore either in open_fds_ before Stop shuts connections down or closed here, and no
    // thread is added after Stop starts joining.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.insert(fd);
    connection_threads_.emplace_back([this, fd] { HandleConnection(fd); });
  }
}

void LoopbackPackageServer::HandleConnection(int fd) {
  std::string head;
  char buffer[4096];
  size_t end_of_head = std::string::npos;
  // Reads until the blank line ends the head, the peer closes, or 64 KiB have arrived. An
  // incomplete head is not recorded, and the connection is simply closed.
  while (end_of_head == std::string::npos && head.size() < kMaxRequestHead) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0)
      break;
    head.append(buffer, static_cast<size_t>(got));
    end_of_head = head.find("\r\n\r\n");
  }
  if (end_of_head != std::string::npos) {
    Request request;
    // The +2 keeps the last header's CRLF; getline splits on '\n' and Trim drops each '\r'.
    std::istringstream lines(head.substr(0, end_of_head + 2));
    std::string line;
    std::getline(lines, line);
    std::istringstream request_line(Trim(line));
    std::string target;
    request_line >> request.method >> target;
    size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos)
      request.query = target.substr(question + 1);
    while (std::getline(lines, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    // A request body is read and dropped, so that the peer is not cut
    // while it sends.
    size_t body_length = std::strtoull(request.HeaderValue("Content-Length").c_str(), nullptr, 10);
    // Bytes that arrived after the blank line count toward the body: 1000 bytes read with the head
    // ending at 200 leaves 796. A missing Content-Length parses as 0, so nothing more is read.
    size_t have = head.size() - (end_of_head + 4);
    while (have < body_length) {
      ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0)
        break;
      have += static_cast<size_t>(got);
    }
    {
      // Recorded and counted in flight before answering, so a test can see the request while a
      // hold keeps its answer back.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      ++in_flight_;
      max_concurrent_ = std::max(max_concurrent_, in_flight_);
    }
    changed_.notify_all();
    bool counted = true;
    // Decrements in_flight_ at most once. Answer calls it just before the last bytes are written,
    // and the call after Answer covers every early return.
    auto ending = [&] {
      if (!counted)
        return;
      counted = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --in_flight_;
      }
      changed_.notify_all();
    };
    Answer(fd, request, ending);
    ending();
  }
  // Removed from open_fds_ and closed under the lock, so Stop never shuts down a descriptor that
  // was already closed here.
  std::lock_guard<std::mutex> lock(mutex_);
  open_fds_.erase(fd);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

void LoopbackPackageServer::Answer(int fd, const Request& request, const std::function<void()>& ending) {
  std::string body;
  Behaviour behaviour;
  bool found = false;
  size_t answer_number = 0;
  {
    // The entry is copied under the lock so Serve may replace it while this answer goes out. The
    // answer count rises only for paths that have an entry.
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = entries_.find(request.path);
    if (it != entries_.end()) {
      found = true;
      body = it->second.body;
      behaviour = it->second.behaviour;
      answer_number = ++it->second.answers;
    }
    // A held answer waits for ReleaseHeld, Release of this path, or Stop; after Stop nothing is
    // written.
    if (found && behaviour.hold)
      changed_.wait(lock, [&] { return held_released_ || released_paths_.count(request.path) || stopping_; });
    if (stopping_)
      return;
  }

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload;
  // Precedence: no entry gives 404, a redirect gives 302 with the body, and a non-200 status comes
  // with the body. Only a plain 200 honours Range.
  if (!found) {
    status = 404;
  } else if (!behaviour.redirect_to.empty()) {
    status = 302;
    headers.emplace_back("Location", behaviour.redirect_to);
    payload = body;
  } else if (behaviour.status != 200) {
    status = behaviour.status;
    payload = body;
  } else {
    size_t first = 0;
    std::optional<size_t> last;
    if (!behaviour.ignore_range && request.HasHeader("Range") &&
        ParseRange(request.HeaderValue("Range"), &first, &last)) {
      if (first >= body.size()) {
        status = 416;
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
      } else {
        size_t stop = std::min(last.value_or(body.size() - 1), body.size() - 1);
        status = 206;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(stop) + "/" +
                                                  std::to_string(body.size()));
        payload = body.substr(first, stop - first + 1);
      }
    } else {
      payload = body;
    }
  }
  for (const auto& header : behaviour.headers)
    headers.push_back(header);

  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
  // States the whole payload even when drop_after sends less, so the client sees a short body.
  if (!behaviour.omit_content_length)
    out += "Content-Length: " + std::to_string(payload.size()) + "\r\n";
  out += "Connection: close\r\n";
  for (const auto& [name, value] : headers)
    out += name + ": " + value + "\r\n";
  out += "\r\n";
  size_t to_send = payload.size();
  // Cuts only the first answer on the path unless drop_always is set. With drop_after 100 and a
  // 1000-byte payload, the head and 100 bytes go out before the connection closes.
  if (found && behaviour.drop_after && (behaviour.drop_always || answer_number == 1))
    to_send = std::min(to_send, *behaviour.drop_after);
  // With no body bytes to send, the request stops counting in flight before the head is written.
  if (to_send == 0)
    ending();
  if (!WriteAll(fd, out.data(), out.size()))
    return;

  const size_t piece = behaviour.chunk_size ? behaviour.chunk_size : std::max<size_t>(to_send, 1);
  for (size_t sent = 0; sent < to_send;) {
    // Without chunk_size the whole body is one piece. chunk_delay waits between pieces but not
    // before the first, and a Stop during the wait ends the answer.
    if (sent > 0 && behaviour.chunk_delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (changed_.wait_for(lock, behaviour.chunk_delay, [&] { return stopping_; }))
        return;
    }
    size_t now = std::min(piece, to_send - sent);
    // The request stops counting just before its last piece goes out, so a client holding the
    // whole body already sees in_flight() lowered.
    if (sent + now == to_send)
      ending();
    if (!WriteAll(fd, payload.data() + sent, now))
      return;
    sent += now;
  }
}

bool LoopbackPackageServer::WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. EINTR is
    // retried, and a partial send advances the data.
    ssize_t wrote = send(fd, data, size, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace testing
