// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/adb/standin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/os.h"

namespace cvn::testing {
namespace {

// Plays the server's side of the adb protocol with answers a test has stored beforehand. One
// thread accepts connections and gives each a worker running serve, which reads four hex digits of
// length and then the payload. A raw, device-list, shell or sync request ends the connection after
// its answer; after another request's OKAY the loop reads on.
bool readN(SocketHandle fd, std::string& out, size_t n) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    long k = Recv(fd, out.data() + got, n - got);
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

void writeAll(SocketHandle fd, const std::string& s) {
  SendAll(fd, s);
}

}  // namespace

StandIn::StandIn() {
  port_ = listener_.Port();
  SetEnv("ANDROID_ADB_SERVER_PORT", std::to_string(port_));
  acceptor_ = std::thread([this] {
    for (;;) {
      SocketHandle fd = listener_.Accept();
      if (fd == kNoSocket) return;
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

// Waking the listener ends the accept loop. The acceptor is joined first because it appends to
// workers_, which must not change during the second loop.
StandIn::~StandIn() {
  listener_.Wake();
  acceptor_.join();
  for (auto& t : workers_)
    t.join();
}

void StandIn::serve(SocketHandle fd) {
  std::string len, payload;
  while (!stall && readN(fd, len, 4)) {
    if (!readN(fd, payload, std::strtoul(len.c_str(), nullptr, 16))) break;
    if (raw.contains(payload)) {
      writeAll(fd, raw[payload]);
      break;
    }
    writeAll(fd, "OKAY");
    if (payload == "host:devices-l") {
      char hex[5];
      std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(devices.size()));
      writeAll(fd, hex + devices);
      break;
    }
    if (payload.starts_with("shell:")) {
      writeAll(fd, shell);
      break;
    }
    if (payload == "sync:") {
      std::string head, arg;
      if (!readN(fd, head, 8)) break;
      uint32_t n;
      std::memcpy(&n, head.data() + 4, 4);
      if (!readN(fd, arg, n)) break;
      writeAll(fd, sync[head.substr(0, 4)]);
      break;
    }
  }
  // Holds the connection open until the peer closes it, so the client meets silence and not an
  // end.
  if (stall) {
    char c;
    while (Recv(fd, &c, 1) > 0) {
    }
  }
  CloseSocket(fd);
}

}  // namespace cvn::testing
