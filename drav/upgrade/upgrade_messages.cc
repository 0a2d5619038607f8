/*
 * Declares the field layouts of a family of upgrade messages and renders two of them, UpgParam and
 * UpgRet, plus ComponentRet, as debug text. UpgParam nests pack, mobile, key-value and component
 * parts, and UpgRet nests key-value, popup, notice and component-result parts. Each table in the
 * anonymous namespace lists field number, name, wire type and label, and a static_assert runs it
 * through PbFieldTableIsSupported at compile time. Each message's constructor hands its table to
 * SetFieldTable, and its MutableField maps the same numbers to the matching member through
 * PbFieldAddress. The ToDebugString overloads build multi-line text from the members, masking
 * non-empty sn and lumokey values.
 */
#include "drav/upgrade/upgrade_messages.h"

#include <string>

namespace drav::upgrade {

namespace {

// Both strings are required; this message is the element type of the repeated key_val field in
// UpgParam (5), ComponentRet (10) and UpgRet (24).
constexpr PbFieldInfo kUpgKeyValueFields[] = {
    {1, "key", kPbTypeString, kPbLabelRequired},
    {2, "value", kPbTypeString, kPbLabelRequired},
};
// A table that PbFieldTableIsSupported rejects stops the build here, so an unsupported type or
// label added to a table fails at compile time rather than at run time.
static_assert(PbFieldTableIsSupported(kUpgKeyValueFields));

// Eighteen string fields numbered 1 to 18 in order; ver, bid, pfid, prd, lang and pver are
// required. The numbers must stay in step with the case labels in UpgPackInfo::MutableField, since
// both sides key on them.
constexpr PbFieldInfo kUpgPackInfoFields[] = {
    {1, "sn", kPbTypeString, kPbLabelOptional},
    {2, "fr", kPbTypeString, kPbLabelOptional},
    {3, "ver", kPbTypeString, kPbLabelRequired},
    {4, "bid", kPbTypeString, kPbLabelRequired},
    {5, "pfid", kPbTypeString, kPbLabelRequired},
    {6, "bseq", kPbTypeString, kPbLabelOptional},
    {7, "ch", kPbTypeString, kPbLabelOptional},
    {8, "prd", kPbTypeString, kPbLabelRequired},
    {9, "lang", kPbTypeString, kPbLabelRequired},
    {10, "btype", kPbTypeString, kPbLabelOptional},
    {11, "bmode", kPbTypeString, kPbLabelOptional},
    {12, "pver", kPbTypeString, kPbLabelRequired},
    {13, "sver", kPbTypeString, kPbLabelOptional},
    {14, "lumokey", kPbTypeString, kPbLabelOptional},
    {15, "aid", kPbTypeString, kPbLabelOptional},
    {16, "bids", kPbTypeString, kPbLabelOptional},
    {17, "bidf", kPbTypeString, kPbLabelOptional},
    {18, "kt", kPbTypeString, kPbLabelOptional},
};
static_assert(PbFieldTableIsSupported(kUpgPackInfoFields));

// All eleven fields are optional; width, height and rms_size are int32 and the rest are strings.
constexpr PbFieldInfo kUpgMobileInfoFields[] = {
    {1, "imei", kPbTypeString, kPbLabelOptional},    {2, "ua", kPbTypeString, kPbLabelOptional},
    {3, "width", kPbTypeInt32, kPbLabelOptional},    {4, "height", kPbTypeInt32, kPbLabelOptional},
    {5, "imsi", kPbTypeString, kPbLabelOptional},    {6, "sms_no", kPbTypeString, kPbLabelOptional},
    {7, "rms_size", kPbTypeInt32, kPbLabelOptional}, {8, "mac", kPbTypeString, kPbLabelOptional},
    {9, "brand", kPbTypeString, kPbLabelOptional},   {10, "model", kPbTypeString, kPbLabelOptional},
    {11, "rom", kPbTypeString, kPbLabelOptional},
};
static_assert(PbFieldTableIsSupported(kUpgMobileInfoFields));

// name and code are required; code and type are int32, so their members must be int32-typed for
// PbFieldAddress to hand back the right storage.
constexpr PbFieldInfo kUpgComponentFields[] = {
    {1, "name", kPbTypeString, kPbLabelRequired},
    {2, "code", kPbTypeInt32, kPbLabelRequired},
    {3, "ver", kPbTypeString, kPbLabelOptional},
    {4, "type", kPbTypeInt32, kPbLabelOptional},
};
static_assert(PbFieldTableIsSupported(kUpgComponentFields));

// pack_info and mobile_info are required single nested messages, while key_val and components are
// repeated nested messages. target_prod (4, int32) and target_product (6, string) are separate
// fields with separate members.
constexpr PbFieldInfo kUpgParamFields[] = {
    {1, "pack_info", kPbTypeMessage, kPbLabelRequired},
    {2, "mobile_info", kPbTypeMessage, kPbLabelRequired},
    {3, "upd_type", kPbTypeInt32, kPbLabelOptional},
    {4, "target_prod", kPbTypeInt32, kPbLabelOptional},
    {5, "key_val", kPbTypeMessage, kPbLabelRepeated},
    {6, "target_product", kPbTypeString, kPbLabelRequired},
    {7, "components", kPbTypeMessage, kPbLabelRepeated},
};
static_assert(PbFieldTableIsSupported(kUpgParamFields));

// Numbers 1 to 4 carry the same names and types as kUpgNoticeFields; bgcolor (int32) and
// color_code (string) are added on top.
constexpr PbFieldInfo kUpgPopupFields[] = {
    {1, "header", kPbTypeString, kPbLabelOptional},
    {2, "image", kPbTypeString, kPbLabelOptional},
    {3, "body", kPbTypeString, kPbLabelOptional},
    {4, "footer", kPbTypeString, kPbLabelOptional},
    {5, "bgcolor", kPbTypeInt32, kPbLabelOptional},
    {6, "color_code", kPbTypeString, kPbLabelOptional},
};
static_assert(PbFieldTableIsSupported(kUpgPopupFields));

constexpr PbFieldInfo kUpgNoticeFields[] = {
    {1, "header", kPbTypeString, kPbLabelOptional},
    {2, "image", kPbTypeString, kPbLabelOptional},
    {3, "body", kPbTypeString, kPbLabelOptional},
    {4, "footer", kPbTypeString, kPbLabelOptional},
};
static_assert(PbFieldTableIsSupported(kUpgNoticeFields));

// The first four fields are required. Field 10 is named key_val_ with a trailing underscore,
// matching the member it resolves to in ComponentRet::MutableField.
constexpr PbFieldInfo kComponentRetFields[] = {
    {1, "name", kPbTypeString, kPbLabelRequired},
    {2, "ver_code", kPbTypeInt32, kPbLabelRequired},
    {3, "ver_name", kPbTypeString, kPbLabelRequired},
    {4, "res_type", kPbTypeInt32, kPbLabelRequired},
    {5, "err_code", kPbTypeInt32, kPbLabelOptional},
    {6, "url", kPbTypeString, kPbLabelOptional},
    {7, "sec_url", kPbTypeString, kPbLabelOptional},
    {8, "size", kPbTypeInt32, kPbLabelOptional},
    {9, "md5", kPbTypeString, kPbLabelOptional},
    {10, "key_val_", kPbTypeMessage, kPbLabelRepeated},
};
static_assert(PbFieldTableIsSupported(kComponentRetFields));

// Twenty-seven fields, of which 1 to 5 are required. Fields 24 to 27 are nested messages: key_val
// and comp_ret are repeated, popup and notice are single and optional.
constexpr PbFieldInfo kUpgRetFields[] = {
    {1, "upd_rst", kPbTypeInt32, kPbLabelRequired},
    {2, "upd_msg", kPbTypeString, kPbLabelRequired},
    {3, "url_type", kPbTypeInt32, kPbLabelRequired},
    {4, "url1", kPbTypeString, kPbLabelRequired},
    {5, "url2", kPbTypeString, kPbLabelRequired},
    {6, "plus", kPbTypeString, kPbLabelOptional},
    {7, "content", kPbTypeString, kPbLabelOptional},
    {8, "version", kPbTypeString, kPbLabelOptional},
    {9, "description", kPbTypeString, kPbLabelOptional},
    {10, "url3", kPbTypeString, kPbLabelOptional},
    {11, "ull_apk_size", kPbTypeInt32, kPbLabelOptional},
    {12, "add_size", kPbTypeInt32, kPbLabelOptional},
    {13, "reject_log", kPbTypeString, kPbLabelOptional},
    {14, "accept_log", kPbTypeString, kPbLabelOptional},
    {15, "confirm_btn", kPbTypeString, kPbLabelOptional},
    {16, "cancel_btn", kPbTypeString, kPbLabelOptional},
    {17, "match_pkname", kPbTypeString, kPbLabelOptional},
    {18, "silent_install", kPbTypeInt32, kPbLabelOptional},
    {19, "match_type", kPbTypeInt32, kPbLabelOptional},
    {20, "display_type", kPbTypeInt32, kPbLabelOptional},
    {21, "url4", kPbTypeString, kPbLabelOptional},
    {22, "publish_type", kPbTypeInt32, kPbLabelOptional},
    {23, "md5", kPbTypeString, kPbLabelOptional},
    {24, "key_val", kPbTypeMessage, kPbLabelRepeated},
    {25, "popup", kPbTypeMessage, kPbLabelOptional},
    {26, "notice", kPbTypeMessage, kPbLabelOptional},
    {27, "comp_ret", kPbTypeMessage, kPbLabelRepeated},
};
static_assert(PbFieldTableIsSupported(kUpgRetFields));
}  // namespace

// Passing the table in the constructor ties every UpgKeyValue instance to kUpgKeyValueFields
// before any field is touched.
UpgKeyValue::UpgKeyValue() {
  SetFieldTable(kUpgKeyValueFields);
}

// Returns the address of the member for a field number: 1 gives key, 2 gives value. Any other
// number, including 0 or one missing from the table, gives nullptr, so callers must check before
// writing through it.
void* UpgKeyValue::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(key);
    case 2:
      return PbFieldAddress(value);
    default:
      return nullptr;
  }
}

