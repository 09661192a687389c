// SPDX-License-Identifier: LicenseRef-proprietary
// The multiplexer and lockdown through our own client (mux_client.cc,
// lockdown.cc, tls.cc), where libimobiledevice is not at hand.
#include <mutex>

#include "base/try.h"
#include "links/iphone/cable.h"
#include "links/iphone/lockdown.h"
#include "links/iphone/mux.h"
#include "links/iphone/plist_text.h"
#include "links/iphone/tls.h"

namespace cvn::links::iphone::detail {
namespace {

// The phone's UDID as the multiplexer client libraries spell it: the
// 24-character form of recent phones with a dash after the eighth.
std::string udidOf(const std::string& serial) {
  if (serial.size() == 24) return serial.substr(0, 8) + "-" + serial.substr(8);
  return serial;
}

Result<cableEntry> find(const std::string& serial) {
  for (auto& e : TRY(cable())) {
    if (e.serial == serial) return e;
  }
  return Fail("iPhone " + serial + " is not on the cable");
}

}  // namespace

Result<std::vector<cableEntry>> cable() {
  std::vector<cableEntry> out;
  for (auto& e : TRY(muxDevices())) {
    if (e.connectionType != "USB") continue;
    e.serial = udidOf(e.serial);
    out.push_back(std::move(e));
  }
  return out;
}

Result<phoneValues> readValues(const std::string& serial) {
  cableEntry phone = TRY(find(serial));
  auto ld = TRY(lockdownClient::open(phone));
  plistHandle all = TRY(ld->getValue(nullptr, nullptr));
  phoneValues v;
  v.name = stringAt(all.get(), "DeviceName");
  v.model = stringAt(all.get(), "ProductType");
  // Any other kind of value, or none, leaves the capacity unknown.
  if (auto cap = ld->getValue("com.apple.disk_usage", "TotalDiskCapacity");
      cap && plist_get_node_type(cap->get()) == PLIST_UINT) {
    uint64_t c = 0;
    plist_get_uint_val(cap->get(), &c);
    v.capacity = static_cast<int64_t>(c);
  }
  return v;
}

namespace {

// Lockdown's connection, kept with the phone's entry for the services it starts.
class ownSession : public lockdownSession {
 public:
  ownSession(cableEntry phone, std::unique_ptr<lockdownClient> ld)
      : phone_(std::move(phone)), ld_(std::move(ld)) {}

  Result<std::unique_ptr<conn>> startService(const char* service) override {
    lockdownClient::service svc;
    pairing pair;
    {
      std::lock_guard lock(mu_);
      auto started = ld_->startService(service);
      if (!started) return Wrapf("house_arrest: start service", std::move(started).error());
      svc = *started;
      pair = ld_->pair();
    }
    auto c = muxConnect(phone_.deviceID, svc.port);
    if (!c) return Wrapf("house_arrest: connect", std::move(c).error());
    if (!svc.ssl) return c;
    auto secured = secure(std::move(*c), pair.rootCertificate, pair.rootPrivateKey);
    if (!secured)
      return Wrapf("house_arrest: the secure connection failed", std::move(secured).error());
    return secured;
  }

 private:
  cableEntry phone_;
  std::mutex mu_;  // one lockdown request at a time
  std::unique_ptr<lockdownClient> ld_;
};

}  // namespace

Result<std::shared_ptr<lockdownSession>> openSession(const std::string& serial) {
  cableEntry phone = TRY(find(serial));
  auto ld = TRY(lockdownClient::open(phone));
  return std::shared_ptr<lockdownSession>(std::make_shared<ownSession>(phone, std::move(ld)));
}

}  // namespace cvn::links::iphone::detail
