// SPDX-License-Identifier: LicenseRef-proprietary
// The multiplexer and lockdown through libusbmuxd and libimobiledevice: the
// device list, lockdown's values, and service connections as byte streams.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <usbmuxd.h>

#include <mutex>

#include "base/try.h"
#include "links/iphone/afc.h"
#include "links/iphone/cable.h"
#include "links/iphone/framed.h"
#include "links/iphone/plist_text.h"

namespace cvn::links::iphone::detail {
namespace {

// Reaches a phone through the two libraries and wraps what they return in owning handles. device
// finds the phone by serial and lockdown opens a session on it; readValues uses that pair for one
// reading, while openSession keeps it in a libSession that starts services. A started service
// comes back as a muxConn, the byte stream for the AFC client. The device has to outlive the
// lockdown client and the connections made from it, which shared ownership and the order of
// declarations ensure.
constexpr const char* kLabel = "cvn";
// A receive that waits longer than this counts as a broken link.
constexpr unsigned kReceiveLimitMs = 30000;

struct deviceFree {
  void operator()(idevice_t d) const { idevice_free(d); }
};
using deviceHandle = std::unique_ptr<idevice_private, deviceFree>;
struct lockdownFree {
  void operator()(lockdownd_client_t c) const { lockdownd_client_free(c); }
};
using lockdownHandle = std::unique_ptr<lockdownd_client_private, lockdownFree>;

// Lockdown's failures in words; the trust failures say what the user can do.
std::string lockdownText(lockdownd_error_t e) {
  // The names set here are the codes that trustText knows. Any other error leaves code empty,
  // trustText then gives "", and the text falls back to the error's number.
  const char* code = "";
  switch (e) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
      code = "PasswordProtected";
      break;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
      code = "PairingDialogResponsePending";
      break;
    case LOCKDOWN_E_USER_DENIED_PAIRING:
      code = "UserDeniedPairing";
      break;
    case LOCKDOWN_E_INVALID_HOST_ID:
      code = "InvalidHostID";
      break;
    case LOCKDOWN_E_SSL_ERROR:
      code = "SSL";
      break;
    default:
      break;
  }
  std::string text = trustText(code);
  return text.empty() ? "lockdown: error " + std::to_string(static_cast<int>(e)) : text;
}

Result<deviceHandle> device(const std::string& serial) {
  idevice_t d = nullptr;
  auto e = idevice_new_with_options(&d, serial.c_str(), IDEVICE_LOOKUP_USBMUX);
  if (e != IDEVICE_E_SUCCESS) {
    return Fail("iPhone " + serial + " is not on the cable (error " +
                std::to_string(static_cast<int>(e)) + ")");
  }
  return deviceHandle(d);
}

Result<lockdownHandle> lockdown(idevice_t d) {
  lockdownd_client_t c = nullptr;
  // The handshake includes the session, so an untrusted or locked phone already fails here, with
  // lockdownText's words.
  auto e = lockdownd_client_new_with_handshake(d, &c, kLabel);
  if (e != LOCKDOWN_E_SUCCESS) return Fail(lockdownText(e));
  return lockdownHandle(c);
}

// A service connection as the AFC client's byte stream.
class muxConn : public conn {
 public:
  // Takes ownership of c and closes it; d is shared, so the stream stays usable after the session
  // that started it is gone.
  muxConn(std::shared_ptr<idevice_private> d, idevice_connection_t c, bool tls)
      : d_(std::move(d)), c_(c), tls_(tls) {}
  ~muxConn() override { Close(); }
  muxConn(const muxConn&) = delete;
  muxConn& operator=(const muxConn&) = delete;

  Result<size_t> Read(std::span<char> buf) override {
    if (!c_) return Fail("receive: the connection is closed");
    uint32_t got = 0;
    // The library counts in 32 bits, so a larger buffer is filled only in part and the caller
    // reads again.
    auto want = static_cast<uint32_t>(std::min<size_t>(buf.size(), UINT32_MAX));
    auto e = idevice_connection_receive_timeout(c_, buf.data(), want, &got, kReceiveLimitMs);
    // Bytes that arrived are handed over even when the call also reported an error. Only a success
    // without bytes means the end of the stream.
    if (got > 0) return size_t{got};
    if (e == IDEVICE_E_SUCCESS) return size_t{0};
    return Fail("receive: " + std::string(e == IDEVICE_E_TIMEOUT ? "timed out" : "error ") +
                (e == IDEVICE_E_TIMEOUT ? "" : std::to_string(static_cast<int>(e))));
  }
  Status Write(std::string_view data) override {
    if (!c_) return Fail("send: the connection is closed");
    // The library may take only a part, so the rest is sent again from where it stopped. One call
    // offers at most 1 GiB, which fits its 32-bit length.
    while (!data.empty()) {
      uint32_t sent = 0;
      auto n = static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 30));
      // The length goes along: no terminating NUL is needed.
      // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
      auto e = idevice_connection_send(c_, data.data(), n, &sent);
      // A success that sent nothing fails too; otherwise the loop would never end.
      if (e != IDEVICE_E_SUCCESS || sent == 0)
        return Fail("send: error " + std::to_string(static_cast<int>(e)));
      data.remove_prefix(sent);
    }
    return {};
  }
  void Close() override {
    if (c_) idevice_disconnect(c_);
    // Null marks the connection as closed: later reads and writes fail, and a second Close, such
    // as the destructor's, does nothing.
    c_ = nullptr;
  }
  bool WholeReads() const override { return tls_; }

 private:
  std::shared_ptr<idevice_private> d_;  // the connection keeps its device
  idevice_connection_t c_;
  bool tls_;
};