UpgPackInfo::UpgPackInfo() {
  SetFieldTable(kUpgPackInfoFields);
}

// Cases 1 to 18 follow the table order one to one; for example, number 12 resolves to pver.
// Anything outside that range returns nullptr.
void* UpgPackInfo::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(sn);
    case 2:
      return PbFieldAddress(fr);
    case 3:
      return PbFieldAddress(ver);
    case 4:
      return PbFieldAddress(bid);
    case 5:
      return PbFieldAddress(pfid);
    case 6:
      return PbFieldAddress(bseq);
    case 7:
      return PbFieldAddress(ch);
    case 8:
      return PbFieldAddress(prd);
    case 9:
      return PbFieldAddress(lang);
    case 10:
      return PbFieldAddress(btype);
    case 11:
      return PbFieldAddress(bmode);
    case 12:
      return PbFieldAddress(pver);
    case 13:
      return PbFieldAddress(sver);
    case 14:
      return PbFieldAddress(lumokey);
    case 15:
      return PbFieldAddress(aid);
    case 16:
      return PbFieldAddress(bids);
    case 17:
      return PbFieldAddress(bidf);
    case 18:
      return PbFieldAddress(kt);
    default:
      return nullptr;
  }
}

UpgMobileInfo::UpgMobileInfo() {
  SetFieldTable(kUpgMobileInfoFields);
}

