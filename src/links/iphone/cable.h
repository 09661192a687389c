// SPDX-License-Identifier: LicenseRef-proprietary
// The iPhone link's own parts behind List and Open: the multiplexer's device
// list, the per-phone probe and the opening of the app's container. Nothing
// here is for other packages; the tests reach in.
//
// Two clients of the multiplexer and lockdown fill the middle part: on Linux
// libimobiledevice (imobiledevice.cc), on Windows our own (mux_client.cc,
// lockdown.cc, tls.cc, own_client.cc), which the Linux tests also build.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/device.h"
#include "protocol/transport.h"

namespace cvn::platform {
class Socket;
}

namespace cvn::links::iphone::detail {

class conn;

// One device as the multiplexer lists it.
struct cableEntry {
  std::string serial;  // as the multiplexer client spells it (the UDID)
  std::string connectionType;
  int64_t speedBits = 0;
  uint32_t deviceID = 0;  // the multiplexer's number for it, for Connect
};

// The multiplexer's address: USBMUXD_SOCKET_ADDRESS when set ("UNIX:/path",
// "host:port", "[v6]:port"), else the UNIX socket /var/run/usbmuxd.
std::string muxAddress();
// How long the direct ListDevices may wait for the multiplexer's answer.
extern std::chrono::milliseconds muxAnswerLimit;
// One ListDevices request on the multiplexer's socket: serials, connection
// types and speeds. A multiplexer that cannot be dialled or does not answer
// in time fails with ErrUsbmuxdSilent.
Result<std::vector<cableEntry>> muxDevices();
// The device list of a ListDevices answer's property list.
Result<std::vector<cableEntry>> parseDeviceList(const std::string& plist);

// A connection to the multiplexer at muxAddress(); reads and writes wait at most limit.
Result<std::unique_ptr<platform::Socket>> dialMux(std::chrono::milliseconds limit);

// The iPhones on the cable (connection type "USB" only), through the
// multiplexer client, with the speeds of the direct request.
Result<std::vector<cableEntry>> cable();

// What the listing shows of a phone: lockdown's values.
struct phoneValues {
  std::string name;   // DeviceName
  std::string model;  // ProductType
  int64_t capacity = 0;
};
// Opens lockdown with a session on the phone with this serial and reads its
// values. A phone that does not trust this computer fails with a text that
// says what the user can do.
Result<phoneValues> readValues(const std::string& serial);
// A lockdown session on one phone, kept open to start services on it: each
// further service costs a request, not a fresh session and its TLS handshake.
// Several tasks may share one.
class lockdownSession {
 public:
  virtual ~lockdownSession() = default;
  // Starts the named service and connects to it, encrypted when the phone
  // asks for that.
  virtual Result<std::unique_ptr<conn>> startService(const char* service) = 0;
};
// Opens lockdown with a session on the phone with this serial.
Result<std::shared_ptr<lockdownSession>> openSession(const std::string& serial);

// The user's words for lockdown's refusal codes ("PasswordProtected",
// "InvalidHostID", ...) and for a refused pairing certificate ("SSL"); ""
// for any other code.
std::string trustText(std::string_view code);

// Fills in the device's name, model, capacity and state. Replaceable.
extern std::function<void(protocol::Device&)> probe;
void lockdownProbe(protocol::Device& d);

// The app's container on the phone with this serial, through house-arrest:
// "com.ondrel.app", then "com.ondrel.app.dev".
Result<protocol::TransportPtr> open(const std::string& serial);

// The bundle identifiers, in the order they are tried.
inline constexpr const char* kBundles[] = {"com.ondrel.app", "com.ondrel.app.dev"};

}  // namespace cvn::links::iphone::detail
