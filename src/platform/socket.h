// SPDX-License-Identifier: LicenseRef-proprietary
// Stream sockets: dialling a local (UNIX) or TCP address with a time limit on
// every read and write.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cvn::platform {

// A connected stream socket; the destructor closes it.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Up to buf.size() bytes; 0 when the peer closed. A read that waits longer
  // than the time limit fails with EAGAIN.
  Result<size_t> Read(std::span<char> buf);
  // Exactly buf.size() bytes; a close before that is ErrConnectionClosed.
  Status ReadFull(std::span<char> buf);
  Status WriteAll(std::string_view data);

 private:
  int fd_;
};

// The peer closed the stream before the bytes asked for.
inline constexpr Sentinel ErrConnectionClosed{"connection closed"};

// Dials a UNIX socket path. Failures read "dial unix <path>: <cause>".
Result<std::unique_ptr<Socket>> DialUnix(const std::string& path, std::chrono::milliseconds limit);
// Dials host:port over TCP (IPv4 or IPv6 literal or name). Failures read
// "dial tcp <host>:<port>: <cause>".
Result<std::unique_ptr<Socket>> DialTCP(const std::string& host, const std::string& port,
                                        std::chrono::milliseconds limit);

}  // namespace cvn::platform
