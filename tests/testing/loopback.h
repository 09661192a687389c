// SPDX-License-Identifier: LicenseRef-proprietary
// A listening TCP socket on 127.0.0.1 and the calls on its connections, for
// the tests' stand-in servers, on Linux and Windows alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace cvn::testing {

using platform::kNoSocket;
using platform::SocketHandle;

class LoopbackListener {
 public:
  // Bound to a free port of 127.0.0.1, listening.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const { return port_; }
  // The next connection; kNoSocket after Wake (or on a failure).
  SocketHandle Accept();
  // Makes a waiting Accept, and every later one, return kNoSocket.
  void Wake();

 private:
  SocketHandle fd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> woken_{false};
};

// Up to n bytes; 0 at the end of the stream, negative on a failure.
long Recv(SocketHandle s, char* buf, size_t n);
// All of data; false when the peer went.
bool SendAll(SocketHandle s, std::string_view data);
void CloseSocket(SocketHandle s);

}  // namespace cvn::testing
