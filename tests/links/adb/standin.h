// SPDX-License-Identifier: LicenseRef-proprietary
// A stand-in for the adb server that answers scripted bytes, for what the
// real server never sends: broken records, stalls, oversized answers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/loopback.h"

namespace cvn::testing {

class StandIn {
 public:
  // Host requests answer OKAY unless fail names them; "sync:" then reads one
  // sync request and answers sync[its id]; "shell:..." answers shell.
  StandIn();
  ~StandIn();
  std::map<std::string, std::string> sync;  // request id -> answer bytes
  std::string shell;
  std::string devices;                     // the text of host:devices-l
  std::map<std::string, std::string> raw;  // host request -> raw answer instead of OKAY
  bool stall = false;                      // answer nothing at all
  int Port() const { return port_; }

 private:
  void serve(SocketHandle fd);
  LoopbackListener listener_;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace cvn::testing