// Cases 3, 4 and 7 resolve to the int32 members width, height and rms_size, matching their
// kPbTypeInt32 entries. The other cases resolve to string members.
void* UpgMobileInfo::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(imei);
    case 2:
      return PbFieldAddress(ua);
    case 3:
      return PbFieldAddress(width);
    case 4:
      return PbFieldAddress(height);
    case 5:
      return PbFieldAddress(imsi);
    case 6:
      return PbFieldAddress(sms_no);
    case 7:
      return PbFieldAddress(rms_size);
    case 8:
      return PbFieldAddress(mac);
    case 9:
      return PbFieldAddress(brand);
    case 10:
      return PbFieldAddress(model);
    case 11:
      return PbFieldAddress(rom);
    default:
      return nullptr;
  }
}

UpgComponent::UpgComponent() {
  SetFieldTable(kUpgComponentFields);
}

void* UpgComponent::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(name);
    case 2:
      return PbFieldAddress(code);
    case 3:
      return PbFieldAddress(ver);
    case 4:
      return PbFieldAddress(type);
    default:
      return nullptr;
  }
}

UpgParam::UpgParam() {
  SetFieldTable(kUpgParamFields);
}

// For message-typed numbers, the result is the address of a nested object (1, 2) or of a repeated
// container (5, 7), not of a scalar. Number 4 resolves to target_prod and 6 to target_product.
void* UpgParam::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(pack_info);
    case 2:
      return PbFieldAddress(mobile_info);
    case 3:
      return PbFieldAddress(upd_type);
    case 4:
      return PbFieldAddress(target_prod);
    case 5:
      return PbFieldAddress(key_val);
    case 6:
      return PbFieldAddress(target_product);
    case 7:
      return PbFieldAddress(components);
    default:
      return nullptr;
  }
}

