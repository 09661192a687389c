// One phone found on a link, as the device listings show it.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace cvn::protocol {

struct Device {
  std::string UDID;  // "id": the link's identifier of the phone
  std::string Name;
  std::string Model;
  int64_t LinkMbps = 0;  // left out when 0
  int64_t Capacity = 0;  // "capacityBytes", left out when 0
  std::string State;
  std::string Error;  // left out when empty
};

inline void to_json(json::Json& j, const Device& d) {
  j = json::Json::object();
  json::Put(j, "id", d.UDID);
  json::Put(j, "name", d.Name);
  json::Put(j, "model", d.Model);
  json::PutSome(j, "linkMbps", d.LinkMbps);
  json::PutSome(j, "capacityBytes", d.Capacity);
  json::Put(j, "state", d.State);
  json::PutSome(j, "error", d.Error);
}

}  // namespace cvn::protocol