// Lets two spellings of one serial match: "0000-11" and "000011" both become "000011".
std::string withoutDashes(std::string s) {
  std::erase(s, '-');
  return s;
}

}  // namespace

Result<std::vector<cableEntry>> cable() {
  // Asked first, so that a silent multiplexer fails here with its own error before libusbmuxd is
  // called.
  auto direct = TRY(muxDevices());
  usbmuxd_device_info_t* list = nullptr;
  int n = usbmuxd_get_device_list(&list);
  if (n < 0) return Fail(Error::Wrap("usbmuxd", Error::FromErrno(-n)));
  std::vector<cableEntry> out;
  for (int i = 0; i < n; i++) {
    if (list[i].conn_type != CONNECTION_TYPE_USB) continue;
    // The speed starts at 0 and stays there when the direct list has no entry for this serial.
    cableEntry e{list[i].udid, "USB", 0, list[i].handle};
    for (const auto& d : direct) {
      if (withoutDashes(d.serial) == withoutDashes(e.serial)) e.speedBits = d.speedBits;
    }
    out.push_back(std::move(e));
  }
  usbmuxd_device_list_free(&list);
  return out;
}

Result<phoneValues> readValues(const std::string& serial) {
  deviceHandle d = TRY(device(serial));
  lockdownHandle ld = TRY(lockdown(d.get()));
  plist_t all = nullptr;
  auto e = lockdownd_get_value(ld.get(), nullptr, nullptr, &all);
  // Held before the error check, so that the list is freed on either way out; a null one is fine,
  // as stringAt accepts it.
  plistHandle holdAll(all);
  if (e != LOCKDOWN_E_SUCCESS) return Fail(lockdownText(e));
  phoneValues v;
  v.name = stringAt(all, "DeviceName");
  v.model = stringAt(all, "ProductType");
  plist_t cap = nullptr;
  // The capacity is optional: when the phone refuses it or sends another type, it stays 0 and the
  // name and model are still returned.
  if (lockdownd_get_value(ld.get(), "com.apple.disk_usage", "TotalDiskCapacity", &cap) ==
      LOCKDOWN_E_SUCCESS) {
    plistHandle holdCap(cap);
    if (cap && plist_get_node_type(cap) == PLIST_UINT) {
      uint64_t c = 0;
      plist_get_uint_val(cap, &c);
      v.capacity = static_cast<int64_t>(c);
    }
  }
  return v;
}

namespace {

// Lockdown's client, kept with its device for the services it starts.
class libSession : public lockdownSession {
 public:
  libSession(std::shared_ptr<idevice_private> d, lockdownHandle ld)
      : d_(std::move(d)), ld_(std::move(ld)) {}

  Result<std::unique_ptr<conn>> startService(const char* service) override {
    lockdownd_service_descriptor_t svc = nullptr;
    {
      // The lock covers only the request on the shared lockdown client. Connecting and the TLS
      // handshake run outside it, so tasks do not wait for each other there.
      std::lock_guard lock(mu_);
      auto e = lockdownd_start_service(ld_.get(), service, &svc);
      if (e != LOCKDOWN_E_SUCCESS) {
        return Fail("house_arrest: start service: " + lockdownText(e));
      }
    }
    idevice_connection_t c = nullptr;
    auto e = idevice_connect(d_.get(), svc->port, &c);
    // Read before the descriptor is freed, as it is needed after that.
    bool ssl = svc->ssl_enabled != 0;
    lockdownd_service_descriptor_free(svc);
    if (e != IDEVICE_E_SUCCESS) {
      return Fail("house_arrest: connect: error " + std::to_string(static_cast<int>(e)));
    }
    if (ssl && idevice_connection_enable_ssl(c) != IDEVICE_E_SUCCESS) {
      // No muxConn owns the connection yet, so it has to be closed by hand here.
      idevice_disconnect(c);
      return Fail("house_arrest: the secure connection failed");
    }
    return std::unique_ptr<conn>(std::make_unique<muxConn>(d_, c, ssl));
  }

 private:
  // Declared before ld_ so that it is destroyed after it: the lockdown client goes first, while
  // its device still exists.
  std::shared_ptr<idevice_private> d_;
  std::mutex mu_;  // one lockdown request at a time
  lockdownHandle ld_;
};

}  // namespace

Result<std::shared_ptr<lockdownSession>> openSession(const std::string& serial) {
  deviceHandle d = TRY(device(serial));
  lockdownHandle ld = TRY(lockdown(d.get()));
  // Ownership moves from the unique handle to a shared one with the same deleter, because each
  // muxConn will hold the device too.
  std::shared_ptr<idevice_private> shared(d.release(), deviceFree{});
  return std::shared_ptr<lockdownSession>(std::make_shared<libSession>(shared, std::move(ld)));
}

}  // namespace cvn::links::iphone::detail
