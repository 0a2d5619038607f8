// kv_network_service_bench URL COUNT PARALLEL BODY_FILE: posts the bytes of
// BODY_FILE COUNT times through the network service (over libcurl, as the
// host installs it), to URL with "?i=<n>" appended, at most PARALLEL at a
// time; each next request is started from the listener of one that ended,
// as the library's callers do. Exits 0 when every answer was 200 with its
// body read to the end, 1 otherwise; prints the count and the time taken.
// Timed as a whole command against `curl --parallel` by
// network_service_bench.sh.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "drav/network/network_request.h"
#include "drav/network/network_service.h"
#include "winsys/network_service/network_service.h"

namespace {

using drav::net::NetworkRequest;
using drav::net::NetworkResponse;
using drav::net::NetworkService;
using drav::net::NetworkTask;
using drav::net::NetworkTaskListener;

class Run;

// One request's listener; it ends itself and its task in OnRelease, as the
// upgrade adapter does.
class Exchange : public NetworkTaskListener {
 public:
  explicit Exchange(Run* run) : run_(run) {}
  void OnReceiveResponse(NetworkTask*, NetworkResponse* response) override {
    status_ = response->status_code();
  }
  void OnReceiveData(NetworkTask*, uint32_t size, const char*) override { received_ += size; }
  void OnFinish(NetworkTask*) override { ok_ = status_ == 200; }
  void OnError(NetworkTask*, int) override { ok_ = false; }
  void OnRelease(NetworkTask* task) override;
  void OnPcdnUrl(NetworkTask*, const char*) override {}

 private:
  Run* const run_;
  int status_ = 0;
  uint64_t received_ = 0;
  bool ok_ = false;
};

class Run {
 public:
  Run(std::string url, int count, std::string body)
      : url_(std::move(url)), count_(count), body_(std::move(body)) {}

  // Starts the next request, if any is left; false when none was.
  bool StartNext() {
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (started_ == count_)
        return false;
      index = started_++;
    }
    const std::string url = url_ + "?i=" + std::to_string(index);
    std::unique_ptr<NetworkRequest> request =
        NetworkRequest::Create(url.c_str(), "POST", body_.data(), body_.size());
    auto* exchange = new Exchange(this);
    if (!NetworkService::GetNetworkService()->StartRequest(request.get(), exchange)) {
      delete exchange;
      Ended(false);
    }
    return true;
  }

  void Ended(bool ok) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ended_;
      if (ok)
        ++ok_;
    }
    if (!StartNext())
      done_.notify_all();
  }

  // Waits for every request; the number that succeeded.
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return ended_ == count_; });
    return ok_;
  }

 private:
  const std::string url_;
  const int count_;
  const std::string body_;
  std::mutex mutex_;
  std::condition_variable done_;
  int started_ = 0;  // guarded by mutex_
  int ended_ = 0;    // guarded by mutex_
  int ok_ = 0;       // guarded by mutex_
};

void Exchange::OnRelease(NetworkTask* task) {
  delete task;
  Run* run = run_;
  const bool ok = ok_;
  delete this;
  run->Ended(ok);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL COUNT PARALLEL BODY_FILE\n", argv[0]);
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const int parallel = std::atoi(argv[3]);
  std::ifstream file(argv[4], std::ios::binary);
  if (count <= 0 || parallel <= 0 || !file) {
    std::fprintf(stderr, "bad arguments\n");
    return 2;
  }
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  NetworkService::SetNetworkService(&winsys::HttpNetworkService::Get());
  const auto start = std::chrono::steady_clock::now();
  // Never freed: the last listener call may still be returning from Ended
  // when Wait does.
  Run* run = new Run(argv[1], count, std::move(body));
  for (int i = 0; i < parallel; ++i)
    run->StartNext();
  const int ok = run->Wait();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%d requests, %d ok, %.3f s, %.0f requests/s\n", count, ok, took.count(),
              count / took.count());
  return ok == count ? 0 : 1;
}
