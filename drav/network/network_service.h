// The library's boundary to the outside network library: the process-wide
// NetworkService and the objects that cross with a request (the task handle
// it gives back, the listener it reports to, the response it hands over).
// The library does no networking of its own; every HTTP exchange goes
// through the installed service. The request record is in
// network_request.h, the byte buffer in io_buffer.h, the string adapter in
// oxlen_string.h.
//
// What a caller may rely on from an installed service, per task:
// - StartRequest copies what it needs of the request before it returns, and
//   calls no listener operation itself;
// - the listener then hears, on the service's threads and one call at a time,
//   OnReceiveResponse once when the final response's headers arrived (never
//   when the exchange failed before), OnReceiveData for each body chunk, then
//   exactly one of OnFinish (the body is complete, whatever the status) and
//   OnError (the exchange failed: a negative code of the service), and
//   OnRelease last; OnPcdnUrl, when it comes, comes before OnRelease.
//
// The handle: the caller either deletes it (the upgrade adapter does, from
// OnRelease) or gives it back with Release (the resource downloader does,
// from OnFinish or OnError) and never touches it again.
//
// Nothing in the library installs a service. The host does, with
// NetworkService::SetNetworkService (the updater at start; tests install
// their own); until then GetNetworkService is null and each caller takes its
// null path.

#ifndef DRAV_NETWORK_NETWORK_SERVICE_H_
#define DRAV_NETWORK_NETWORK_SERVICE_H_

#include <cstdint>
#include <functional>
#include <string>

namespace drav::net {

class NetworkRequest;

// One request's handle, made by the service. The library never looks inside.
class NetworkTask {
 public:
  NetworkTask() = default;
  NetworkTask(const NetworkTask&) = delete;
  NetworkTask& operator=(const NetworkTask&) = delete;

  // Gives the handle back: the caller is done with the transfer and never
  // touches the handle again; the service frees it once it is done with it.
  // A transfer still running is cut.
  virtual void Release() = 0;

  // Deleting the handle while the transfer runs cuts it; the listener hears
  // nothing more.
  virtual ~NetworkTask() = default;
};

// The response handed to OnReceiveResponse; valid only during that call.
class NetworkResponse {
 public:
  virtual ~NetworkResponse() = default;
  // The HTTP status.
  virtual int status_code() const = 0;
  // The response's headers, one "name: value" line per header, each ending
  // in "\n".
  virtual std::string raw_headers() const = 0;
};

// What the caller hears of one task; called on the service's threads.
class NetworkTaskListener {
 public:
  virtual ~NetworkTaskListener() = default;
  virtual void OnReceiveResponse(NetworkTask* task, NetworkResponse* response) = 0;
  virtual void OnReceiveData(NetworkTask* task, uint32_t size, const char* data) = 0;
  virtual void OnFinish(NetworkTask* task) = 0;
  virtual void OnError(NetworkTask* task, int error_code) = 0;
  // The service will not call this listener again for `task`.
  virtual void OnRelease(NetworkTask* task) = 0;
  // A URL the service used for the task.
  virtual void OnPcdnUrl(NetworkTask* task, const char* url) = 0;
};

class NetworkService {
 public:
  virtual ~NetworkService() = default;

  // Starts `request` and reports to `listener`, which must stay alive until
  // its OnRelease. The caller deletes the request right after the call. Null
  // when the service cannot take the request at all (then no listener call
  // ever comes).
  virtual NetworkTask* StartRequest(NetworkRequest* request, NetworkTaskListener* listener) = 0;

  // The installed service, or null.
  static NetworkService* GetNetworkService();

  // Installs `service` (null uninstalls). A service is never deleted while
  // installed; the host keeps it alive. Installing a service (not null) then
  // runs every callback added with AddServiceInstalledCallback, on the
  // caller's thread, with no lock held.
  static void SetNetworkService(NetworkService* service);

  // Has `callback` run each time a service is installed from now on (how
  // checks that wait for a service learn that one came), until removed with
  // the number given back. Callbacks run from a copy of the list taken
  // when the service is installed.
  static int AddServiceInstalledCallback(std::function<void()> callback);
  static void RemoveServiceInstalledCallback(int id);
};

}  // namespace drav::net

#endif  // DRAV_NETWORK_NETWORK_SERVICE_H_
