// SPDX-License-Identifier: LicenseRef-proprietary
// The Wi-Fi link, signed in to the simulator's Browser mode on loopback. The
// link reaches only the Sync area, so the suite's root is that area here.
#include "base/path.h"
#include "contract.h"
#include "platform/platform.h"
#include "testing/os.h"
#include "wifi/browser_phone.h"

namespace cvn::contract {
namespace {

// The suite's paths under "Sync/".
class inSync : public protocol::Transport {
 public:
  explicit inSync(std::shared_ptr<links::wifi::Transport> t) : t_(std::move(t)) {}
  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    return t_->Create(at(path));
  }
  Result<std::vector<protocol::Entry>> List(const std::string& path) override {
    return t_->List(at(path));
  }
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override {
    return t_->Open(at(path));
  }
  Status RemoveAll(const std::string& path) override { return t_->RemoveAll(at(path)); }
  Status Rename(const std::string& from, const std::string& to) override {
    return t_->Rename(at(from), at(to));
  }

 private:
  static std::string at(const std::string& path) { return path == "." ? "Sync" : "Sync/" + path; }
  std::shared_ptr<links::wifi::Transport> t_;
};

struct WifiPhone : Phone {
  WifiPhone() {
    auto t = phone.SignIn();
    EXPECT_TRUE(t) << t.error().Text();
    if (t) link = std::make_shared<inSync>(*t);
    // The system's always-full device under the file's name: a link the
    // Linux phone follows (under wine made by a Linux program, as wine makes none).
    failWrites = [this](const std::string& path) {
      std::string local = phone.folder / ("Sync/" + path);
      ASSERT_TRUE(platform::MkdirAll(path::Dir(local)));
#ifdef _WIN32
      using namespace std::chrono_literals;
      ASSERT_EQ(cvn::testing::RunLinux(
                    {"/bin/ln", "-s", "/dev/full", cvn::testing::UnixPath(local)}, {}, 10s),
                0);
#else
      ASSERT_TRUE(cvn::testing::Symlink("/dev/full", local));
#endif
    };
  }
  cvn::testing::BrowserPhone phone;
};

const LinkFactory wifiLink{"wifi", []() -> std::unique_ptr<Phone> {
                             if (auto missing = cvn::testing::BrowserPhone::Missing();
                                 !missing.empty()) {
                               auto none = std::make_unique<Phone>();
                               none->skip = missing;
                               return none;
                             }
                             return std::make_unique<WifiPhone>();
                           }};

INSTANTIATE_TEST_SUITE_P(Wifi, TransportContract, ::testing::Values(wifiLink), LinkName);

}  // namespace
}  // namespace cvn::contract
