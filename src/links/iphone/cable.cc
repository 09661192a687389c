// SPDX-License-Identifier: LicenseRef-proprietary
// The multiplexer's device list: one direct ListDevices request for the
// speeds (the client library's device record has none) and for telling a
// silent multiplexer at once, then the client library's own list.
#include <plist/plist.h>
#include <usbmuxd.h>

#include <cerrno>
#include <cstring>

#include "base/try.h"
#include "links/iphone/cable.h"
#include "links/iphone/iphone.h"
#include "links/iphone/plist_text.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace cvn::links::iphone::detail {

// Finds the phones attached by USB and the speed of each connection. cable first runs muxDevices,
// which dials the address from muxAddress, exchanges one framed property list and hands the body
// to parseDeviceList; if that fails, the client library is not asked at all. The library's list
// then decides which phones are returned, and the direct answer only adds speeds, matched by
// serial.
std::chrono::milliseconds muxAnswerLimit{2000};

// A null dict, an absent key and a value of another type all give an empty string, so callers need
// no checks but cannot tell these cases apart. The library's pointer belongs to the node; the
// result is a copy that outlives the tree.
std::string stringAt(plist_t dict, const char* key) {
  plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!item || plist_get_node_type(item) != PLIST_STRING) return "";
  uint64_t n = 0;
  const char* s = plist_get_string_ptr(item, &n);
  return std::string(s, n);
}

namespace {

constexpr uint32_t kPlistMessage = 8;

uint64_t uintAt(plist_t dict, const char* key) {
  plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
  uint64_t v = 0;
  if (item && plist_get_node_type(item) == PLIST_UINT) plist_get_uint_val(item, &v);
  return v;
}

// The two device lists may spell one serial differently, so both sides are stripped before
// comparing: AB-12 and AB12 must match.
std::string withoutDashes(std::string s) {
  std::erase(s, '-');
  return s;
}

Result<std::unique_ptr<platform::Socket>> dialMux(const std::string& address) {
  if (address.starts_with("UNIX:")) return platform::DialUnix(address.substr(5), muxAnswerLimit);
  // Handled before the last-colon rule, which would keep the brackets in the host. For
  // "[::1]:27015" close is 4, so the host is "::1" and the port "27015".
  if (address.starts_with("[")) {
    auto close = address.find("]:");
    if (close == std::string::npos) return Fail("bad usbmuxd address " + address);
    return platform::DialTCP(address.substr(1, close - 1), address.substr(close + 2),
                             muxAnswerLimit);
  }
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Fail("bad usbmuxd address " + address);
  return platform::DialTCP(address.substr(0, colon), address.substr(colon + 1), muxAnswerLimit);
}

std::string listRequest() {
  plist_t req = plist_new_dict();
  plist_dict_set_item(req, "MessageType", plist_new_string("ListDevices"));
  plist_dict_set_item(req, "ClientVersionString", plist_new_string("cvn"));
  plist_dict_set_item(req, "ProgName", plist_new_string("cvn"));
  char* xml = nullptr;
  uint32_t n = 0;
  plist_to_xml(req, &xml, &n);
  plist_free(req);
  std::string body(xml, n);
  plist_to_xml_free(xml);
  // The first word counts the header too: a 400-byte body gives 416. muxDevices subtracts the same
  // 16 from the answer's length.
  uint32_t header[4] = {static_cast<uint32_t>(16 + body.size()), 1, kPlistMessage, 1};
  return std::string(reinterpret_cast<const char*>(header), 16) + body;
}

uint32_t le32(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

std::string muxAddress() {
  auto env = platform::Getenv("USBMUXD_SOCKET_ADDRESS");
  if (env && !env->empty()) return *env;
  return "UNIX:/var/run/usbmuxd";
}

Result<std::vector<cableEntry>> parseDeviceList(const std::string& bytes) {
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return Fail("usbmuxd: the device list is no property list");
  // list and the nodes under it are borrowed from root; hold frees the whole tree on each return
  // below.
  std::unique_ptr<void, void (*)(plist_t)> hold(root, plist_free);
  plist_t list =
      plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "DeviceList") : nullptr;
  if (!list || plist_get_node_type(list) != PLIST_ARRAY)
    return Fail("usbmuxd: the answer holds no device list");
  std::vector<cableEntry> out;
  for (uint32_t i = 0; i < plist_array_get_size(list); i++) {
    plist_t props = plist_dict_get_item(plist_array_get_item(list, i), "Properties");
    if (!props || plist_get_node_type(props) != PLIST_DICT) continue;
    cableEntry e;
    e.serial = stringAt(props, "SerialNumber");
    e.connectionType = stringAt(props, "ConnectionType");
    e.speedBits = static_cast<int64_t>(uintAt(props, "ConnectionSpeed"));
    if (!e.serial.empty()) out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<cableEntry>> muxDevices() {
  auto sock = dialMux(muxAddress());
  if (!sock) {
    return Fail(
        Error::Mark(ErrUsbmuxdSilent, Error::Wrap(ErrUsbmuxdSilent.Text, std::move(sock).error())));
  }
  // TRY returns from the lambda, not from muxDevices, so a failure of the exchange reaches the one
  // place below that sorts it.
  auto exchange = [&]() -> Result<std::string> {
    TRY((*sock)->WriteAll(listRequest()));
    char header[16];
    TRY((*sock)->ReadFull(header));
    uint32_t length = le32(header);
    // Checked before the subtraction and the allocation: a length of 15 would wrap round to a huge
    // size. Exactly 16 passes with an empty body, which parseDeviceList then refuses.
    if (length < 16 || length > (16u << 20)) return Fail("bad answer length");
    std::string body(length - 16, '\0');
    TRY((*sock)->ReadFull(body));
    return body;
  };
  auto body = exchange();
  if (!body) {
    // No answer in time, or the stream closed unanswered: nobody serves there.
    if (IsErrno(body.error(), EAGAIN) || Is(body.error(), platform::ErrConnectionClosed) ||
        IsErrno(body.error(), ECONNRESET)) {
      return Fail(Error::Mark(ErrUsbmuxdSilent,
                              Error::Wrap(ErrUsbmuxdSilent.Text, std::move(body).error())));
    }
    return Fail(Error::Wrap("usbmuxd", std::move(body).error()));
  }
  return parseDeviceList(*body);
}

Result<std::vector<cableEntry>> cable() {
  auto direct = TRY(muxDevices());
  usbmuxd_device_info_t* list = nullptr;
  int n = usbmuxd_get_device_list(&list);
  if (n < 0) return Fail(Error::Wrap("usbmuxd", Error::FromErrno(-n)));
  std::vector<cableEntry> out;
  for (int i = 0; i < n; i++) {
    // The library can also list phones reached over the network; without this test a phone
    // attached both ways could appear twice.
    if (list[i].conn_type != CONNECTION_TYPE_USB) continue;
    cableEntry e{list[i].udid, "USB", 0};
    // Without a match the speed stays 0 and the phone is still returned.
    for (const auto& d : direct) {
      if (withoutDashes(d.serial) == withoutDashes(e.serial)) e.speedBits = d.speedBits;
    }
    out.push_back(std::move(e));
  }
  usbmuxd_device_list_free(&list);
  return out;
}

}  // namespace cvn::links::iphone::detail