UpgPopup::UpgPopup() {
  SetFieldTable(kUpgPopupFields);
}

// Same mapping as UpgNotice for 1 to 4, plus 5 for bgcolor and 6 for color_code.
void* UpgPopup::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(header);
    case 2:
      return PbFieldAddress(image);
    case 3:
      return PbFieldAddress(body);
    case 4:
      return PbFieldAddress(footer);
    case 5:
      return PbFieldAddress(bgcolor);
    case 6:
      return PbFieldAddress(color_code);
    default:
      return nullptr;
  }
}

UpgNotice::UpgNotice() {
  SetFieldTable(kUpgNoticeFields);
}

void* UpgNotice::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(header);
    case 2:
      return PbFieldAddress(image);
    case 3:
      return PbFieldAddress(body);
    case 4:
      return PbFieldAddress(footer);
    default:
      return nullptr;
  }
}

ComponentRet::ComponentRet() {
  SetFieldTable(kComponentRetFields);
}

// Number 10 resolves to the repeated key_val_ container.
void* ComponentRet::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(name);
    case 2:
      return PbFieldAddress(ver_code);
    case 3:
      return PbFieldAddress(ver_name);
    case 4:
      return PbFieldAddress(res_type);
    case 5:
      return PbFieldAddress(err_code);
    case 6:
      return PbFieldAddress(url);
    case 7:
      return PbFieldAddress(sec_url);
    case 8:
      return PbFieldAddress(size);
    case 9:
      return PbFieldAddress(md5);
    case 10:
      return PbFieldAddress(key_val_);
    default:
      return nullptr;
  }
}

UpgRet::UpgRet() {
  SetFieldTable(kUpgRetFields);
}

