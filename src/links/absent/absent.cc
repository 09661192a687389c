// SPDX-License-Identifier: LicenseRef-proprietary
// The links this build of the program does not carry (the Windows build,
// for now: adb and Android over MTP). Each answers that it is not in
// this build, so the console says so instead of failing to start.
#include "links/adb/adb.h"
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

namespace adb {
Result<std::vector<protocol::Device>> List() {
  return Fail(absent("adb (fast mode)"));
}
Result<protocol::TransportPtr> Open(const std::string&) {
  return Fail(absent("adb (fast mode)"));
}
Status Start(const std::string&) {
  return Fail(absent("adb (fast mode)"));
}
Status Setup(const std::string&) {
  return Fail(absent("adb (fast mode)"));
}
std::string ToolsFolder(const std::string& home) {
  return home + "/platform-tools";
}
std::string DownloadHost() {
  return "dl.google.com";
}
}  // namespace adb

}  // namespace cvn::links
