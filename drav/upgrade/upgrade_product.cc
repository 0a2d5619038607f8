/*
 * Wraps the caller's callback in one that takes the service's result record, then starts the check
 * against the service's own upgrade URL.
 */
#include "drav/upgrade/upgrade_product.h"

#include <utility>

#include "drav/upgrade/upgrade_result_info.h"
#include "drav/upgrade/upgrade_service.h"

namespace drav::upgrade::cc {

void UpgradeProduct(const std::string& product,
                    int32_t type,
                    const std::map<std::string, std::string>& params,
                    UpgradeProductCallback callback) {
  UpgradeService* service = UpgradeService::GetInstance();
  UpgradeResultCallback on_result = [callback = std::move(callback)](UpgradeResultInfo* info) {
    // An empty callback still lets the check run, and its result is dropped here.
    if (!callback)
      return;
    // The bridge lives for the call only, like the record under it.
    UpgradeResultInfoBridge bridge(info);
    // The caller sees the record only through the bridge's interface.
    callback(&bridge);
  };
  service->CheckUpgradeWithProductAndUrl(service->UpgradeUrl(), product, type, params,
                                         std::move(on_result));
}

}  // namespace drav::upgrade::cc
