// SPDX-License-Identifier: LicenseRef-proprietary
#include "testing/loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>

namespace cvn::testing {
namespace {

#ifdef _WIN32
SOCKET sock(SocketHandle s) {
  return static_cast<SOCKET>(s);
}
constexpr int kNoSignal = 0;
#else
int sock(SocketHandle s) {
  return s;
}
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

}  // namespace

LoopbackListener::LoopbackListener() {
#ifdef _WIN32
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
#endif
  fd_ = static_cast<SocketHandle>(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(sock(fd_), reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(sock(fd_), reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(sock(fd_), 16);
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  CloseSocket(fd_);
}

SocketHandle LoopbackListener::Accept() {
  if (woken_) return kNoSocket;
  auto c = static_cast<SocketHandle>(::accept(sock(fd_), nullptr, nullptr));
  if (c != kNoSocket && woken_) {
    CloseSocket(c);
    return kNoSocket;
  }
  // A stand-in writing more than its peer reads (an answer the link gives up
  // on) must not be held for ever: under wine a closed peer does not always
  // end a blocked send.
#ifdef _WIN32
  DWORD limit = 2000;
#else
  timeval limit{2, 0};
#endif
  ::setsockopt(sock(c), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);
  return c;
}

void LoopbackListener::Wake() {
  woken_ = true;
  // A connection of our own ends the wait; closing or shutting down a
  // listening socket does not wake accept on every system.
  if (auto c = platform::Conn::Dial("127.0.0.1", port_, std::chrono::seconds(2))) (*c)->Close();
}

long Recv(SocketHandle s, char* buf, size_t n) {
  return static_cast<long>(::recv(sock(s), buf, static_cast<int>(n), 0));
}

bool SendAll(SocketHandle s, std::string_view data) {
  while (!data.empty()) {
    auto n = ::send(sock(s), data.data(), static_cast<int>(data.size()), kNoSignal);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void CloseSocket(SocketHandle s) {
  if (s == kNoSocket) return;
#ifdef _WIN32
  ::closesocket(sock(s));
#else
  ::close(s);
#endif
}

}  // namespace cvn::testing
