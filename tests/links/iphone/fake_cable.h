// SPDX-License-Identifier: LicenseRef-proprietary
// A fake multiplexer with fake iPhones for one test, reached by the real
// client library through USBMUXD_SOCKET_ADDRESS.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "fakeios/fakeios.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::testing {

class FakeCable {
 public:
  // phones: each one's setup; its Documents folder is made in the temp folder when empty.
  explicit FakeCable(std::vector<fakeios::PhoneSetup> phones, bool silent = false) {
    fakeios::Options o;
    o.Listen = "UNIX:" + dir_ / "usbmuxd";
    o.Silent = silent;
    for (auto& p : phones) {
      if (p.Documents.empty()) p.Documents = dir_ / ("docs-" + p.Serial);
      EXPECT_TRUE(platform::MkdirAll(p.Documents));
      o.Phones.push_back(p);
    }
    phones_ = o.Phones;
    auto s = fakeios::Server::Start(o);
    EXPECT_TRUE(s) << s.error().Text();
    if (s) server_ = std::move(*s);
    ::setenv("USBMUXD_SOCKET_ADDRESS", server_ ? server_->Address().c_str() : "", 1);
  }
  ~FakeCable() {
    if (server_) server_->Stop();
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
  }
  FakeCable(const FakeCable&) = delete;
  FakeCable& operator=(const FakeCable&) = delete;

  fakeios::Server& server() { return *server_; }
  // The Documents folder of the i-th phone.
  const std::string& documents(size_t i = 0) const { return phones_[i].Documents; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::vector<fakeios::PhoneSetup> phones_;
  std::unique_ptr<fakeios::Server> server_;
};

inline fakeios::PhoneSetup readyPhone(const std::string& serial) {
  fakeios::PhoneSetup p;
  p.Serial = serial;
  return p;
}

}  // namespace cvn::testing
