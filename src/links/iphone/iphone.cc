// SPDX-License-Identifier: LicenseRef-proprietary
// List and Open through the multiplexer client library: lockdown for the
// phone's values and for starting house-arrest, the vend of the app's
// container, and the connection that then carries AFC.
#include "links/iphone/iphone.h"

#include <arpa/inet.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <cstring>

#include "base/try.h"
#include "links/iphone/afc.h"
#include "links/iphone/cable.h"
#include "links/iphone/plist_text.h"
#include "platform/platform.h"

namespace cvn::links::iphone {
namespace detail {

// Takes a phone's serial through a device handle, a lockdown session and a service connection, in
// that order, and gives the last to a Transport as its byte stream. open tries the bundle
// identifiers in turn and goes on only after a refusal marked ErrVendRefused. The default probe
// runs the same opening as a trial, so it calls a phone ready only when open succeeded. List fills
// its records through the replaceable probe, and Open without an id relies on the resulting states
// to choose a phone.
std::function<void(protocol::Device&)> probe = lockdownProbe;

namespace {

constexpr const char* kLabel = "cvn";
// A receive that waits longer than this counts as a broken link.
constexpr unsigned kReceiveLimitMs = 30000;

// The refused vend of one bundle identifier.
inline constexpr Sentinel ErrVendRefused{"house_arrest"};

struct deviceFree {
  void operator()(idevice_t d) const { idevice_free(d); }
};
using deviceHandle = std::unique_ptr<idevice_private, deviceFree>;
// The client talks through the device it was made from, so a lockdown handle must be released
// before its device handle.
struct lockdownFree {
  void operator()(lockdownd_client_t c) const { lockdownd_client_free(c); }
};
using lockdownHandle = std::unique_ptr<lockdownd_client_private, lockdownFree>;
// Frees the whole tree, so nodes taken out of it with the dictionary getters must not be freed as
// well.
struct plistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using plistHandle = std::unique_ptr<void, plistFree>;

// Lockdown's failures in words; the trust failures say what the user can do.
std::string lockdownText(lockdownd_error_t e) {
  switch (e) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
      return "lockdown: the iPhone is locked: unlock it, then tap Trust";
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
      return "lockdown: tap Trust on the iPhone";
    case LOCKDOWN_E_USER_DENIED_PAIRING:
      return "lockdown: the iPhone does not trust this computer: unplug it, plug it in again and "
             "tap Trust";
    case LOCKDOWN_E_INVALID_HOST_ID:
      return "lockdown: the iPhone no longer knows this computer (invalid host id): unplug it, "
             "plug it in again and tap Trust";
    // The phone refused the pair record's certificate when the session's
    // encryption started: the record is not the one it paired with.
    case LOCKDOWN_E_SSL_ERROR:
      return "lockdown: the iPhone refused this computer's pairing certificate: unplug it, "
             "plug it in again and tap Trust";
    // Codes without advice for the user keep their number, so the failure can still be told apart.
    default:
      return "lockdown: error " + std::to_string(static_cast<int>(e));
  }
}

// The lookup is limited to USB: a phone reachable only over the network fails here as not on the
// cable.
Result<deviceHandle> device(const std::string& serial) {
  idevice_t d = nullptr;
  auto e = idevice_new_with_options(&d, serial.c_str(), IDEVICE_LOOKUP_USBMUX);
  if (e != IDEVICE_E_SUCCESS) {
    return Fail("iPhone " + serial + " is not on the cable (error " +
                std::to_string(static_cast<int>(e)) + ")");
  }
  return deviceHandle(d);
}

// The device is borrowed: the caller keeps it alive for as long as the returned client.
Result<lockdownHandle> lockdown(idevice_t d) {
  lockdownd_client_t c = nullptr;
  auto e = lockdownd_client_new_with_handshake(d, &c, kLabel);
  if (e != LOCKDOWN_E_SUCCESS) return Fail(lockdownText(e));
  return lockdownHandle(c);
}

// The house-arrest connection as the AFC client's byte stream.
class muxConn : public conn {
 public:
  // Takes over both the device and the connection. The destructor's Close runs before d_ is
  // destroyed, so the connection ends while its device still exists.
  muxConn(deviceHandle d, idevice_connection_t c, bool tls) : d_(std::move(d)), c_(c), tls_(tls) {}
  ~muxConn() override { Close(); }
  muxConn(const muxConn&) = delete;
  muxConn& operator=(const muxConn&) = delete;

