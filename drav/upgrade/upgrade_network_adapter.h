// UpgradeNetworkAdapter carries one upgrade task's request over the
// process's network service (drav/network/network_service.h): it POSTs the
// prepared ServerRequest, accepts the status 200 only, collects the body and
// hands the body, or a failure, back to its task.
//
// The adapter is made with new and deletes itself: when the network service
// releases the request (OnRelease, which also tells the task), or at once
// when no request could be started (the task is told why). It keeps its task
// alive until then.

#ifndef DRAV_UPGRADE_UPGRADE_NETWORK_ADAPTER_H_
#define DRAV_UPGRADE_UPGRADE_NETWORK_ADAPTER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drav/network/io_buffer.h"
#include "drav/network/network_request.h"
#include "drav/network/network_service.h"

namespace drav::upgrade {

class UpgradeTask;

// What the task prepares for its adapter.
struct ServerRequest {
  ServerRequest();
  ServerRequest(const ServerRequest&) = delete;
  ServerRequest& operator=(const ServerRequest&) = delete;
  ~ServerRequest();

  // The whole request message, its 16-byte header included.
  std::vector<uint8_t> body;
  std::string url;
  int timeout = net::NetworkRequest::kDefaultTimeoutMs;
};

class UpgradeNetworkAdapter : public net::NetworkTaskListener {
 public:
  // The size of the scratch buffer each chunk passes through.
  static constexpr size_t kBufferSize = 8192;

  explicit UpgradeNetworkAdapter(std::shared_ptr<UpgradeTask> task);
  UpgradeNetworkAdapter(const UpgradeNetworkAdapter&) = delete;
  UpgradeNetworkAdapter& operator=(const UpgradeNetworkAdapter&) = delete;

  void set_server_request(std::shared_ptr<ServerRequest> request) {
    server_request_ = std::move(request);
  }

  // Sends the request, once. Without a request the task fails with
  // FAIL_ERROR; without a network service with FAIL_NO_SERVICE; when the
  // service refuses the request with FAIL_ERROR. The adapter may be gone
  // when this returns.
  void Start();

  void OnReceiveResponse(net::NetworkTask* task, net::NetworkResponse* response) override;
  void OnReceiveData(net::NetworkTask* task, uint32_t size, const char* data) override;
  void OnFinish(net::NetworkTask* task) override;
  void OnError(net::NetworkTask* task, int error_code) override;
  void OnRelease(net::NetworkTask* task) override;
  void OnPcdnUrl(net::NetworkTask* task, const char* url) override {}

 private:
  ~UpgradeNetworkAdapter() override;

  // Start and the network service each hold the adapter; the last to let go
  // deletes it (OnRelease may come before Start has stored the handle).
  void DropHold();

  const std::shared_ptr<UpgradeTask> task_;
  std::shared_ptr<ServerRequest> server_request_;
  std::vector<uint8_t> response_body_;
  std::shared_ptr<net::IOBuffer> response_buffer_;
  std::unique_ptr<net::NetworkTask> network_task_;
  // Set on a status other than 200: later data and the end are ignored.
  bool failed_ = false;
  std::atomic<int> holds_{1};
};

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_NETWORK_ADAPTER_H_
