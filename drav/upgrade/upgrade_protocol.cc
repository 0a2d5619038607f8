/*
 * Builds, frames, unframes and decodes the messages of one upgrade exchange. GenerateUpgParam
 * fills a request from the caller's parameters, with the environment's values as fallbacks.
 * EncodeUpgParam serialises the request, lets the environment encipher it and puts the 16-byte
 * header in front, and the URL helpers add the query parts. ParseToUpgRet checks an answer's size
 * and header, deciphers it through the environment when its type asks for that, and decodes the
 * rest into an UpgRet. No function keeps state between calls.
 */
#include "drav/upgrade/upgrade_protocol.h"

#include <span>
#include <utility>

#include "drav/common/drav_log.h"
#include "drav/common/drav_utils.h"

namespace drav::upgrade {

namespace {

constexpr size_t kHeaderSize = 16;
// The check uses >=, so a request of exactly 2^31 bytes is refused too.
constexpr uint64_t kMaxRequestSize = 0x80000000;  // 2 GiB: refused from here on.
constexpr uint8_t kRequestMark = 0x5F;
constexpr uint8_t kRequestTrailer = 0xCE;
constexpr uint8_t kResponseMark = 0x60;

// Device identifiers never reach a log, not even a trace.
bool IsDeviceIdentifier(const std::string& key) {
  // Keys are matched exactly and with case, so only these two spellings are masked.
  return key == "lumokey" || key == "sn";
}

void AddKeyValue(UpgParam* param, const std::string& key, const std::string& value) {
  UpgKeyValue* entry = param->key_val.Add();
  entry->key.Assign(key);
  entry->value.Assign(value);
}

// Only these two cipher types send an answer through the environment's Decrypt; any other body is
// read as it stands.
bool IsEnciphered(uint8_t type) {
  return type == 1 || type == 11;
}

}  // namespace

std::string GetEnvValueWithOverride(const std::string& key,
                                    const UpgradeParams& params,
                                    const UpgradeEnvironment* environment) {
  std::string value;
  // Presence decides, not content: params {"ver": ""} gives an empty ver even when the environment
  // has one.
  if (const auto it = params.find(key); it != params.end())
    value = it->second;
  else if (environment != nullptr)
    value = environment->Get(key);
  // An identifier is masked only when it is non-empty, so an unset one logs as empty.
  DravLog("GetEnvValueWithOverride", 1, "todo", "GetEnvValueWithOverride key=%s,v=%s", key.c_str(),
          IsDeviceIdentifier(key) && !value.empty() ? "***" : value.c_str());
  return value;
}

void FillPackInfo(UpgPackInfo* info,
                  const UpgradeParams& params,
                  const UpgradeEnvironment* environment) {
  // Without an environment the pack info keeps its constructed empty strings, even for keys that
  // params hold.
  if (environment == nullptr)
    return;
  // aid, bids, bidf and kt are not in the table and stay as constructed.
  const std::pair<const char*, PbString UpgPackInfo::*> kFields[] = {
      {"sn", &UpgPackInfo::sn},       {"bseq", &UpgPackInfo::bseq},
      {"fr", &UpgPackInfo::fr},       {"ver", &UpgPackInfo::ver},
      {"bid", &UpgPackInfo::bid},     {"pfid", &UpgPackInfo::pfid},
      {"prd", &UpgPackInfo::prd},     {"lang", &UpgPackInfo::lang},
      {"btype", &UpgPackInfo::btype}, {"bmode", &UpgPackInfo::bmode},
      {"pver", &UpgPackInfo::pver},   {"sver", &UpgPackInfo::sver},
      {"ch", &UpgPackInfo::ch},       {"lumokey", &UpgPackInfo::lumokey},
  };
  for (const auto& [key, field] : kFields)
    (info->*field).Assign(GetEnvValueWithOverride(key, params, environment));
}

void FillMobileInfo(UpgMobileInfo* info,
                    const UpgradeParams& params,
                    const UpgradeEnvironment* environment) {
  // Only these three are filled; width, height, rms_size and the rest keep their constructor
  // defaults.
  info->imei.Assign(GetEnvValueWithOverride("imei", params, environment));
  info->imsi.Assign(GetEnvValueWithOverride("imsi", params, environment));
  info->ua.Assign(GetEnvValueWithOverride("ua", params, environment));
}

std::shared_ptr<UpgParam> GenerateUpgParam(const std::string& target_product,
                                           int32_t update_type,
                                           const UpgradeParams& params,
                                           const std::map<std::string, std::string>& versions,
                                           const std::map<std::string, int32_t>& types,
                                           const UpgradeEnvironment* environment,
                                           cache::CacheConfig& config) {
  auto param = std::make_shared<UpgParam>();
  const UpgradeParams local = params;
  FillMobileInfo(&param->mobile_info, local, environment);
  FillPackInfo(&param->pack_info, local, environment);
  param->upd_type = update_type;
  param->target_prod = 0;
  param->target_product.Assign(target_product);

  if (update_type == 3) {
    for (const auto& [bundle, version] : versions) {
      DravLog("GenerateUpgParam", 3, "todo", "add existing version bn=%s,ver=%s", bundle.c_str(),
              version.c_str());
      UpgComponent* component = param->components.Add();
      component->name.Assign(bundle);
      // Every reported component gets code 0, and only its version string carries the installed
      // version.
      component->code = 0;
      component->ver.Assign(version);
      const auto type = types.find(bundle);
      component->type = type == types.end() ? 2 : type->second;
    }
    AddKeyValue(param.get(), "need_package_info", "true");
    if (config.GetBoolValue("force_cutpeak"))
      AddKeyValue(param.get(), "force_cutpeak", "1");
    if (config.GetBoolValue("empty_test"))
      AddKeyValue(param.get(), "empty_test", "true");
  }

  if (environment != nullptr) {
    // These values come from the environment alone, not from params, and are added only when
    // non-empty.
    for (const char* key : {"os_ver", "child_ver", "pcdn_enable", "test_id", "data_id"}) {
      const std::string value = environment->Get(key);
      if (!value.empty())
        AddKeyValue(param.get(), key, value);
    }
  }

  // These are added for every update type, before the caller's entries.
  AddKeyValue(param.get(), "silent_install", "1");
  AddKeyValue(param.get(), "silent_type", "0");
  AddKeyValue(param.get(), "silent_state", "0");

  // Every caller parameter is appended last, in key order, so a key the defaults already added,
  // such as silent_install, then appears twice.
  for (const auto& [key, value] : local)
    AddKeyValue(param.get(), key, value);
  return param;
}

std::string EscapeQueryValue(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    // The unsigned cast keeps bytes above 0x7F positive for the shifts below: 0xE9 becomes "%E9",
    // and a space becomes "%20".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    }
  }
  return escaped;
}

