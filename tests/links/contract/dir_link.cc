// SPDX-License-Identifier: LicenseRef-proprietary
// The dir: link: a fresh local folder plays the phone.
#include <unistd.h>

#include "base/path.h"
#include "contract.h"
#include "links/dir/dir.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::contract {
namespace {

struct DirPhone : Phone {
  DirPhone() {
    link = std::make_shared<links::Dir>(folder.path());
    // The system's always-full device under the file's name.
    failWrites = [this](const std::string& path) {
      std::string local = folder / path;
      ASSERT_TRUE(platform::MkdirAll(path::Dir(local)));
      ASSERT_EQ(::symlink("/dev/full", local.c_str()), 0);
    };
  }
  cvn::testing::TempDir folder;
};

const LinkFactory dirLink{"dir", [] { return std::make_unique<DirPhone>(); }};

INSTANTIATE_TEST_SUITE_P(Dir, TransportContract, ::testing::Values(dirLink), LinkName);

}  // namespace
}  // namespace cvn::contract
