// SPDX-License-Identifier: LicenseRef-proprietary
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace cvn::platform {
namespace {

// Connects stream sockets over Unix paths or TCP and moves bytes through them with blocking calls.
// DialUnix and DialTCP hand each new descriptor to a Socket at once, so a failed attempt closes
// it; connectWithin then bounds the connect, and setLimit puts the same limit on later receives
// and sends. The limit is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
// ReadFull is built on Read, which may return fewer bytes than asked for.
void setLimit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// connect() with the time limit: non-blocking, then poll for the outcome.
int connectWithin(int fd, const sockaddr* addr, socklen_t len, std::chrono::milliseconds limit) {
  // The old flags are kept so that a connected socket goes back to blocking mode, which Read and
  // WriteAll rely on. The failure returns below skip this, as both callers then drop the socket.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, addr, len);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, static_cast<int>(limit.count()));
    if (rc == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    // A writable socket may still have failed to connect; the outcome is in SO_ERROR, and it is
    // moved to errno, where the callers look.
    int err = 0;
    socklen_t l = sizeof(err);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
    if (err != 0) {
      errno = err;
      return -1;
    }
    rc = 0;
  }
  ::fcntl(fd, F_SETFL, flags);
  return rc;
}

}  // namespace

Socket::~Socket() {
  ::close(fd_);
}

Result<size_t> Socket::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(Error::Wrap("read", Error::FromErrno(errno)));
  }
}

// Succeeds only with buf completely filled. If the stream ends first the result is
// ErrConnectionClosed, even when some bytes have already been stored in buf.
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

Status Socket::WriteAll(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::Wrap("write", Error::FromErrno(errno)));
    // A send may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::unique_ptr<Socket>> DialUnix(const std::string& path, std::chrono::milliseconds limit) {
  std::string what = "dial unix " + path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte, so a length equal to the array's size is
  // already too long.
  if (path.size() >= sizeof(addr.sun_path))
    return Fail(Error::Wrap(what, Error::FromErrno(ENAMETOOLONG)));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::Wrap(what, Error::FromErrno(errno)));
  auto s = std::make_unique<Socket>(fd);
  if (connectWithin(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr), limit) != 0)
    return Fail(Error::Wrap(what, Error::FromErrno(errno)));
  setLimit(fd, limit);
  return s;
}

Result<std::unique_ptr<Socket>> DialTCP(const std::string& host, const std::string& port,
                                        std::chrono::milliseconds limit) {
  std::string what = "dial tcp " + host + ":" + port;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return Fail(what + ": " + ::gai_strerror(rc));
  // Reported if no address gives an error of its own; otherwise the last failure replaces it.
  int err = ECONNREFUSED;
  std::unique_ptr<Socket> s;
  // Addresses are tried in the resolver's order until one connects. The limit holds for each
  // attempt, so two silent addresses at 500 ms can take a second in all, besides the name lookup.
  for (addrinfo* a = found; a && !s; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    auto candidate = std::make_unique<Socket>(fd);
    if (connectWithin(fd, a->ai_addr, a->ai_addrlen, limit) != 0) {
      // errno is saved before candidate goes out of scope, since closing its descriptor could
      // change it.
      err = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setLimit(fd, limit);
    s = std::move(candidate);
  }
  ::freeaddrinfo(found);
  if (!s) return Fail(Error::Wrap(what, Error::FromErrno(err)));
  return s;
}

}  // namespace cvn::platform
