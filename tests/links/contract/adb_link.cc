// SPDX-License-Identifier: LicenseRef-proprietary
// The adb: link, through a real adb server to a fake device whose /sdcard is
// a fresh folder.
#include "contract.h"
#include "links/adb/adb.h"
#include "links/adb/adb_fixture.h"

namespace cvn::contract {
namespace {

struct AdbPhone : Phone {
  AdbPhone() {
    link = std::make_shared<links::adb::Transport>(phone.serial);
    // The phone refuses the file at once, as a full one does.
    failWrites = [this](const std::string& path) {
      std::string full = std::string(links::adb::kExportFolder) + "/" + path;
#ifdef _WIN32  // the device is a Linux program
      phone.FailWrites(full, "No space left on device");
#else
      phone.device->FailWrites(full, "No space left on device");
#endif
    };
  }
  cvn::testing::AdbPhone phone;
};

const LinkFactory adbLink{"adb", []() -> std::unique_ptr<Phone> {
                            if (auto missing = cvn::testing::AdbPeersMissing(); !missing.empty()) {
                              auto none = std::make_unique<Phone>();
                              none->skip = missing;
                              return none;
                            }
                            return std::make_unique<AdbPhone>();
                          }};

INSTANTIATE_TEST_SUITE_P(Adb, TransportContract, ::testing::Values(adbLink), LinkName);

}  // namespace
}  // namespace cvn::contract
