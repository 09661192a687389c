// SPDX-License-Identifier: LicenseRef-proprietary
// A simulated phone in Browser mode on loopback, over a fresh exchange
// folder, and a signed-in Wi-Fi link to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "links/wifi/wifi.h"
#include "phonesim/browser.h"
#include "testing/temp_dir.h"

namespace cvn::testing {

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

  TempDir folder;
  phonesim::Browser browser;
};

}  // namespace cvn::testing
