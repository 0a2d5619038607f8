// The update client's entry to the component upgrade client:
// drav::upgrade::cc::UpgradeProduct starts a check of one product against
// the upgrade endpoint (UpgradeService::UpgradeUrl) and hands its one result
// to the caller's callback as an IUpgradeResultInfo.

#ifndef DRAV_UPGRADE_UPGRADE_PRODUCT_H_
#define DRAV_UPGRADE_UPGRADE_PRODUCT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "drav/upgrade/iupgrade_result_info.h"

namespace drav::upgrade::cc {

// Called once per check: on success on the network service's thread, on
// failure on the library's "WorkThread" pump. The result and everything
// reached through it (the component list included) live only during the
// call, and the library disposes of them: copy what you keep, delete
// nothing.
using UpgradeProductCallback = std::function<void(const IUpgradeResultInfo*)>;

// Checks `product` with the check type `type` and the request parameters
// `params` (see UpgradeService::CheckUpgradeWithProductAndUrl). An empty
// callback runs the check and hears nothing.
void UpgradeProduct(const std::string& product,
                    int32_t type,
                    const std::map<std::string, std::string>& params,
                    UpgradeProductCallback callback);

}  // namespace drav::upgrade::cc

#endif  // DRAV_UPGRADE_UPGRADE_PRODUCT_H_
