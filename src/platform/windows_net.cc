// SPDX-License-Identifier: LicenseRef-proprietary
// TCP connections with deadlines on Winsock: non-blocking sockets, and
// select() for every wait (it also reports a refused connect, which
// WSAPoll does not on every Windows).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>

#include "platform/net.h"
#include "platform/windows_winsock.h"

namespace cvn::platform {
namespace {

SOCKET sock(SocketHandle h) {
  return static_cast<SOCKET>(h);
}

// The default argument is evaluated at each call, so the code is read on the failing thread before
// a returning function's destructors close the socket and can overwrite it.
Error sysErr(int code = WSAGetLastError()) {
  return WinsockError(code);
}

// Waits until s can be read (or written); ErrTimeout when the time runs out.
// A negative timeout waits for good.
Status waitFor(SOCKET s, bool writing, std::chrono::milliseconds timeout, const std::string& what) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  // Winsock reports a failed non-blocking connect in this third set and not in the writable one;
  // without it a refused connect would look like a timeout.
  FD_SET(s, &failed);
  timeval tv{};
  // The wait is split into whole seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec
  // 500000.
  tv.tv_sec = static_cast<long>(timeout.count() / 1000);
  tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
  int n = ::select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed,
                   timeout.count() < 0 ? nullptr : &tv);
  if (n == 0) return Wrapf(what, Error(ErrTimeout));
  if (n == SOCKET_ERROR) return Wrapf(what, sysErr());
  if (FD_ISSET(s, &failed)) {
    int err = 0;
    int len = sizeof err;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    // The socket is known to have failed here, so a pending error of 0 is replaced by a reset; the
    // caller never gets an error that carries code 0.
    return Wrapf(what, sysErr(err != 0 ? err : WSAECONNRESET));
  }
  return {};
}

}  // namespace

Conn::~Conn() {
  Close();
}

// Forgetting the handle makes a second call harmless, which matters because the destructor calls
// this again after an explicit Close.
void Conn::Close() {
  if (fd_ != kNoSocket) ::closesocket(sock(fd_));
  fd_ = kNoSocket;
}

Result<std::unique_ptr<Conn>> Conn::Dial(const std::string& host, int port,
                                         std::chrono::milliseconds timeout) {
  std::string where = "dial tcp " + host + ":" + std::to_string(port);
  if (auto ok = StartWinsock(); !ok) return Wrapf(where, std::move(ok).error());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    return Wrapf(where, Error(ErrInvalid, "not an IPv4 address"));
  }
  // Not inherited: a program we start must not keep the phone's connection open.
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Wrapf(where, sysErr());
  // From here conn owns the socket, so each early return below closes it.
  auto conn = std::make_unique<Conn>(static_cast<SocketHandle>(s));
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return Wrapf(where, sysErr());
  // On a non-blocking socket connect normally fails with WSAEWOULDBLOCK, which means it is under
  // way; the wait for writability tells when it has ended.
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return Wrapf(where, sysErr());
    if (auto ok = waitFor(s, true, timeout, where); !ok) return Fail(std::move(ok).error());
    int err = 0;
    int len = sizeof err;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
    if (err != 0) return Wrapf(where, sysErr(err));
  }
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return conn;
}

// Tries recv first and waits only when nothing is there, so data already received costs no select.
// With a non-empty buffer, 0 means the peer has ended its side. The timeout applies to each wait.
Result<size_t> Conn::Read(std::span<char> buf, std::chrono::milliseconds timeout) {
  if (fd_ == kNoSocket) return Fail(Error::FromErrno(EBADF));
  // recv takes an int: a larger buffer is filled a part at a time.
  int want = static_cast<int>(std::min<size_t>(buf.size(), 1 << 30));
  for (;;) {
    int n = ::recv(sock(fd_), buf.data(), want, 0);
    if (n >= 0) return static_cast<size_t>(n);
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) return Wrapf("read", sysErr(code));
    if (auto ok = waitFor(sock(fd_), false, timeout, "read"); !ok) return Fail(ok.error());
  }
}

Status Conn::Write(std::string_view data, std::chrono::milliseconds timeout) {
  return Write2(data, {}, timeout);
}

// Hands both pieces to one WSASend, in order, without copying them together. The timeout starts
// anew at each wait, and after an error part of the data may already have gone out.
Status Conn::Write2(std::string_view a, std::string_view b, std::chrono::milliseconds timeout) {
  if (fd_ == kNoSocket) return Fail(Error::FromErrno(EBADF));
  WSABUF bufs[2] = {{static_cast<ULONG>(a.size()), const_cast<char*>(a.data())},
                    {static_cast<ULONG>(b.size()), const_cast<char*>(b.data())}};
  WSABUF* next = bufs;
  DWORD count = 2;
  while (count > 0) {
    // Steps over empty pieces, such as the second one from Write; with both empty nothing is sent.
    if (next->len == 0) {
      ++next;
      --count;
      continue;
    }
    DWORD sent = 0;
    if (::WSASend(sock(fd_), next, count, &sent, 0, nullptr, nullptr) != 0) {
      int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) return Wrapf("write", sysErr(code));
      if (auto ok = waitFor(sock(fd_), true, timeout, "write"); !ok) return ok;
      continue;
    }
    // Moves past what was taken. With pieces of 10 and 20 bytes and 15 sent, the first is used up,
    // the second advances by 5, and the break keeps next on its remaining 15.
    for (; count > 0 && sent > 0; ++next, --count) {
      DWORD k = std::min<DWORD>(sent, next->len);
      next->buf += k;
      next->len -= k;
      sent -= k;
      if (next->len > 0) break;
    }
  }
  return {};
}

}  // namespace cvn::platform
