// SPDX-License-Identifier: LicenseRef-proprietary
// A private adb server (the real one, Debian's adb) with fake devices
// (fakeadbd, in this process) connected to it. The server gets its own port,
// HOME and TMPDIR; the link in this process and its children reach it
// through ANDROID_ADB_SERVER_PORT. Everything is stopped at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#ifdef _WIN32
#include "testing/linux_peer.h"
#else
#include "fakeadbd/device.h"
#endif

namespace cvn::testing {

#ifdef _WIN32

// Under wine: Debian's adb and the fakeadbd program run as Linux programs
// beside the test, on their own port, HOME and TMPDIR.
class AdbServer {
 public:
  AdbServer();
  ~AdbServer();
  AdbServer(const AdbServer&) = delete;
  AdbServer& operator=(const AdbServer&) = delete;

  // Runs the Linux adb against this server; returns its output.
  std::string Adb(const std::vector<std::string>& args) const;
  int Port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
};

// One fake phone with the app's export folder, behind its own server.
struct AdbPhone {
  AdbPhone();
  // From now on a SEND to phonePath is refused with text (fakeadbd's control file).
  void FailWrites(const std::string& phonePath, const std::string& text);

  TempDir sdcard;
  std::string exportDir;
  AdbServer server;
  TempDir controlDir;  // the device's control file, beside its /sdcard
  std::unique_ptr<LinuxProgram> device;
  std::string serial;

 private:
  std::string control_;  // the lines written so far
  int armed_ = 0;
};

#else

class AdbServer {
 public:
  AdbServer();
  ~AdbServer();
  AdbServer(const AdbServer&) = delete;
  AdbServer& operator=(const AdbServer&) = delete;

  // A fake device over root, connected and listed in the state the mode
  // gives ("device", "unauthorized", "offline"). Returns it; it lives as long
  // as the server.
  fakeadbd::Device& Add(const std::string& root, fakeadbd::Mode mode = fakeadbd::Mode::Device,
                        const std::string& model = "Pixel_7", cable::Spec cable = {});
  // Runs the adb tool against this server; returns its output.
  std::string Adb(const std::vector<std::string>& args) const;
  int Port() const { return port_; }

 private:
  TempDir dir_;  // HOME and TMPDIR of the server
  int port_ = 0;
  std::vector<std::unique_ptr<fakeadbd::Device>> devices_;
  std::vector<int> waiting_;  // "adb connect" runs that wait for a silent device
};

// One fake phone with the app's export folder, behind its own server.
struct AdbPhone {
  // The device answers on this cable (none: at the speed of loopback).
  explicit AdbPhone(cable::Spec cable = {});
  TempDir sdcard;         // stands for /sdcard
  std::string exportDir;  // sdcard's "Download/Ondrel Export"
  AdbServer server;
  fakeadbd::Device* device;
  std::string serial;
};

#endif

// Why an AdbPhone cannot be made here ("" when it can): under wine, its
// Linux programs missing.
std::string AdbPeersMissing();

// A TCP port nobody listens on right now.
int FreePort();

}  // namespace cvn::testing

// Skips a test that needs an AdbPhone where one cannot be made, saying why.
#define CVN_NEED_ADB_PEERS()                                  \
  do {                                                        \
    std::string missing_ = ::cvn::testing::AdbPeersMissing(); \
    if (!missing_.empty()) GTEST_SKIP() << missing_;          \
  } while (0)