std::string BuildExtraQuery(const std::string& target_product,
                            int32_t update_type,
                            const UpgradeParams& params) {
  std::string query;
  // The map's order puts data_id before pcdn_enable: {"data_id": "a b"} gives "&data_id=a%20b".
  for (const auto& [key, value] : params) {
    if (key == "data_id" || key == "pcdn_enable")
      query += "&" + key + "=" + EscapeQueryValue(value);
  }
  return query;
}

std::string AppendDataVersionQuery(const std::string& url) {
  if (url.empty() || EndsWithIgnoreCase(url, "?dataver=pb") ||
      EndsWithIgnoreCase(url, "&dataver=pb")) {
    return url;
  }
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "dataver=pb";
}

bool EncodeUpgParam(UpgParam& param,
                    std::vector<uint8_t>* out,
                    const UpgradeEnvironment* environment) {
  const uint64_t size = param.ByteSize();
  if (size >= kMaxRequestSize) {
    DravLog("EncodeUpgParam", 4, "pb", "reach max limit");
    return false;
  }
  // The buffer is sized from ByteSize, so the serialiser writes into exactly that many bytes.
  std::vector<uint8_t> body(size);
  PbOutputStream output(body.data(), body.size());
  if (!param.SerializeToCodedStream(&output)) {
    DravLog("EncodeUpgParam", 4, "pb", "SerializeToCodedStream error. ret=%d", 0);
    return false;
  }

  int32_t type = 0;
  std::vector<uint8_t> enciphered;
  if (environment != nullptr)
    environment->Encrypt(&type, body.data(), body.size(), &enciphered);
  DravLog("EncodeUpgParam", 3, "todo", "encrypt_type=%d, des_size=%d", type,
          static_cast<int>(enciphered.size()));
  // Only a positive type replaces the body; with zero, a negative type or no environment, the
  // serialised bytes go out plain.
  if (type > 0)
    body = std::move(enciphered);

  // Byte 1 and bytes 4 to 15 stay zero, and the cipher type keeps only its low 8 bits.
  out->assign(kHeaderSize, 0);
  (*out)[0] = kRequestMark;
  (*out)[2] = static_cast<uint8_t>(type);
  (*out)[3] = kRequestTrailer;
  out->insert(out->end(), body.begin(), body.end());
  return true;
}

bool ParseToUpgRet(const std::vector<uint8_t>& response,
                   UpgRet* ret,
                   std::string* error,
                   const UpgradeEnvironment* environment,
                   cache::CacheConfig& config) {
  std::string failure;
  // A 16-byte answer is refused as well, so at least one body byte must follow the header.
  if (response.size() <= kHeaderSize) {
    failure = "Bad Header Length:" + std::to_string(response.size());
  } else if (response.size() > config.max_upgrade_answer_size.load()) {
    failure = "Bad Body Length:" + std::to_string(response.size());
  } else if (response[0] != kResponseMark) {
    failure = "Bad Header :" + std::to_string(static_cast<int8_t>(response[0]));
  } else {
    const uint8_t compressed = response[1];
    const uint8_t type = response[2];
    DravLog("ParseToUpgRet", 1, "pb", "ParseToUpgRet enc_flag=%d, zip_flag=%d, entype=%d",
            IsEnciphered(type) ? 1 : 0, compressed != 0 ? 1 : 0,
            static_cast<int>(static_cast<int8_t>(type)));
    std::vector<uint8_t> deciphered;
    std::span<const uint8_t> body(response.data() + kHeaderSize, response.size() - kHeaderSize);
    bool readable = true;
    if (IsEnciphered(type)) {
      // Without an environment the status reads 0 but nothing is deciphered, so the answer ends as
      // "Decode error!".
      const int32_t status =
          environment == nullptr
              ? 0
              : environment->Decrypt(type, body.data(), body.size(), &deciphered);
      readable = status == 0 && !deciphered.empty();
      // body now points into deciphered, which lives until the function returns.
      body = std::span<const uint8_t>(deciphered.data(), deciphered.size());
      if (!readable)
        failure = "Decode error!";
    }
    if (readable) {
      // No decompression exists: a compressed answer is always refused.
      if (compressed != 0 || body.empty()) {
        failure = "Parse data null!";
      } else {
        PbInputStream input(body.data(), body.size());
        // The decoder's result is returned as it is, so a body that fails to decode leaves error
        // untouched.
        return ret->ParseFromCodedStream(&input);
      }
    }
  }
  *error = failure;
  // Reached only on the header, size and decipher faults and on a compressed or empty body.
  DravLog("ParseToUpgRet", 1, "pb", "%s", failure.c_str());
  return false;
}

}  // namespace drav::upgrade
