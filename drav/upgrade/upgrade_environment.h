// UpgradeEnvironment: the request defaults of the component upgrade client
// (version, brand and product ids, language, the device's fixed identifiers,
// the upgrade endpoint, ...) and the cipher hooks of the request and
// response envelope. One per process, owned by the upgrade service; read
// only after construction, so any thread may use it.
//
// The device identifier ("lumokey"), the serial ("sn") and the endpoint
// ("upgrade_url") are settings of the build (the CMake cache variables
// KV_DRAV_UPGRADE_DEVICE_ID, KV_DRAV_UPGRADE_SERIAL, KV_DRAV_UPGRADE_URL).
// Nothing here logs.

#ifndef DRAV_UPGRADE_UPGRADE_ENVIRONMENT_H_
#define DRAV_UPGRADE_UPGRADE_ENVIRONMENT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace drav::upgrade {

// The built-in endpoint, device identifier and serial.
extern const char kBuiltInUpgradeUrl[];
extern const char kBuiltInDeviceId[];
extern const char kBuiltInSerial[];

class UpgradeEnvironment {
 public:
  UpgradeEnvironment();
  UpgradeEnvironment(const UpgradeEnvironment&) = delete;
  UpgradeEnvironment& operator=(const UpgradeEnvironment&) = delete;
  virtual ~UpgradeEnvironment();

  // The default for `key`, or the empty string when there is none.
  virtual std::string Get(const std::string& key) const;
  virtual std::string GetVer() const { return Get("ver"); }
  virtual std::string GetBid() const { return Get("bid"); }
  virtual std::string GetPfid() const { return Get("pfid"); }
  virtual std::string GetPrd() const { return Get("prd"); }
  virtual std::string GetUpgradeUrl() const { return Get("upgrade_url"); }
  // Always 3; nothing in the system reads it.
  virtual int32_t GetEnvironmentVersion() const { return 3; }

  // The request's cipher: may replace `body` by a new one in `out`, setting
  // `*type` to the positive cipher type. Returns a status (0: no error).
  // This one sets the type to 0 and leaves `out` alone: requests go out in
  // the clear.
  virtual int32_t Encrypt(int32_t* type,
                          const uint8_t* body,
                          size_t length,
                          std::vector<uint8_t>* out) const;
  // The response's decipher: 0 and a non-empty `out` for success. This one
  // returns 0 and leaves `out` empty, so no enciphered response can be read.
  virtual int32_t Decrypt(int32_t type,
                          const uint8_t* body,
                          size_t length,
                          std::vector<uint8_t>* out) const;

 private:
  std::unordered_map<std::string, std::string> values_;
};

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_ENVIRONMENT_H_
