// SPDX-License-Identifier: LicenseRef-proprietary
// The multiplexer's device list: one direct ListDevices request for the
// speeds (libusbmuxd's device record has none) and for telling a silent
// multiplexer at once.
#include "links/iphone/cable.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstring>

#include "base/try.h"
#include "links/iphone/framed.h"
#include "links/iphone/iphone.h"
#include "links/iphone/mux.h"
#include "links/iphone/plist_text.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace cvn::links::iphone::detail {

// Talks to the multiplexer directly over a socket and turns its answer into device entries.
// muxDevices drives this: dialMux connects to the address that muxAddress picks, muxExchange sends
// the request that muxRequest builds and muxMessage frames, and parseDeviceList reads the body
// that comes back. A message is a 16-byte header of four little-endian numbers with a property
// list behind it. The limit is a mutable global read on each muxDevices call, so a new value
// counts from the next call on.
std::chrono::milliseconds muxAnswerLimit{2000};

// A null dict, a missing key and a value of another type all give "", so callers need no check of
// their own. The text is copied out by its length and outlives the list.
std::string stringAt(plist_t dict, const char* key) {
  plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!item || plist_get_node_type(item) != PLIST_STRING) return "";
  uint64_t n = 0;
  const char* s = plist_get_string_ptr(item, &n);
  return std::string(s, n);
}

// 0 stands for a missing key as well as for a stored 0; parseDeviceList relies on that to look for
// DeviceID in a second place.
uint64_t uintAt(plist_t dict, const char* key) {
  plist_t item = dict ? plist_dict_get_item(dict, key) : nullptr;
  uint64_t v = 0;
  if (item && plist_get_node_type(item) == PLIST_UINT) plist_get_uint_val(item, &v);
  return v;
}

namespace {

constexpr uint32_t kPlistMessage = 8;

uint32_t le32(const char* p) {
  uint32_t v = 0;
  // From the highest byte down: 2c 01 00 00 gives 0x12c, or 300. The cast keeps a byte of 0x80 or
  // more from being sign-extended.
  for (int i = 3; i >= 0; i--)
    v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string muxAddress() {
  auto env = platform::Getenv("USBMUXD_SOCKET_ADDRESS");
  // A variable that is set but empty counts as unset.
  if (env && !env->empty()) return *env;
  // Apple's service on Windows listens on loopback TCP.
  if (std::string_view(platform::kOS) == "windows") return "127.0.0.1:27015";
  return "UNIX:/var/run/usbmuxd";
}

Result<std::unique_ptr<platform::Socket>> dialMux(std::chrono::milliseconds limit) {
  std::string address = muxAddress();
  if (address.starts_with("UNIX:")) return platform::DialUnix(address.substr(5), limit);
  // For "[v6]:port" the closing bracket is found at 3, which gives "v6" and "port". The brackets
  // keep the host's own colons apart from the one before the port.
  if (address.starts_with("[")) {
    auto close = address.find("]:");
    if (close == std::string::npos) return Fail("bad usbmuxd address " + address);
    return platform::DialTCP(address.substr(1, close - 1), address.substr(close + 2), limit);
  }
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Fail("bad usbmuxd address " + address);
  return platform::DialTCP(address.substr(0, colon), address.substr(colon + 1), limit);
}

std::string muxMessage(plist_t body, uint32_t tag) {
  std::string xml = plistXML(body);
  std::string out;
  // The length counts the header's four 4-byte fields too: 300 bytes of XML are announced as 316.
  put32(out, static_cast<uint32_t>(16 + xml.size()));
  put32(out, 1);  // the plist protocol's version
  put32(out, kPlistMessage);
  put32(out, tag);
  return out + xml;
}

Result<std::string> muxExchange(platform::Socket& sock, plist_t request, uint32_t tag) {
  TRY(sock.WriteAll(muxMessage(request, tag)));
  char header[16];
  TRY(sock.ReadFull(header));
  uint32_t length = le32(header);
  // Checked before the subtraction and the allocation: a length below 16 would wrap around to a
  // huge size, and one above 16 MiB is refused.
  if (length < 16 || length > (16u << 20)) return Fail("bad answer length");
  std::string body(length - 16, '\0');
  TRY(sock.ReadFull(body));
  return body;
}

plistHandle muxRequest(const char* type) {
  plistHandle req(plist_new_dict());
  // The dict takes over each new string node, so freeing the handle frees the whole request.
  plist_dict_set_item(req.get(), "MessageType", plist_new_string(type));
  plist_dict_set_item(req.get(), "ClientVersionString", plist_new_string("cvn"));
  plist_dict_set_item(req.get(), "ProgName", plist_new_string("cvn"));
  return req;
}

Result<std::vector<cableEntry>> parseDeviceList(const std::string& bytes) {
  plistHandle root = parsePlist(bytes);
  if (!root) return Fail("usbmuxd: the device list is no property list");
  plist_t list = plist_get_node_type(root.get()) == PLIST_DICT
                     ? plist_dict_get_item(root.get(), "DeviceList")
                     : nullptr;
  if (!list || plist_get_node_type(list) != PLIST_ARRAY)
    return Fail("usbmuxd: the answer holds no device list");
  std::vector<cableEntry> out;
  for (uint32_t i = 0; i < plist_array_get_size(list); i++) {
    plist_t entry = plist_array_get_item(list, i);
    plist_t props = plist_dict_get_item(entry, "Properties");
    // An entry without properties is passed over, as is one without a serial below; neither fails
    // the whole list.
    if (!props || plist_get_node_type(props) != PLIST_DICT) continue;
    cableEntry e;
    e.serial = stringAt(props, "SerialNumber");
    e.connectionType = stringAt(props, "ConnectionType");
    e.speedBits = static_cast<int64_t>(uintAt(props, "ConnectionSpeed"));
    e.deviceID = static_cast<uint32_t>(uintAt(entry, "DeviceID"));
    if (e.deviceID == 0) e.deviceID = static_cast<uint32_t>(uintAt(props, "DeviceID"));
    if (!e.serial.empty()) out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<cableEntry>> muxDevices() {
  auto sock = dialMux(muxAnswerLimit);
  if (!sock) {
    return Fail(
        Error::Mark(ErrUsbmuxdSilent, Error::Wrap(ErrUsbmuxdSilent.Text, std::move(sock).error())));
  }
  // The temporary request handle lives until the end of this full expression, so the list stays
  // valid throughout the exchange.
  auto body = muxExchange(**sock, muxRequest("ListDevices").get(), 1);
  if (!body) {
    // No answer in time, or the stream closed unanswered: nobody serves there.
    if (IsErrno(body.error(), EAGAIN) || Is(body.error(), platform::ErrConnectionClosed) ||
        IsErrno(body.error(), ECONNRESET)) {
      return Fail(Error::Mark(ErrUsbmuxdSilent,
                              Error::Wrap(ErrUsbmuxdSilent.Text, std::move(body).error())));
    }
    // Other failures, such as a bad answer length, do not mark the multiplexer as silent.
    return Fail(Error::Wrap("usbmuxd", std::move(body).error()));
  }
  return parseDeviceList(*body);
}

}  // namespace cvn::links::iphone::detail
