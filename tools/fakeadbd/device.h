// SPDX-License-Identifier: LicenseRef-proprietary
// fakeadbd: a fake Android device that speaks the adb transport protocol on a
// loopback TCP port, so a real adb server ("adb connect 127.0.0.1:<port>")
// lists it and talks to it as to a phone. It serves the sync service over a
// local folder that stands for /sdcard and a shell that runs only "mv -fT"
// and "rm -rf" on single-quoted paths under that folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cable/cable.h"

namespace cvn::fakeadbd {

// How the device answers the server's connection.
enum class Mode {
  Device,        // accepts at once: listed "device"
  Unauthorized,  // never accepts this computer's key: listed "unauthorized"
  Silent,        // never answers: listed "offline"
};

struct Options {
  std::string Root;  // the folder that stands for /sdcard
  std::string Model = "Pixel_7";
  Mode How = Mode::Device;
  int Port = 0;  // 0: a free even port (the server probes odd ports for emulators)
  // The USB cable: a round trip before the answer to each stream opened and
  // each sync request, and one rate for every byte both ways (none: loopback).
  cable::Spec Cable;
};

class Device {
 public:
  explicit Device(Options o) : o_(std::move(o)), line_(o_.Cable) {}
  ~Device() { Stop(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Listens on 127.0.0.1; false with err set when it cannot.
  bool Start(std::string& err);
  void Stop();
  int Port() const { return port_; }
  std::string Serial() const { return "127.0.0.1:" + std::to_string(port_); }

  // Controls a test changes while the device runs.
  // A SEND to this phone path is refused with text ("disk full" and the like);
  // atDone: only after all its data arrived, else at once (ending the service).
  void FailWrites(const std::string& phonePath, const std::string& text, bool atDone = false);
  // Closes every connection once this many file bytes moved through the
  // sync service (the phone going away mid-transfer); negative: never.
  void DropAfter(int64_t bytes) { dropAfter_ = bytes; }
  // Text every shell command prints before its own output (a warning).
  void ShellNoise(const std::string& text);

 private:
  struct Conn;
  void acceptLoop();
  void serve(int fd);

  friend struct Conn;
  Options o_;
  cable::Cable line_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;  // guards what follows
  std::vector<std::thread> workers_;
  std::vector<int> conns_;
  std::map<std::string, std::pair<std::string, bool>> failWrites_;
  std::string shellNoise_;
  std::atomic<int64_t> dropAfter_{-1};
  std::atomic<int64_t> moved_{0};
};

}  // namespace cvn::fakeadbd
