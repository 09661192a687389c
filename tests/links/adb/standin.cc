// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/adb/standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cvn::testing {
namespace {

// Plays an adb server on a loopback port and gives the answers a test has put into its fields. One
// thread accepts connections and hands each to a worker, which reads requests made of four hex
// digits and a payload and replies from those fields. The workers read the fields directly, so a
// test sets them before it connects. On destruction the accepting thread ends first, then the
// workers are joined.
bool readN(int fd, std::string& out, size_t n) {
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::recv(fd, out.data() + got, n - got, 0);
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

// send may take only part of the data, hence the loop. With MSG_NOSIGNAL a client that has gone
// away gives an error instead of a SIGPIPE that would end the test program.
void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t k = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (k <= 0) return;
    off += static_cast<size_t>(k);
  }
}

}  // namespace

StandIn::StandIn() {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(listen_, 16);
  port_ = ntohs(a.sin_port);
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port_).c_str(), 1);
  // Started last, when the socket listens and the port is published.
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

StandIn::~StandIn() {
  // Set before the shutdown that wakes accept, so the thread sees it and returns. The socket is
  // closed only after the join, when nobody uses it any more.
  stopping_ = true;
  ::shutdown(listen_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_);
  // The accepting thread has ended, so workers_ no longer grows. A worker may wait for its client,
  // so clients have to close their connections before this.
  for (auto& t : workers_)
    t.join();
}

void StandIn::serve(int fd) {
  std::string len, payload;
  while (!stall && readN(fd, len, 4)) {
    if (!readN(fd, payload, std::strtoul(len.c_str(), nullptr, 16))) break;
    // A raw answer replaces the whole reply, the leading "OKAY" included, so a test can send a
    // failure or broken data.
    if (raw.contains(payload)) {
      writeAll(fd, raw[payload]);
      break;
    }
    writeAll(fd, "OKAY");
    if (payload == "host:devices-l") {
      // Four digits and the closing NUL: a listing of 26 bytes is sent as "001a" and then the
      // text.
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
      // A sync request has a four-letter id, a four-byte length and then that many bytes. The id
      // alone picks the answer.
      std::string head, arg;
      if (!readN(fd, head, 8)) break;
      uint32_t n;
      std::memcpy(&n, head.data() + 4, 4);
      if (!readN(fd, arg, n)) break;
      writeAll(fd, sync[head.substr(0, 4)]);
      break;
    }
  }
  // The connection stays open without a reply, and incoming bytes are dropped until the client
  // gives up and closes.
  if (stall) {
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace cvn::testing
