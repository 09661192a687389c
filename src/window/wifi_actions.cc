// SPDX-License-Identifier: LicenseRef-proprietary
// Signing in to a phone in Browser mode, and keeping the session alive while
// the window polls.
#include "links/wifi/wifi.h"
#include "window/app.h"

namespace cvn::window {
namespace {

// A session unused for longer is gone, whatever the phone says.
constexpr auto kSessionIdle = std::chrono::minutes(15);

// The null test comes first because the other two dereference the session; one idle for exactly 15
// minutes still counts as alive.
bool alive(const WiFiSession& s) {
  return s && !s->Ended() && s->Idle() <= kSessionIdle;
}

int64_t unixNs(detail::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

namespace detail {

// Loads the session once, so the one checked is the one returned even if it is replaced meanwhile.
// An expired session stays stored and just reads as null.
WiFiSession BrowserSession::Live() const {
  auto s = session_.load();
  return alive(s) ? s : nullptr;
}

// Needs a non-null session. True means the caller has claimed this ping: the time is recorded
// before the ping goes out, so a failed one waits for another keepAlive.
bool BrowserSession::PingDue(const WiFiSession& s, int64_t nowNs,
                             std::chrono::nanoseconds keepAlive) {
  int64_t last = pinged_.load();
  // With a keepAlive of 20 s and a claim at 100 s, a call at 120 s is refused and one at 121 s may
  // pass. If two callers read the same last, only one exchange succeeds.
  return s->Idle() > keepAlive && nowNs - last > keepAlive.count() &&
         pinged_.compare_exchange_strong(last, nowNs);
}

}  // namespace detail

Error App::openErr(Error err) {
  if (Is(err, links::wifi::ErrSessionEnded)) return Error::Wrap("wifi_ended", std::move(err));
  return Error::Wrap("no_phone", std::move(err));
}

std::string App::ConnectWiFi(const std::string& address, const std::string& code,
                             const std::string& secret, bool recovery) {
  auto session = SignIn ? SignIn(address, code, secret, recovery)
                        : links::wifi::SignIn(address, code, secret, recovery);
  if (!session) {
    const Error& err = session.error();
    // "wrong:0" also covers an error that carries no count of tries.
    if (Is(err, links::wifi::ErrWrongCredentials)) {
      return "wrong:" + std::to_string(links::wifi::TriesLeft(err).value_or(0));
    }
    if (Is(err, links::wifi::ErrSessionEnded)) return "ended";
    if (Is(err, links::wifi::ErrOtherSecret)) return "other_kind";
    return "unreachable";
  }
  WiFiSession old = wifi_.Replace(*session);
  // Signing in may hand back the session already held, which must not be disconnected.
  if (old && old != *session) {
    spawn([old] { (void)old->Disconnect(); });
  }
  return "";
}

void App::keepAlive() {
  auto s = wifi_.Live();
  if (s && wifi_.PingDue(s, unixNs(Now()), KeepAlive)) spawn([s] { (void)s->Ping(); });
}

Devices App::withWiFi(window::Devices devices) {
  auto s = wifi_.Live();
  if (!s) return devices;
  Phone phone;
  phone.Spec = "wifi";
  phone.Name = s->Name();
  phone.Link = "Wi-Fi";
  phone.State = "ready";
  devices.Phones.push_back(std::move(phone));
  return devices;
}

}  // namespace cvn::window
