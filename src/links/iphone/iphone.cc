// SPDX-License-Identifier: LicenseRef-proprietary
// List and Open over the multiplexer and lockdown client: the probe of each
// phone, the vend of the app's container, and the connection that then
// carries AFC.
#include "links/iphone/iphone.h"

#include <plist/plist.h>

#include <map>
#include <mutex>

#include "base/try.h"
#include "links/iphone/afc.h"
#include "links/iphone/cable.h"
#include "links/iphone/framed.h"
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

// The refused vend of one bundle identifier.
inline constexpr Sentinel ErrVendRefused{"house_arrest"};

// The house-arrest request on the fresh service connection: one framed
// property list each way.
Status vend(conn& c, const std::string& bundle) {
  plistHandle req(plist_new_dict());
  plist_dict_set_item(req.get(), "Command", plist_new_string("VendDocuments"));
  plist_dict_set_item(req.get(), "Identifier", plist_new_string(bundle.c_str()));
  TRY_WRAP(sendFramed(c, req.get()), "house_arrest");
  plistHandle answer = TRY_WRAP(readFramed(c), "house_arrest");
  if (stringAt(answer.get(), "Status") == "Complete") return {};
  return Fail(Error(ErrVendRefused, "house_arrest: " + stringAt(answer.get(), "Error")));
}

}  // namespace

std::string trustText(std::string_view code) {
  if (code == "PasswordProtected")
    return "lockdown: the iPhone is locked: unlock it, then tap Trust";
  if (code == "PairingDialogResponsePending") return "lockdown: tap Trust on the iPhone";
  if (code == "UserDeniedPairing") {
    return "lockdown: the iPhone does not trust this computer: unplug it, plug it in again and "
           "tap Trust";
  }
  if (code == "InvalidHostID") {
    return "lockdown: the iPhone no longer knows this computer (invalid host id): unplug it, "
           "plug it in again and tap Trust";
  }
  // The phone refused the pair record's certificate when the session's
  // encryption started: the record is not the one it paired with.
  if (code == "SSL") {
    return "lockdown: the iPhone refused this computer's pairing certificate: unplug it, "
           "plug it in again and tap Trust";
  }
  return "";
}

namespace {

// The lockdown sessions of the open links, by serial: another link to the
// same phone starts its service on the session the first one opened. A fresh
// session costs a TLS handshake, which the library spreads over 100 ms sleeps.
struct liveSessions {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<lockdownSession>> bySerial;

  std::shared_ptr<lockdownSession> find(const std::string& serial) {
    std::lock_guard lock(mu);
    auto it = bySerial.find(serial);
    return it == bySerial.end() ? nullptr : it->second.lock();
  }
  void keep(const std::string& serial, const std::shared_ptr<lockdownSession>& s) {
    std::lock_guard lock(mu);
    std::erase_if(bySerial, [](const auto& e) { return e.second.expired(); });
    bySerial[serial] = s;
  }
};

liveSessions& sessions() {
  static liveSessions all;
  return all;
}

// The app's container through a service that session starts.
Result<protocol::TransportPtr> vendOn(const std::shared_ptr<lockdownSession>& session) {
  std::string refused;
  for (const char* bundle : kBundles) {
    // A service for each try: a refused vend closes the service connection.
    auto stream = TRY(session->startService("com.apple.mobile.house_arrest"));
    auto ok = vend(*stream, bundle);
    if (ok) return protocol::TransportPtr(std::make_shared<Transport>(std::move(stream), session));
    stream->Close();
    if (!Is(ok.error(), ErrVendRefused)) return Fail(std::move(ok).error());
    if (!refused.empty()) refused += "; ";
    refused += std::string(bundle) + ": " + ok.error().Text();
  }
  return Fail(Error(ErrAppMissing, std::string(ErrAppMissing.Text) + " (" + refused + ")"));
}

}  // namespace

Result<protocol::TransportPtr> open(const std::string& serial) {
  if (auto held = sessions().find(serial)) {
    auto t = vendOn(held);
    // A session the phone has ended since gives way to a fresh one.
    if (t || Is(t.error(), ErrAppMissing)) return t;
  }
  auto session = TRY(openSession(serial));
  auto t = vendOn(session);
  if (t) sessions().keep(serial, session);
  return t;
}

void lockdownProbe(protocol::Device& dev) {
  auto values = readValues(dev.ID);
  if (!values) {
    dev.State = "not_trusted";
    dev.Error = values.error().Text();
    return;
  }
  dev.Name = values->name;
  dev.Model = values->model;
  dev.Capacity = values->capacity;
  auto t = open(dev.ID);
  if (t) {
    (void)(*t)->Close();
    dev.State = "ready";
    return;
  }
  dev.State = Is(t.error(), ErrAppMissing) ? "app_missing" : "not_trusted";
  dev.Error = t.error().Text();
}

}  // namespace detail

// An iPhone or the multiplexer that closes its end first must not end the
// program when the client writes its goodbye: both entry points say so.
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
    // The only iPhone on the cable needs no probe: opening it tells whether it is ready.
    auto entries = TRY(detail::cable());
    if (entries.size() == 1) {
      auto t = detail::open(entries[0].serial);
      if (t) return t;
      return Fail("no iPhone with Ondrel on the cable");
    }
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
  auto entries = TRY(detail::cable());
  for (const auto& e : entries) {
    if (e.serial == chosen) return detail::open(e.serial);
  }
  return Fail("iPhone " + chosen + " is not on the cable");
}

}  // namespace cvn::links::iphone