// Numbers 1 to 27 each map to the member of the same name in kUpgRetFields. Numbers 25 and 26 give
// single nested messages, while 24 and 27 give repeated containers.
void* UpgRet::MutableField(uint32_t number) {
  switch (number) {
    case 1:
      return PbFieldAddress(upd_rst);
    case 2:
      return PbFieldAddress(upd_msg);
    case 3:
      return PbFieldAddress(url_type);
    case 4:
      return PbFieldAddress(url1);
    case 5:
      return PbFieldAddress(url2);
    case 6:
      return PbFieldAddress(plus);
    case 7:
      return PbFieldAddress(content);
    case 8:
      return PbFieldAddress(version);
    case 9:
      return PbFieldAddress(description);
    case 10:
      return PbFieldAddress(url3);
    case 11:
      return PbFieldAddress(ull_apk_size);
    case 12:
      return PbFieldAddress(add_size);
    case 13:
      return PbFieldAddress(reject_log);
    case 14:
      return PbFieldAddress(accept_log);
    case 15:
      return PbFieldAddress(confirm_btn);
    case 16:
      return PbFieldAddress(cancel_btn);
    case 17:
      return PbFieldAddress(match_pkname);
    case 18:
      return PbFieldAddress(silent_install);
    case 19:
      return PbFieldAddress(match_type);
    case 20:
      return PbFieldAddress(display_type);
    case 21:
      return PbFieldAddress(url4);
    case 22:
      return PbFieldAddress(publish_type);
    case 23:
      return PbFieldAddress(md5);
    case 24:
      return PbFieldAddress(key_val);
    case 25:
      return PbFieldAddress(popup);
    case 26:
      return PbFieldAddress(notice);
    case 27:
      return PbFieldAddress(comp_ret);
    default:
      return nullptr;
  }
}
// --- Debug text ---------------------------------------------------------------

namespace {

// Device identifiers never reach a log.
std::string Hidden(const PbString& text) {
  // An empty value stays empty, so an absent field still looks absent; any non-empty value,
  // whatever its length, becomes exactly "***". For example, "abc" gives "***".
  return text.length() == 0 ? std::string() : "***";
}

// Only sn and lumokey pass through Hidden; every other field is printed as its ToString text, in
// table order inside braces.
std::string PackInfoText(const UpgPackInfo& p) {
  return "{sn:" + Hidden(p.sn) + ",fr:" + p.fr.ToString() + ",ver:" + p.ver.ToString() +
         ",bid:" + p.bid.ToString() + ",pfid:" + p.pfid.ToString() + ",bseq:" + p.bseq.ToString() +
         ",ch:" + p.ch.ToString() + ",prd:" + p.prd.ToString() + ",lang:" + p.lang.ToString() +
         ",btype:" + p.btype.ToString() + ",bmode:" + p.bmode.ToString() +
         ",pver:" + p.pver.ToString() + ",sver:" + p.sver.ToString() +
         ",lumokey:" + Hidden(p.lumokey) + ",aid:" + p.aid.ToString() +
         ",bids:" + p.bids.ToString() + ",bidf:" + p.bidf.ToString() + ",kt:" + p.kt.ToString() +
         "}";
}

std::string MobileInfoText(const UpgMobileInfo& m) {
  // Every field, including imei, imsi, mac and sms_no, is printed as its ToString text without
  // masking. rms_size appears under the label "rms".
  return "{imei:" + m.imei.ToString() + ",ua:" + m.ua.ToString() +
         ",width:" + std::to_string(m.width) + ",height:" + std::to_string(m.height) +
         ",imsi:" + m.imsi.ToString() + ",sms_no:" + m.sms_no.ToString() +
         ",rms:" + std::to_string(m.rms_size) + ",mac:" + m.mac.ToString() +
         ",brand:" + m.brand.ToString() + ",model:" + m.model.ToString() +
         ",rom:" + m.rom.ToString() + "}";
}

std::string ComponentsText(const PbRepeatedField<UpgComponent>& components) {
  // The header carries the element count and a newline. With zero components the whole result is
  // "{components count:0\n}".
  std::string text = "{components count:" + std::to_string(components.size()) + "\n";
  for (size_t i = 0; i < components.size(); ++i) {
    // Get returns a pointer and is dereferenced; the loop bound keeps i below size(). code is not
    // printed, only name, ver and type, each entry ending in ';'.
    const UpgComponent& c = *components.Get(i);
    text += "name:" + c.name.ToString() + ",ver:" + c.ver.ToString() +
            ",type:" + std::to_string(c.type) + ";";
  }
  return text + "}";
}

std::string KeyValuesText(const PbRepeatedField<UpgKeyValue>& entries) {
  // For two entries a=1 and b=2, the result is "{kv count:2\n[a:1;b:2;]}"; with none it is "{kv
  // count:0\n[]}".
  std::string text = "{kv count:" + std::to_string(entries.size()) + "\n[";
  for (size_t i = 0; i < entries.size(); ++i)
    text += entries.Get(i)->key.ToString() + ":" + entries.Get(i)->value.ToString() + ";";
  return text + "]}";
}

// "<label:>" and the value, on a line of its own.
std::string Line(const char* label, const std::string& value) {
  // For example, Line("size", "42") gives "<size:>42\n". The value is inserted as is, so a
  // multi-line value spreads over several lines after the label.
  return std::string("<") + label + ":>" + value + "\n";
}
// Converts with ToString and delegates, so string fields print exactly as PbString renders them.
std::string Line(const char* label, const PbString& value) {
  return Line(label, value.ToString());
}
// Converts with std::to_string and delegates; for example, -1 prints as "<err_code:>-1\n".
std::string Line(const char* label, int32_t value) {
  return Line(label, std::to_string(value));
}

}  // namespace

