// SPDX-License-Identifier: LicenseRef-proprietary
// cvn whose phone spec "wifi:<host:port>" signs in to a phone's Browser mode
// (the code and the Vault Passcode from CVN_WIFI_CODE and CVN_WIFI_SECRET)
// and runs the command through the Wi-Fi link, for bench/wifi. The console
// reaches Wi-Fi phones only from the window; this program is the benchmark's
// way in. The SignIn time goes to standard error as "signin <seconds>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/cli.h"
#include "links/open/open.h"
#include "links/wifi/wifi.h"
#include "platform/memory.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

int main(int argc, char** argv) {
  cvn::platform::KeepLargeBuffers();
  std::vector<std::string> words(argv + 1, argv + argc);
  cvn::cli::Env e;
  // The links a sync opens after the first are its session again, as in the window.
  std::shared_ptr<cvn::links::wifi::Transport> session;
  e.Open = [&session](const std::string& spec) -> cvn::Result<cvn::protocol::TransportPtr> {
    if (!spec.starts_with("wifi:")) return cvn::links::OpenPhone(spec);
    if (session) return cvn::protocol::TransportPtr(session);
    auto t0 = std::chrono::steady_clock::now();
    auto t = cvn::links::wifi::SignIn(spec.substr(5), env("CVN_WIFI_CODE"), env("CVN_WIFI_SECRET"),
                                      false);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (!t) return cvn::Fail(std::move(t).error());
    std::fprintf(stderr, "signin %.3f\n", took.count());
    session = *t;
    return cvn::protocol::TransportPtr(session);
  };
  return cvn::cli::Run(words, e);
}
