// One exchange with the upgrade endpoint: building an upgrade request from
// the request defaults and the caller's parameters (GenerateUpgParam), the
// extra query and the data-version query of its URL, framing it behind its
// 16-byte header (EncodeUpgParam), and unframing and decoding the answer
// (ParseToUpgRet).
//
// The envelope, both ways a 16-byte header and the body:
//   request:  5F 00 <cipher type> CE, twelve zero bytes, the UpgParam;
//   response: 60 <compression flag> <cipher type> ..., the UpgRet from
//             offset 16. A compressed answer, or an enciphered one (type 1
//             or 11) that the environment cannot decipher, is refused.
//
// The functions keep no state; they run on the upgrade task's thread. The
// environment (the upgrade service's) may be null: then requests carry no
// defaults and the cipher hooks do nothing.

#ifndef DRAV_UPGRADE_UPGRADE_PROTOCOL_H_
#define DRAV_UPGRADE_UPGRADE_PROTOCOL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drav/cache/cache_config.h"
#include "drav/upgrade/upgrade_environment.h"
#include "drav/upgrade/upgrade_messages.h"

namespace drav::upgrade {

using UpgradeParams = std::map<std::string, std::string>;

// The caller's value for `key` when `params` holds it, else the
// environment's default, else empty.
std::string GetEnvValueWithOverride(const std::string& key,
                                    const UpgradeParams& params,
                                    const UpgradeEnvironment* environment);

// The pack info from the defaults and `params` (nothing without an
// environment); the mobile info from `params` alone.
void FillPackInfo(UpgPackInfo* info,
                  const UpgradeParams& params,
                  const UpgradeEnvironment* environment);
void FillMobileInfo(UpgMobileInfo* info,
                    const UpgradeParams& params,
                    const UpgradeEnvironment* environment);

// A request for `target_product`. An update type of 3 (a bundle check)
// reports `versions` (bundle name -> version) as components, typed from
// `types` (2 when a bundle has none), and asks for package information;
// `config` gives the switches "force_cutpeak" and "empty_test".
std::shared_ptr<UpgParam> GenerateUpgParam(
    const std::string& target_product,
    int32_t update_type,
    const UpgradeParams& params,
    const std::map<std::string, std::string>& versions,
    const std::map<std::string, int32_t>& types,
    const UpgradeEnvironment* environment,
    cache::CacheConfig& config = cache::CacheConfig::GetInstance());

// "&data_id=<v>" and "&pcdn_enable=<v>" for the parameters present, in key
// order, each value URL-escaped; empty when neither is present.
std::string BuildExtraQuery(const std::string& target_product,
                            int32_t update_type,
                            const UpgradeParams& params);

// `url` with the query "dataver=pb" added: after "?", or after "&" when the
// URL already has a query. An empty URL, or one that already ends with the
// query (in any case), is returned unchanged.
std::string AppendDataVersionQuery(const std::string& url);

// Percent-escapes every byte of `value` but the unreserved ones
// (A-Z a-z 0-9 - . _ ~), for a query value.
std::string EscapeQueryValue(const std::string& value);

// Frames `param` into `out` (replacing its content): the 16-byte header and
// the serialised request, enciphered when the environment's hook says so.
// False, with `out` untouched, for a request of 2 GiB or more or one that
// cannot be written.
bool EncodeUpgParam(UpgParam& param,
                    std::vector<uint8_t>* out,
                    const UpgradeEnvironment* environment);

// Unframes and decodes an answer into `ret`. On failure `*error` says why
// (a header or size fault, "Decode error!", "Parse data null!"; a body that
// does not decode leaves it as it was) and `ret` keeps what was merged.
// Answers larger than the configuration's max_upgrade_answer_size are
// refused.
bool ParseToUpgRet(const std::vector<uint8_t>& response,
                   UpgRet* ret,
                   std::string* error,
                   const UpgradeEnvironment* environment,
                   cache::CacheConfig& config = cache::CacheConfig::GetInstance());

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_PROTOCOL_H_