std::string ToDebugString(const UpgParam& p) {
  // Line("components", "") emits a bare "<components:>\n" header. ComponentsText then follows
  // outside any Line wrapper, and an extra "\n" separates it from the kv line that ends the text.
  return "UpgParam:\n" + Line("packinfo", PackInfoText(p.pack_info)) +
         Line("mobileinfo", MobileInfoText(p.mobile_info)) + Line("upd_type", p.upd_type) +
         Line("target_prod", p.target_prod) + Line("target_product", p.target_product) +
         Line("components", "") + ComponentsText(p.components) + "\n" +
         Line("kv", KeyValuesText(p.key_val));
}

std::string ToDebugString(const ComponentRet& c) {
  // res_type is printed under the label "resp_type". key_val_ follows a bare "<key_val:>" header,
  // and a trailing "\n" closes the text.
  return "ComponentRet:\n" + Line("name", c.name) + Line("ver_code", c.ver_code) +
         Line("ver_name", c.ver_name) + Line("resp_type", c.res_type) +
         Line("err_code", c.err_code) + Line("url", c.url) + Line("sec_url", c.sec_url) +
         Line("size", c.size) + Line("md5", c.md5) + Line("key_val", "") +
         KeyValuesText(c.key_val_) + "\n";
}

std::string ToDebugString(const UpgRet& r) {
  // Unlike the other two overloads, this text has no type-name header. url_type is labelled
  // "upd_type" and ull_apk_size "all_apk_size", so log searches must use those labels. popup and
  // notice are not printed.
  std::string text =
      Line("upd_rst", r.upd_rst) + Line("upd_msg", r.upd_msg) + Line("upd_type", r.url_type) +
      Line("url1", r.url1) + Line("url2", r.url2) + Line("plus", r.plus) +
      Line("content", r.content) + Line("version", r.version) + Line("description", r.description) +
      Line("url3", r.url3) + Line("all_apk_size", r.ull_apk_size) + Line("add_size", r.add_size) +
      Line("reject_log", r.reject_log) + Line("accept_log", r.accept_log) +
      Line("confirm_btn", r.confirm_btn) + Line("cancel_btn", r.cancel_btn) +
      Line("match_pkname", r.match_pkname) + Line("silent_install", r.silent_install) +
      Line("match_type", r.match_type) + Line("display_type", r.display_type) +
      Line("url4", r.url4) + Line("publish_type", r.publish_type) + Line("md5", r.md5) +
      Line("key_val", KeyValuesText(r.key_val));
  // Each ComponentRet is rendered with its own ToDebugString, which is multi-line, and entries are
  // separated by ';'.
  std::string components = "{components ret count:" + std::to_string(r.comp_ret.size()) + "\n";
  for (size_t i = 0; i < r.comp_ret.size(); ++i)
    components += ToDebugString(*r.comp_ret.Get(i)) + ";";
  // The component block goes into a single Line, so its embedded newlines follow the
  // "<componentsRet:>" label, closed by "}" and a final newline.
  return text + Line("componentsRet", components + "}");
}

}  // namespace drav::upgrade
