/*
 * Fills a hash map once, in the constructor, with fixed request defaults from kDefaults. Three of
 * the defaults come from build macros whose lengths are checked at compile time. Every getter
 * reads the map through Get, and nothing changes the map after construction.
 */
#include "drav/upgrade/upgrade_environment.h"

#include <iterator>

namespace drav::upgrade {

// Build settings, checked for their form when the build is configured.
const char kBuiltInUpgradeUrl[] = KV_DRAV_UPGRADE_URL;
const char kBuiltInDeviceId[] = KV_DRAV_UPGRADE_DEVICE_ID;
const char kBuiltInSerial[] = KV_DRAV_UPGRADE_SERIAL;

// sizeof a string literal counts its terminating NUL, so a device identifier or serial of any
// other length stops the build here.
static_assert(sizeof(KV_DRAV_UPGRADE_DEVICE_ID) == 24 + 1,
              "the device identifier has 24 characters");
static_assert(sizeof(KV_DRAV_UPGRADE_SERIAL) == 25 + 1, "the serial has 25 characters");

namespace {

struct Default {
  const char* key;
  const char* value;
};

// The pairs land in an unordered map, so their order does not matter; a repeated key would keep
// its first value, since emplace does not overwrite.
constexpr Default kDefaults[] = {
    {"ver", "6.5.5"},
    {"bid", "999"},
    {"pfid", "145"},
    {"prd", "VorelBrowser"},
    {"lang", "zh-cn"},
    {"lumokey", KV_DRAV_UPGRADE_DEVICE_ID},
    {"bseq", "202308080808"},
    {"child_ver", "alpha"},
    {"sn", KV_DRAV_UPGRADE_SERIAL},
    {"upgrade_url", KV_DRAV_UPGRADE_URL},
    {"target_product", "drav"},
    {"pver", "3.1"},
};

}  // namespace

UpgradeEnvironment::UpgradeEnvironment() {
  // A load factor of 1 together with a reserve of the table's size lets every default go in
  // without a rehash.
  values_.max_load_factor(1.0f);
  values_.reserve(std::size(kDefaults));
  for (const Default& entry : kDefaults)
    values_.emplace(entry.key, entry.value);
}

UpgradeEnvironment::~UpgradeEnvironment() = default;

std::string UpgradeEnvironment::Get(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

int32_t UpgradeEnvironment::Encrypt(int32_t* type,
                                    const uint8_t* body,
                                    size_t length,
                                    std::vector<uint8_t>* out) const {
  *type = 0;
  return 0;
}

int32_t UpgradeEnvironment::Decrypt(int32_t type,
                                    const uint8_t* body,
                                    size_t length,
                                    std::vector<uint8_t>* out) const {
  return 0;
}

}  // namespace drav::upgrade