  Result<size_t> Read(std::span<char> buf) override {
    if (!c_) return Fail("receive: the connection is closed");
    uint32_t got = 0;
    auto want = static_cast<uint32_t>(std::min<size_t>(buf.size(), UINT32_MAX));
    auto e = idevice_connection_receive_timeout(c_, buf.data(), want, &got, kReceiveLimitMs);
    // The byte count is looked at before the error, so data that came with a failure is still
    // delivered. Success with no bytes is the end of the stream, reported as 0.
    if (got > 0) return size_t{got};
    if (e == IDEVICE_E_SUCCESS) return size_t{0};
    return Fail("receive: " + std::string(e == IDEVICE_E_TIMEOUT ? "timed out" : "error ") +
                (e == IDEVICE_E_TIMEOUT ? "" : std::to_string(static_cast<int>(e))));
  }
  Status Write(std::string_view data) override {
    if (!c_) return Fail("send: the connection is closed");
    while (!data.empty()) {
      uint32_t sent = 0;
      // The library counts in 32 bits, so a piece is capped at 1 GiB; 3 GiB of data takes at least
      // three sends.
      auto n = static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 30));
      // The length goes along: no terminating NUL is needed.
      // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
      auto e = idevice_connection_send(c_, data.data(), n, &sent);
      // A success that sent nothing counts as a failure too, since the loop would otherwise never
      // end.
      if (e != IDEVICE_E_SUCCESS || sent == 0)
        return Fail("send: error " + std::to_string(static_cast<int>(e)));
      data.remove_prefix(sent);
    }
    return {};
  }
  void Close() override {
    // Clearing c_ makes a second Close harmless, which matters because open closes a refused
    // stream that the destructor then closes again. Read and Write fail from here on.
    if (c_) idevice_disconnect(c_);
    c_ = nullptr;
  }
  bool WholeReads() const override { return tls_; }

 private:
  deviceHandle d_;
  idevice_connection_t c_;
  bool tls_;
};

// Asks for exactly the bytes still missing: if 4 are wanted and 1 arrives, the next read asks for
// 3. An end of stream before n bytes is an error, while n of 0 reads nothing.
Status readFull(conn& c, char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    auto got = TRY(c.Read(std::span<char>(buf + done, n - done)));
    if (got == 0) return Fail("the connection closed");
    done += got;
  }
  return {};
}

// The house-arrest request on the fresh service connection: one framed
// property list each way (4-byte big-endian length, then the list).
Status vend(conn& c, const std::string& bundle) {
  plistHandle req(plist_new_dict());
  plist_dict_set_item(req.get(), "Command", plist_new_string("VendDocuments"));
  plist_dict_set_item(req.get(), "Identifier", plist_new_string(bundle.c_str()));
  char* xml = nullptr;
  uint32_t n = 0;
  plist_to_xml(req.get(), &xml, &n);
  // The length goes out in network order: 300 becomes the bytes 00 00 01 2C.
  uint32_t len = htonl(n);
  std::string frame(reinterpret_cast<const char*>(&len), 4);
  frame.append(xml, n);
  plist_to_xml_free(xml);
  TRY_WRAP(c.Write(frame), "house_arrest");
  char head[4];
  TRY_WRAP(readFull(c, head, 4), "house_arrest");
  uint32_t answerLen = 0;
  std::memcpy(&answerLen, head, 4);
  answerLen = ntohl(answerLen);
  // The length comes from the other side, so it is bounded to 1 MiB before memory is set aside for
  // it.
  if (answerLen > (1u << 20)) return Fail("house_arrest: answer too long");
  std::string body(answerLen, '\0');
  // Reads no byte beyond the answer, because after a successful vend the same stream carries AFC.
  TRY_WRAP(readFull(c, body.data(), body.size()), "house_arrest");
  plist_t answer = nullptr;
  plist_from_memory(body.data(), answerLen, &answer);
  if (!answer) return Fail("house_arrest: the answer is no property list");
  plistHandle hold(answer);
  if (stringAt(answer, "Status") == "Complete") return {};
  // The mark tells open to try the next bundle. An answer without a Status string ends here too,
  // as stringAt then gives an empty one.
  return Fail(Error(ErrVendRefused, "house_arrest: " + stringAt(answer, "Error")));
}

}  // namespace

