// SPDX-License-Identifier: LicenseRef-proprietary
// A simulated phone in Browser mode on loopback, over a fresh exchange
// folder, and a signed-in Wi-Fi link to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "links/wifi/wifi.h"
#include "testing/temp_dir.h"
#ifdef _WIN32
#include <chrono>

#include "testing/linux_peer.h"
#else
#include "phonesim/browser.h"
#endif

namespace cvn::testing {

#ifdef _WIN32

// Under wine: the Linux simulator's Browser mode (phonesim serve --browser),
// its answering of Sync requests put off for the test's length.
struct BrowserPhone {
  static constexpr const char* kCode = "123456";
  static constexpr const char* kSecret = "correct horse";

  BrowserPhone() {
    sim = LinuxProgram::Start({LinuxPhonesim(), "serve", UnixPath(folder.path()), "--state",
                               UnixPath(state.path()), "--poll", "3600s", "--browser",
                               "127.0.0.1:0", "--code", kCode, "--passcode", kSecret});
    std::string out = sim->WaitFor("phonesim: serving", std::chrono::seconds(10));
    const std::string on = "Browser mode on 127.0.0.1:";
    size_t at = out.find(on);
    EXPECT_NE(at, std::string::npos) << "phonesim said: " << sim->Output();
    if (at != std::string::npos) port = std::atoi(out.c_str() + at + on.size());
  }
  // Why it cannot be made here ("" when it can).
  static std::string Missing() { return LinuxPeersMissing({LinuxPhonesim()}); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  Result<std::shared_ptr<links::wifi::Transport>> SignIn() {
    return links::wifi::SignIn(Address(), kCode, kSecret, false);
  }

  TempDir folder, state;
  std::unique_ptr<LinuxProgram> sim;
  int port = 0;
};

#else

struct BrowserPhone {
  static constexpr const char* kCode = "123456";
  static constexpr const char* kSecret = "correct horse";

  explicit BrowserPhone(phonesim::BrowserOptions o = defaults())
      : browser(folder.path(), std::move(o)) {
    auto ok = browser.Start("127.0.0.1", 0);
    EXPECT_TRUE(ok) << ok.error().Text();
  }
  static phonesim::BrowserOptions defaults() {
    phonesim::BrowserOptions o;
    o.Code = kCode;
    o.Passcode = kSecret;
    return o;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(browser.Port()); }
  Result<std::shared_ptr<links::wifi::Transport>> SignIn() {
    return links::wifi::SignIn(Address(), kCode, kSecret, false);
  }

  static std::string Missing() { return ""; }

  TempDir folder;
  phonesim::Browser browser;
};

#endif

}  // namespace cvn::testing
