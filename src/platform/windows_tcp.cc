// SPDX-License-Identifier: LicenseRef-proprietary
// Stream sockets on Winsock: TCP with a time limit on connecting and on
// every read and write. Windows has no multiplexer on a UNIX socket.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <string>

#include "platform/socket.h"
#include "platform/windows_winsock.h"

namespace cvn::platform {
namespace {

// A read or write that waited out its limit fails with EAGAIN, as a
// socket with a receive timeout does elsewhere.
Error sysErr(const std::string& what, int wsa = WSAGetLastError()) {
  // Without wsa, the code is the thread's last error at the moment of the call, so call this
  // straight after the failed operation.
  if (wsa == WSAETIMEDOUT || wsa == WSAEWOULDBLOCK)
    return Error::Wrap(what, Error::FromErrno(EAGAIN, "timed out"));
  return Error::Wrap(what, WinsockError(wsa));
}

// Going through unsigned keeps a negative int from being sign-extended: -2 becomes 0xFFFFFFFE, not
// a 64-bit value with its upper half set.
SOCKET handle(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

// The limit holds for each recv or send, not for a whole transfer: ReadFull may take longer in
// total, as long as some bytes arrive within each wait. Winsock takes 0 as no limit.
void setLimit(SOCKET s, std::chrono::milliseconds limit) {
  DWORD ms = static_cast<DWORD>(limit.count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
}

// connect() with the time limit: non-blocking, then select for the outcome.
// Returns 0 or a Winsock code.
int connectWithin(SOCKET s, const sockaddr* addr, int len, std::chrono::milliseconds limit) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  int err = 0;
  if (::connect(s, addr, len) != 0) {
    err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      // Winsock reports a failed connect in the except set, not as writable. Without it a refused
      // connection would wait out the whole limit.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
      timeval tv{static_cast<long>(limit.count() / 1000),
                 static_cast<long>((limit.count() % 1000) * 1000)};
      int n = ::select(0, nullptr, &writable, &failed, &tv);
      // These returns leave the socket non-blocking; DialTCP discards it after any error.
      if (n == 0) return WSAETIMEDOUT;
      if (n < 0) return WSAGetLastError();
      int soErr = 0;
      int l = sizeof(soErr);
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &l);
      // Zero when the connection stands, else the reason it failed.
      err = soErr;
    }
  }
  // Reads and writes count on a blocking socket. Left non-blocking, a read with no data yet would
  // fail at once and be reported as timed out.
  u_long off = 0;
  ::ioctlsocket(s, FIONBIO, &off);
  return err;
}

}  // namespace

Socket::~Socket() {
  ::closesocket(handle(fd_));
}

Result<size_t> Socket::Read(std::span<char> buf) {
  // recv takes its length as an int, so one call asks for 1 GiB at most; callers must expect fewer
  // bytes than buf holds.
  int want = static_cast<int>(std::min<size_t>(buf.size(), 1 << 30));
  int n = ::recv(handle(fd_), buf.data(), want, 0);
  if (n >= 0) return static_cast<size_t>(n);
  return Fail(sysErr("read"));
}

// Fills buf or fails. A close by the other side before the last byte is an error, and the bytes
// already read stay in buf uncounted.
Status Socket::ReadFull(std::span<char> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto n = Read(buf.subspan(done));
    if (!n) return Fail(std::move(n).error());
    if (*n == 0) return Fail(ErrConnectionClosed);
    done += *n;
  }
  return {};
}

// send may take only part of the data, so the rest is offered again until nothing is left. After a
// failure the caller can't tell how much went out.
Status Socket::WriteAll(std::string_view data) {
  while (!data.empty()) {
    int piece = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
    int n = ::send(handle(fd_), data.data(), piece, 0);
    if (n < 0) return Fail(sysErr("write"));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::unique_ptr<Socket>> DialUnix(const std::string& path, std::chrono::milliseconds) {
  return Fail(Error::Wrap("dial unix " + path, Error(ErrUnsupported)));
}

// Tries the host's addresses in order and keeps the first that connects. The limit starts afresh
// for each: with 5 s, two silent addresses take about 10 s, and the name lookup comes on top.
Result<std::unique_ptr<Socket>> DialTCP(const std::string& host, const std::string& port,
                                        std::chrono::milliseconds limit) {
  std::string what = "dial tcp " + host + ":" + port;
  if (auto ok = StartWinsock(); !ok) return Fail(Error::Wrap(what, std::move(ok).error()));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // getaddrinfo returns its error code, so it is passed on rather than read from the last error.
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return Fail(sysErr(what, rc));
  // Each attempt overwrites this, so the error returned is that of the last address tried.
  int err = WSAECONNREFUSED;
  std::unique_ptr<Socket> s;
  for (addrinfo* a = found; a && !s; a = a->ai_next) {
    SOCKET fd = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) {
      err = WSAGetLastError();
      continue;
    }
    // Socket handles are kernel handles, well within an int.
    auto candidate = std::make_unique<Socket>(static_cast<int>(fd));
    // candidate already owns fd, so moving on to the next address closes it.
    err = connectWithin(fd, a->ai_addr, static_cast<int>(a->ai_addrlen), limit);
    if (err != 0) continue;
    BOOL one = TRUE;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    setLimit(fd, limit);
    s = std::move(candidate);
  }
  ::freeaddrinfo(found);
  if (!s) return Fail(sysErr(what, err));
  return s;
}

}  // namespace cvn::platform
