// SPDX-License-Identifier: LicenseRef-proprietary
// Our own multiplexer client: ReadBUID, ReadPairRecord and Connect, each on
// a connection of its own as the multiplexer expects.
#include "base/try.h"
#include "links/iphone/cable.h"
#include "links/iphone/mux.h"
#include "links/iphone/plist_text.h"
#include "platform/socket.h"

namespace cvn::links::iphone::detail {
namespace {

// Reads on a device connection that wait longer than this count as a broken link.
constexpr std::chrono::milliseconds kDeviceLimit{30000};

// A device connection as the clients' byte stream.
class socketConn : public conn {
 public:
  explicit socketConn(std::unique_ptr<platform::Socket> s) : s_(std::move(s)) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (!s_) return Fail("receive: the connection is closed");
    return s_->Read(buf);
  }
  Status Write(std::string_view data) override {
    if (!s_) return Fail("send: the connection is closed");
    return s_->WriteAll(data);
  }
  void Close() override { s_.reset(); }

 private:
  std::unique_ptr<platform::Socket> s_;
};

Result<plistHandle> ask(platform::Socket& sock, plist_t request) {
  std::string body = TRY_WRAP(muxExchange(sock, request, 1), "usbmuxd");
  plistHandle answer = parsePlist(body);
  if (!answer || plist_get_node_type(answer.get()) != PLIST_DICT)
    return Fail("usbmuxd: the answer is no property list");
  return answer;
}

// A "Result" answer's number: 0 is success.
Status resultOf(plist_t answer, const std::string& what) {
  if (stringAt(answer, "MessageType") != "Result") return Fail("usbmuxd: " + what + ": no result");
  uint64_t n = uintAt(answer, "Number");
  if (n != 0) return Fail("usbmuxd: " + what + ": refused (" + std::to_string(n) + ")");
  return {};
}

}  // namespace

Result<std::string> muxBUID() {
  auto sock = TRY(dialMux(muxAnswerLimit));
  plistHandle answer = TRY(ask(*sock, muxRequest("ReadBUID").get()));
  std::string buid = stringAt(answer.get(), "BUID");
  if (buid.empty()) return Fail("usbmuxd: ReadBUID: no BUID");
  return buid;
}

Result<plistHandle> muxPairRecord(const std::string& udid) {
  auto sock = TRY(dialMux(muxAnswerLimit));
  plistHandle req = muxRequest("ReadPairRecord");
  plist_dict_set_item(req.get(), "PairRecordID", plist_new_string(udid.c_str()));
  plistHandle answer = TRY(ask(*sock, req.get()));
  plist_t data = plist_dict_get_item(answer.get(), "PairRecordData");
  if (!data || plist_get_node_type(data) != PLIST_DATA) return Fail(ErrNotPaired);
  uint64_t n = 0;
  const char* bytes = plist_get_data_ptr(data, &n);
  plistHandle record = parsePlist(std::string_view(bytes, n));
  if (!record || plist_get_node_type(record.get()) != PLIST_DICT)
    return Fail("usbmuxd: the pair record is no property list");
  return record;
}

Result<std::unique_ptr<conn>> muxConnect(uint32_t deviceID, uint16_t port) {
  auto sock = TRY(dialMux(kDeviceLimit));
  plistHandle req = muxRequest("Connect");
  plist_dict_set_item(req.get(), "DeviceID", plist_new_uint(deviceID));
  // The port goes in network byte order, read as a little-endian number.
  auto swapped = static_cast<uint16_t>((port >> 8) | (port << 8));
  plist_dict_set_item(req.get(), "PortNumber", plist_new_uint(swapped));
  plistHandle answer = TRY(ask(*sock, req.get()));
  TRY(resultOf(answer.get(), "connect to port " + std::to_string(port)));
  return std::unique_ptr<conn>(std::make_unique<socketConn>(std::move(sock)));
}

}  // namespace cvn::links::iphone::detail
