/*
 * Drives one upgrade request through the network service's listener calls. Start builds a POST
 * from the ServerRequest and starts it, OnReceiveResponse accepts status 200 only, OnReceiveData
 * appends each chunk to response_body_, and OnFinish hands the body to the task unless a bad
 * status was seen. OnError and a bad status report the failure through the task's OnFail, and
 * OnRelease tells the task the request has ended. A hold count shared by Start and the service
 * decides when the adapter deletes itself, so no member may be touched after the last DropHold.
 */
#include "drav/upgrade/upgrade_network_adapter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "drav/common/drav_log.h"
#include "drav/upgrade/upgrade_service.h"

namespace drav::upgrade {

ServerRequest::ServerRequest() = default;

ServerRequest::~ServerRequest() {
  DravLog("~ServerRequest", 1, "upgrade", "this:%p", static_cast<void*>(this));
}

UpgradeNetworkAdapter::UpgradeNetworkAdapter(std::shared_ptr<UpgradeTask> task)
    : task_(std::move(task)) {}

UpgradeNetworkAdapter::~UpgradeNetworkAdapter() {
  DravLog("~UpgradeNetworkAdapter", 1, "upgrade", "~UpgradeNetworkAdapter");
}

// fetch_sub returns the count from before the decrement, so 1 means this call took the last hold;
// acq_rel makes the other holder's writes visible before the delete.
void UpgradeNetworkAdapter::DropHold() {
  if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

void UpgradeNetworkAdapter::Start() {
  if (!server_request_) {
    DravLog("UpgradeNetworkAdapter::Start", 4, "todo", "server_request_ is null");
    if (task_)
      task_->OnFail({FAIL_ERROR, std::string()});
    DropHold();
    return;
  }
  net::NetworkService* service = net::NetworkService::GetNetworkService();
  if (!service) {
    // The service went away after the task saw it; the check still ends.
    DravLog("UpgradeNetworkAdapter::Start", 4, "upgrade",
            "network service is null, can't send upgrade");
    if (task_)
      task_->OnFail({FAIL_NO_SERVICE, std::string()});
    DropHold();
    return;
  }
  DravLog("UpgradeNetworkAdapter::Start", 1, "upgrade", "url=%s datasize=%zu",
          server_request_->url.c_str(), server_request_->body.size());
  std::unique_ptr<net::NetworkRequest> request = net::NetworkRequest::Create(
      server_request_->url.c_str(), "POST",
      reinterpret_cast<const char*>(server_request_->body.data()), server_request_->body.size());
  request->set_timeout(server_request_->timeout);
  // From here the service holds the adapter too, until OnRelease.
  holds_.fetch_add(1, std::memory_order_relaxed);
  // holds_ was raised before this call, so a release on the network thread that arrives before
  // StartRequest returns only takes the count from 2 to 1, and Start's own DropHold then deletes
  // the adapter.
  net::NetworkTask* handle = service->StartRequest(request.get(), this);
  request.reset();
  if (!handle) {
    // No listener call will ever come: the service's hold goes too.
    holds_.fetch_sub(1, std::memory_order_relaxed);
    DravLog("UpgradeNetworkAdapter::Start", 4, "upgrade",
            "the network service refused the request");
    if (task_)
      task_->OnFail({FAIL_ERROR, "network service refused the request"});
    DropHold();
    return;
  }
  // The adapter owns the handle from here, and it is destroyed with the adapter.
  network_task_.reset(handle);
  DropHold();
}

void UpgradeNetworkAdapter::OnReceiveResponse(net::NetworkTask* task,
                                              net::NetworkResponse* response) {
  if (!task || !response)
    return;
  const int status = response->status_code();
  DravLog("UpgradeNetworkAdapter::OnReceiveResponse", 1, "upgrade", "code=%d", status);
  // A 200 only makes the scratch buffer ready; the body itself arrives through OnReceiveData.
  if (status == 200) {
    if (!response_buffer_)
      response_buffer_ = net::IOBuffer::Create(nullptr, kBufferSize);
    return;
  }
  failed_ = true;
  task_->OnFail({FAIL_NET_RESP_CODE_ERROR, "Bad response code:" + std::to_string(status)});
}

void UpgradeNetworkAdapter::OnReceiveData(net::NetworkTask* task, uint32_t size, const char* data) {
  if (size == 0 || failed_)
    return;
  DravLog("UpgradeNetworkAdapter::OnReceiveData", 1, "upgrade",
          "UpgradeNetworkAdapter::OnReceiveData size=%ld", static_cast<long>(size));
  if (!response_buffer_)
    response_buffer_ = net::IOBuffer::Create(nullptr, kBufferSize);
  // Each piece passes through the scratch buffer on its way to the body.
  size_t copied = 0;
  while (copied < size) {
    // Each piece is at most the buffer's size: with an 8192-byte buffer, 20000 bytes go over as
    // 8192, 8192 and 3616.
    const size_t piece = std::min<size_t>(size - copied, response_buffer_->size());
    memcpy(response_buffer_->data(), data + copied, piece);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(response_buffer_->data());
    response_body_.insert(response_body_.end(), bytes, bytes + piece);
    copied += piece;
  }
  response_buffer_ = net::IOBuffer::Create(nullptr, kBufferSize);
}

void UpgradeNetworkAdapter::OnFinish(net::NetworkTask* task) {
  DravLog("UpgradeNetworkAdapter::OnFinish", 1, "upgrade",
          "UpgradeNetworkAdapter OnFinished totaldata=%zu, total_received=%d",
          response_body_.size(), 0);
  // The full body dump is compiled in only when the minimum log level admits traces.
  if constexpr (kMinimumLogLevel <= 1) {
    DravLog("UpgradeNetworkAdapter::OnFinish", 1, "upgrade", "OnFinished data=%s",
            GetVectorToString(response_body_).c_str());
  }
  // After a bad status the task has already been told of the failure, so it gets no body.
  if (!failed_)
    task_->OnFinishLoading(response_body_);
}

void UpgradeNetworkAdapter::OnError(net::NetworkTask* task, int error_code) {
  task_->OnFail({error_code, std::string()});
}

void UpgradeNetworkAdapter::OnRelease(net::NetworkTask* task) {
  task_->OnRequestEnd();
  DropHold();
}

}  // namespace drav::upgrade
