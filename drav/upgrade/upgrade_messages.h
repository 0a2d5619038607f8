// The nine messages of the component upgrade protocol, in the library's own
// codec (pb_message.h): the request UpgParam with its pack, mobile,
// key/value and component parts, and the response UpgRet with its component
// results, popup and notice. Fields are public members named as in the
// protocol's field tables; each constructor sets the protocol's defaults.
// ToDebugString gives the text forms the upgrade task writes into its log
// lines.
//
// A singular sub-message always exists (an absent one and an empty one look
// the same); repeated fields hold separately allocated elements.

#ifndef DRAV_UPGRADE_UPGRADE_MESSAGES_H_
#define DRAV_UPGRADE_UPGRADE_MESSAGES_H_

#include <stdint.h>

#include <string>

#include "drav/upgrade/pb_message.h"

namespace drav::upgrade {

class UpgKeyValue : public PbMessage {
 public:
  UpgKeyValue();
  void* MutableField(uint32_t number) override;

  PbString key;    // 1, required
  PbString value;  // 2, required
};

class UpgPackInfo : public PbMessage {
 public:
  UpgPackInfo();
  void* MutableField(uint32_t number) override;

  PbString sn;       // 1
  PbString fr;       // 2
  PbString ver;      // 3, required
  PbString bid;      // 4, required
  PbString pfid;     // 5, required
  PbString bseq;     // 6
  PbString ch;       // 7
  PbString prd;      // 8, required
  PbString lang;     // 9, required
  PbString btype;    // 10
  PbString bmode;    // 11
  PbString pver;     // 12, required
  PbString sver;     // 13
  PbString lumokey;  // 14
  PbString aid;      // 15
  PbString bids;     // 16
  PbString bidf;     // 17
  PbString kt;       // 18
};

class UpgMobileInfo : public PbMessage {
 public:
  UpgMobileInfo();
  void* MutableField(uint32_t number) override;

  PbString imei;         // 1
  PbString ua;           // 2
  int32_t width = 0;     // 3
  int32_t height = 0;    // 4
  PbString imsi;         // 5
  PbString sms_no;       // 6
  int32_t rms_size = 0;  // 7
  PbString mac;          // 8
  PbString brand;        // 9
  PbString model;        // 10
  PbString rom;          // 11
};

class UpgComponent : public PbMessage {
 public:
  UpgComponent();
  void* MutableField(uint32_t number) override;

  PbString name;     // 1, required
  int32_t code = 0;  // 2, required
  PbString ver;      // 3
  int32_t type = 0;  // 4
};

// The request.
class UpgParam : public PbMessage {
 public:
  UpgParam();
  void* MutableField(uint32_t number) override;

  UpgPackInfo pack_info;                     // 1, required
  UpgMobileInfo mobile_info;                 // 2, required
  int32_t upd_type = 1;                      // 3
  int32_t target_prod = 0;                   // 4
  PbRepeatedField<UpgKeyValue> key_val;      // 5
  PbString target_product;                   // 6, required
  PbRepeatedField<UpgComponent> components;  // 7
};

class UpgPopup : public PbMessage {
 public:
  UpgPopup();
  void* MutableField(uint32_t number) override;

  PbString header;      // 1
  PbString image;       // 2
  PbString body;        // 3
  PbString footer;      // 4
  int32_t bgcolor = 0;  // 5
  PbString color_code;  // 6
};

class UpgNotice : public PbMessage {
 public:
  UpgNotice();
  void* MutableField(uint32_t number) override;

  PbString header;  // 1
  PbString image;   // 2
  PbString body;    // 3
  PbString footer;  // 4
};

// One component of a response. The integers a response leaves out read 0,
// the defaults of the package record made from it.
class ComponentRet : public PbMessage {
 public:
  ComponentRet();
  void* MutableField(uint32_t number) override;

  PbString name;                          // 1, required
  int32_t ver_code = 0;                   // 2, required
  PbString ver_name;                      // 3, required
  int32_t res_type = 0;                   // 4, required
  int32_t err_code = 0;                   // 5
  PbString url;                           // 6
  PbString sec_url;                       // 7
  int32_t size = 0;                       // 8
  PbString md5;                           // 9
  PbRepeatedField<UpgKeyValue> key_val_;  // 10
};

// The response. Most integers default to -1, which readers take as absent.
class UpgRet : public PbMessage {
 public:
  UpgRet();
  void* MutableField(uint32_t number) override;

  int32_t upd_rst = -1;                    // 1, required
  PbString upd_msg;                        // 2, required
  int32_t url_type = 0;                    // 3, required
  PbString url1;                           // 4, required
  PbString url2;                           // 5, required
  PbString plus;                           // 6
  PbString content;                        // 7
  PbString version;                        // 8
  PbString description;                    // 9
  PbString url3;                           // 10
  int32_t ull_apk_size = -1;               // 11
  int32_t add_size = -1;                   // 12
  PbString reject_log;                     // 13
  PbString accept_log;                     // 14
  PbString confirm_btn;                    // 15
  PbString cancel_btn;                     // 16
  PbString match_pkname;                   // 17
  int32_t silent_install = -1;             // 18
  int32_t match_type = -1;                 // 19
  int32_t display_type = -1;               // 20
  PbString url4;                           // 21
  int32_t publish_type = -1;               // 22
  PbString md5;                            // 23
  PbRepeatedField<UpgKeyValue> key_val;    // 24
  UpgPopup popup;                          // 25
  UpgNotice notice;                        // 26
  PbRepeatedField<ComponentRet> comp_ret;  // 27
};

// The text forms written into the upgrade task's log lines. The pack info's
// sn and lumokey (device identifiers) show as "***" when set, so that they
// never reach a log.
std::string ToDebugString(const UpgParam& param);
std::string ToDebugString(const UpgRet& ret);
std::string ToDebugString(const ComponentRet& component);

}  // namespace drav::upgrade

#endif  // DRAV_UPGRADE_UPGRADE_MESSAGES_H_
