// SPDX-License-Identifier: LicenseRef-proprietary
// The links this build of the program does not carry (the Windows build,
// for now: Android over MTP). Each answers that it is not in this build, so
// the console says so instead of failing to start.
#include "links/mtp/mtp.h"

namespace cvn::links {
namespace {

Error absent(const char* link) {
  return Error(ErrUnsupported, std::string("the ") + link + " link is not in this build");
}

}  // namespace

namespace mtp {
Result<std::vector<protocol::Device>> List() {
  return Fail(absent("Android (MTP)"));
}
Result<protocol::TransportPtr> Open(const std::string&) {
  return Fail(absent("Android (MTP)"));
}
bool AppleOnCable() {
  return false;
}
}  // namespace mtp

}  // namespace cvn::links