Result<protocol::TransportPtr> open(const std::string& serial) {
  std::string refused;
  for (const char* bundle : kBundles) {
    // The device and lockdown are opened for each try: a refused vend closes
    // the service connection, and the connection keeps its device.
    deviceHandle d = TRY(device(serial));
    lockdownd_service_descriptor_t svc = nullptr;
    {
      // The inner block ends the lockdown session before d is moved into the stream; svc stays
      // valid because it is a separate allocation.
      lockdownHandle ld = TRY(lockdown(d.get()));
      auto e = lockdownd_start_service(ld.get(), "com.apple.mobile.house_arrest", &svc);
      if (e != LOCKDOWN_E_SUCCESS) {
        return Fail("house_arrest: start service: " + lockdownText(e));
      }
    }
    idevice_connection_t c = nullptr;
    auto e = idevice_connect(d.get(), svc->port, &c);
    // Copied out because the descriptor is freed on the next line, ahead of the error checks, so
    // that no return below has to free it.
    bool ssl = svc->ssl_enabled != 0;
    lockdownd_service_descriptor_free(svc);
    if (e != IDEVICE_E_SUCCESS) {
      return Fail("house_arrest: connect: error " + std::to_string(static_cast<int>(e)));
    }
    if (ssl && idevice_connection_enable_ssl(c) != IDEVICE_E_SUCCESS) {
      // No muxConn owns the connection yet, so it has to be closed by hand.
      idevice_disconnect(c);
      return Fail("house_arrest: the secure connection failed");
    }
    auto stream = std::make_unique<muxConn>(std::move(d), c, ssl);
    auto ok = vend(*stream, bundle);
    if (ok) return protocol::TransportPtr(std::make_shared<Transport>(std::move(stream)));
    stream->Close();
    // Only a refusal says something about this bundle; a broken link or a malformed answer would
    // not improve with another identifier.
    if (!Is(ok.error(), ErrVendRefused)) return Fail(std::move(ok).error());
    if (!refused.empty()) refused += "; ";
    refused += std::string(bundle) + ": " + ok.error().Text();
  }
  // Reached only when each identifier was refused; the text lists the refusals, separated by
  // semicolons.
  return Fail(Error(ErrAppMissing, std::string(ErrAppMissing.Text) + " (" + refused + ")"));
}

// Reports through dev rather than a return value: State is set on every path, and Error on each
// path that does not end in "ready".
void lockdownProbe(protocol::Device& dev) {
  auto d = device(dev.ID);
  if (!d) {
    dev.State = "not_trusted";
    dev.Error = d.error().Text();
    return;
  }
  {
    auto ld = lockdown(d->get());
    if (!ld) {
      dev.State = "not_trusted";
      dev.Error = ld.error().Text();
      return;
    }
    plist_t all = nullptr;
    auto e = lockdownd_get_value(ld->get(), nullptr, nullptr, &all);
    // Takes ownership before e is examined, so the early return below frees the tree as well.
    plistHandle holdAll(all);
    plist_t cap = nullptr;
    // The capacity is optional: when the phone does not give it, the field keeps its value and the
    // probe goes on.
    if (lockdownd_get_value(ld->get(), "com.apple.disk_usage", "TotalDiskCapacity", &cap) ==
        LOCKDOWN_E_SUCCESS) {
      plistHandle holdCap(cap);
      if (cap && plist_get_node_type(cap) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(cap, &v);
        dev.Capacity = static_cast<int64_t>(v);
      }
    }
    if (e != LOCKDOWN_E_SUCCESS) {
      dev.State = "not_trusted";
      dev.Error = lockdownText(e);
      return;
    }
    dev.Name = stringAt(all, "DeviceName");
    dev.Model = stringAt(all, "ProductType");
  }
  // open makes its own device handle, so the probe's is released first; the lockdown client that
  // used it went with the block above.
  d->reset();
  auto t = open(dev.ID);
  if (t) {
    (void)(*t)->Close();
    dev.State = "ready";
    return;
  }
  // Failures other than a missing app, a failed connect for example, share the state
  // "not_trusted"; the error text tells them apart.
  dev.State = Is(t.error(), ErrAppMissing) ? "app_missing" : "not_trusted";
  dev.Error = t.error().Text();
}

}  // namespace detail

// An iPhone or the multiplexer that closes its end first must not end the
// program when the library writes its goodbye: both entry points say so.
Result<std::vector<protocol::Device>> List() {
  platform::IgnoreBrokenPipe();
  auto entries = TRY(detail::cable());
  std::vector<protocol::Device> out;
  for (const auto& e : entries) {
    protocol::Device d;
    d.ID = e.serial;
    // Whole megabits: 480,000,000 bits per second gives 480, and an unknown speed stays 0.
    d.LinkMbps = e.speedBits / 1'000'000;
    // A phone that fails its probe still gets its record, so one bad phone does not hide the
    // others.
    detail::probe(d);
    out.push_back(std::move(d));
  }
  return out;
}

Result<protocol::TransportPtr> Open(const std::string& id) {
  platform::IgnoreBrokenPipe();
  std::string chosen = id;
  if (chosen.empty()) {
    // Choosing a phone this way probes every one on the cable, including a trial opening; a given
    // id skips that.
    auto devices = TRY(List());
    std::vector<std::string> ready;
    for (const auto& d : devices) {
      if (d.State == "ready") ready.push_back(d.ID);
    }
    if (ready.empty()) return Fail("no iPhone with Ondrel on the cable");
    if (ready.size() > 1) {
      return Fail(std::to_string(ready.size()) +
                  " iPhones on the cable: give iphone:<id> (cvn devices lists them)");
    }
    chosen = ready[0];
  }
  // Listed afresh, so a phone unplugged since the choice is noticed. The id must equal the
  // library's spelling exactly, dashes included.
  auto entries = TRY(detail::cable());
  for (const auto& e : entries) {
    if (e.serial == chosen) return detail::open(e.serial);
  }
  return Fail("iPhone " + chosen + " is not on the cable");
}

}  // namespace cvn::links::iphone
