// SPDX-License-Identifier: LicenseRef-proprietary
#include <winsock2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "links/adb/adb_fixture.h"
#include "links/adb/wire.h"
#include "platform/platform.h"
#include "testing/os.h"

namespace cvn::testing {
namespace {

using namespace std::chrono_literals;

// The Linux adb's own HOME and TMPDIR, so it never touches the user's keys.
std::vector<std::string> adbEnv(const TempDir& dir) {
  // The Linux programs need paths in their own form. The "/tmp" below it is the folder the
  // AdbServer constructor makes through dir_ before adb first runs.
  std::string home = UnixPath(dir.path());
  return {"HOME=" + home, "TMPDIR=" + home + "/tmp"};
}

}  // namespace

std::string AdbPeersMissing() {
  return LinuxPeersMissing({LinuxAdb(), LinuxFakeadbd()});
}

int FreePort() {
  // Winsock refuses socket calls until the process has started it, and this may be the first
  // network use. Repeated starts are allowed.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  // The port stays 0 from the zeroed struct, so bind lets the system choose and getsockname tells
  // which one it took.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::closesocket(s);
  return ntohs(a.sin_port);
}

AdbServer::AdbServer() {
  port_ = FreePort();
  // Adb passes the port with -P, but dial is given none, so the variable has to be set before the
  // check below.
  SetEnv("ANDROID_ADB_SERVER_PORT", std::to_string(port_));
  EXPECT_TRUE(platform::MkdirAll(dir_ / "tmp"));
  std::string out = Adb({"start-server"});
  EXPECT_TRUE(links::adb::detail::dial()) << "adb start-server: " << out;
}

AdbServer::~AdbServer() {
  (void)Adb({"kill-server"});
}

// A code of -1 is reported as a run that did not end within 30 seconds. Other exit codes are not
// checked, so a caller has to judge by the output. The failure text reads args[0], so args must
// hold at least the command.
std::string AdbServer::Adb(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {LinuxAdb(), "-P", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  int code = RunLinux(argv, adbEnv(dir_), 30s, &out);
  EXPECT_NE(code, -1) << "adb " << args[0] << " did not end";
  return out;
}

// Starts fakeadbd as a separate program, learns the serial from its first output line, then
// connects and waits up to 15 seconds for the listing. The export folder is made first, so it is
// there once the device answers.
AdbPhone::AdbPhone() {
  exportDir = sdcard / "Download/Ondrel Export";
  EXPECT_TRUE(platform::MkdirAll(exportDir));
  device = LinuxProgram::Start({LinuxFakeadbd(), "--root", UnixPath(sdcard.path()), "--control",
                                UnixPath(controlDir / "control")});
  std::string out = device->WaitFor("\n", 10s);
  // Cuts at the first newline: "abc\nrest" gives "abc". With no newline the whole text is taken,
  // and empty output fails the check below.
  serial = out.substr(0, out.find('\n'));
  EXPECT_FALSE(serial.empty()) << "fakeadbd said: " << device->Output();
  (void)server.Adb({"connect", serial});
  // "adb connect" says nothing reliable: wait for the server's own listing.
  auto until = std::chrono::steady_clock::now() + 15s;
  std::string last;
  while (std::chrono::steady_clock::now() < until) {
    if (auto w = links::adb::detail::dial(); w) {
      if (links::adb::detail::request(**w, "host:devices-l")) {
        last = links::adb::detail::readHexText(**w).value_or("");
        for (const auto& l : links::adb::detail::parseDevices(last)) {
          // Both must match, since a device can be listed before it reaches the "device" state.
          if (l.serial == serial && l.state == "device") return;
        }
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << serial << " never listed as a device:\n" << last;
}

// The control file is rewritten with every line so far, so earlier refusals stay in it. The call
// returns once control.done has caught up with the number of lines: a second call writes two lines
// and waits for a count of 2.
void AdbPhone::FailWrites(const std::string& phonePath, const std::string& text) {
  control_ += "fail-writes " + phonePath + "\t" + text + "\n";
  armed_++;
  // Whole or not at all: the device reads the file while it is written.
  ASSERT_TRUE(platform::WriteFile(controlDir / "control.part", control_));
  ASSERT_TRUE(platform::Rename(controlDir / "control.part", controlDir / "control"));
  auto until = std::chrono::steady_clock::now() + 10s;
  // A missing file reads as "0" and atoi turns empty text into 0, so both keep the wait going.
  while (std::atoi(platform::ReadFile(controlDir / "control.done").value_or("0").c_str()) <
         armed_) {
    // A fatal assertion leaves just this function; the calling test goes on unless it checks for
    // the failure.
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "fakeadbd never took its control";
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace cvn::testing
