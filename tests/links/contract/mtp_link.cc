// SPDX-License-Identifier: LicenseRef-proprietary
// The MTP link over a fake phone whose storages are local folders.
#include "contract.h"
#include "fake_conn.h"
#include "links/mtp/mtp.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::contract {
namespace {

// Runs the shared transport suite over MTP against a fake phone built on a temp folder. The
// Download folder is made first, then the fake on that folder, then the transport on the fake's
// connection.
struct MtpPhone : Phone {
  MtpPhone() {
    EXPECT_TRUE(platform::MkdirAll(folder / "Internal storage/Download"));
    fake = testing::FakeMtp::Make(folder.path());
    link = std::make_shared<links::mtp::Transport>(fake->Connect());
    failWrites = [this](const std::string& path) {
      std::string local = folder / ("Internal storage/Download/Ondrel Export/" + path);
      // The local path is captured by value because the predicate stays in the fake after this
      // call has returned.
      fake->FailWrite = [local](const std::string& at) { return at == local; };
    };
  }
  cvn::testing::TempDir folder;
  std::shared_ptr<testing::FakeMtp> fake;
};

const LinkFactory mtpLink{"mtp", [] { return std::make_unique<MtpPhone>(); }};

INSTANTIATE_TEST_SUITE_P(Mtp, TransportContract, ::testing::Values(mtpLink), LinkName);

}  // namespace
}  // namespace cvn::contract
