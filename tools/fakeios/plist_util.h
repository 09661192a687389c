// SPDX-License-Identifier: LicenseRef-proprietary
// Small helpers over libplist for the fake's messages.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string>

namespace cvn::fakeios {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Any property list form (XML or binary); null when the bytes are not one.
inline Plist ParsePlist(const std::string& bytes) {
  plist_t p = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &p);
  return Plist(p);
}

inline std::string ToXML(plist_t p) {
  char* xml = nullptr;
  uint32_t n = 0;
  plist_to_xml(p, &xml, &n);
  std::string out(xml ? xml : "", n);
  plist_to_xml_free(xml);
  return out;
}

// The string at key, or "" when absent or of another kind.
inline std::string StringAt(plist_t dict, const char* key) {
  plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!item || plist_get_node_type(item) != PLIST_STRING) return "";
  uint64_t n = 0;
  const char* s = plist_get_string_ptr(item, &n);
  return std::string(s, n);
}

inline uint64_t UintAt(plist_t dict, const char* key) {
  plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
  uint64_t v = 0;
  if (item && plist_get_node_type(item) == PLIST_UINT) plist_get_uint_val(item, &v);
  return v;
}

inline void SetString(plist_t dict, const char* key, const std::string& value) {
  plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
}
inline void SetUint(plist_t dict, const char* key, uint64_t value) {
  plist_dict_set_item(dict, key, plist_new_uint(value));
}

}  // namespace cvn::fakeios
