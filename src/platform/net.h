// SPDX-License-Identifier: LicenseRef-proprietary
// TCP connections with deadlines and starting a program with its output
// collected: what the links need of the system beyond files.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cvn::platform {

// A waited-for read or write that did not happen in time.
inline constexpr Sentinel ErrTimeout{"i/o timeout"};

// The system's reference to a socket: a SOCKET on Windows, else a descriptor.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// A TCP connection. Every read and write waits at most the time it is given.
class Conn {
 public:
  explicit Conn(SocketHandle fd) : fd_(fd) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Connects to a numeric IPv4 address within timeout.
  static Result<std::unique_ptr<Conn>> Dial(const std::string& host, int port,
                                            std::chrono::milliseconds timeout);
  // Up to buf.size() bytes; 0 at the end of the stream.
  Result<size_t> Read(std::span<char> buf, std::chrono::milliseconds timeout);
  // All of data; timeout bounds each wait for room, not the whole write.
  Status Write(std::string_view data, std::chrono::milliseconds timeout);
  // Two pieces in one go where the system allows (a header and its data).
  Status Write2(std::string_view a, std::string_view b, std::chrono::milliseconds timeout);
  void Close();

 private:
  SocketHandle fd_;
};

// What a finished program left: its exit code (-1 when a signal ended it)
// and its standard output and error, together.
struct Ran {
  int Code = 0;
  std::string Output;
};
// Runs program with args (no shell, the same environment), collecting its
// output until it ends. Output of children it leaves running is not waited for.
Result<Ran> RunProgram(const std::string& program, const std::vector<std::string>& args);
// Starts program with args (no shell; a name without "/" is looked up in
// PATH; standard input from /dev/null) and does not wait for it to end: a
// task of its own collects its exit.
Status Launch(const std::string& program, const std::vector<std::string>& args);
// The first executable file named name in the folders of PATH; empty when none.
std::string LookPath(const std::string& name);

}  // namespace cvn::platform
