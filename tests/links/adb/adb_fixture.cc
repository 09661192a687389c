// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/adb/adb_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <thread>

#include "links/adb/wire.h"
#include "platform/net.h"
#include "platform/platform.h"

// Runs a real adb server on a port of its own and connects fake devices living in this process to
// it. The AdbServer constructor picks the port, publishes it in the environment and starts the
// server; Add then starts a device, has adb connect to it and polls the server's listing until the
// expected state shows. The destructor takes this down in reverse, and AdbPhone bundles one server
// with one ready device.
extern char** environ;

namespace cvn::testing {

std::string AdbPeersMissing() {
  return "";
}

// The address is zeroed, so bind asks for port 0 and the system picks a free one, which
// getsockname reads back in network byte order. The socket is closed before returning, so the
// number is not reserved for the caller.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The port must be in the environment before dial, which has no port argument, and the tmp folder
// must exist before adb gets it as TMPDIR. The variable is process-wide: a later AdbServer
// overwrites it.
AdbServer::AdbServer() {
  port_ = FreePort();
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port_).c_str(), 1);
  EXPECT_TRUE(platform::MkdirAll(dir_ / "tmp"));
  std::string out = Adb({"start-server"});
  EXPECT_TRUE(links::adb::detail::dial()) << "adb start-server: " << out;
}

// Waiting connect runs are killed first and reaped so no zombies stay behind, then the server
// ends, and the devices stop last.
AdbServer::~AdbServer() {
  for (pid_t pid : waiting_) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  (void)Adb({"kill-server"});
  for (auto& d : devices_)
    d->Stop();
}

std::string AdbServer::Adb(const std::vector<std::string>& args) const {
  // The env program takes the leading NAME=value words as variables for this one child, so the
  // test's own HOME stays as it is. For {"start-server"} the command after them is adb -P, the
  // port, start-server.
  std::vector<std::string> all = {"HOME=" + dir_.path(), "TMPDIR=" + (dir_ / "tmp"), "adb", "-P",
                                  std::to_string(port_)};
  all.insert(all.end(), args.begin(), args.end());
  auto ran = platform::RunProgram("/usr/bin/env", all);
  EXPECT_TRUE(ran) << ran.error().Text();
  return ran ? ran->Output : "";
}

fakeadbd::Device& AdbServer::Add(const std::string& root, fakeadbd::Mode mode,
                                 const std::string& model, cable::Spec cable) {
  fakeadbd::Options o;
  o.Root = root;
  o.How = mode;
  o.Model = model;
  o.Cable = cable;
  // Held by pointer, so a reference returned earlier stays valid when the vector grows.
  devices_.push_back(std::make_unique<fakeadbd::Device>(o));
  auto& dev = *devices_.back();
  std::string err;
  EXPECT_TRUE(dev.Start(err)) << err;
  // A Silent device falls into the last branch too and is expected as "offline".
  const char* want = mode == fakeadbd::Mode::Device         ? "device"
                     : mode == fakeadbd::Mode::Unauthorized ? "unauthorized"
                                                            : "offline";
  if (mode == fakeadbd::Mode::Silent) {
    // "adb connect" waits for a handshake that never comes: let it wait alone.
    std::vector<std::string> args = {"HOME=" + dir_.path(),
                                     "TMPDIR=" + (dir_ / "tmp"),
                                     "adb",
                                     "-P",
                                     std::to_string(port_),
                                     "connect",
                                     dev.Serial()};
    // These pointers lead into the strings of args, which must therefore stay unchanged until the
    // spawn; the null entry marks the end of the list.
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/env")};
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, "/usr/bin/env", nullptr, nullptr, argv.data(), environ), 0);
    waiting_.push_back(pid);
  } else {
    (void)Adb({"connect", dev.Serial()});
  }
  // "adb connect" says nothing reliable: wait for the server's own listing.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string last;
  while (std::chrono::steady_clock::now() < until) {
    // Each round dials anew, and any failed step just means another try 20 ms later.
    if (auto w = links::adb::detail::dial(); w) {
      if (links::adb::detail::request(**w, "host:devices-l")) {
        last = links::adb::detail::readHexText(**w).value_or("");
        for (const auto& l : links::adb::detail::parseDevices(last)) {
          if (l.serial == dev.Serial() && l.state == want) return dev;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The failure is recorded without ending the test, and the caller still gets the device.
  ADD_FAILURE() << dev.Serial() << " never listed " << want << ":\n" << last;
  return dev;
}

// The sdcard member is declared before the server, so on destruction the server stops its devices
// before their root folder goes. The device pointer is owned by the server.
AdbPhone::AdbPhone(cable::Spec cable) {
  exportDir = sdcard / "Download/Ondrel Export";
  EXPECT_TRUE(platform::MkdirAll(exportDir));
  device = &server.Add(sdcard.path(), fakeadbd::Mode::Device, "Pixel_7", cable);
  serial = device->Serial();
}

}  // namespace cvn::testing
