// SPDX-License-Identifier: LicenseRef-proprietary
// Linux forms of the connection and program calls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net.h"

// Opens IPv4 TCP connections with time limits, runs a program while collecting its output, and
// finds programs in PATH. Dial makes non-blocking sockets; Dial, Read and Write2 try the system
// call first and go to waitFor only when it can't finish at once, so the timeout bounds each wait
// for readiness, not the whole call. RunProgram takes a path and doesn't search PATH; LookPath
// turns a bare name into such a path.
extern char** environ;

namespace cvn::platform {
namespace {

// A negative timeout becomes -1, which makes poll wait without limit; 0 makes it check once and
// return.
int msLeft(std::chrono::milliseconds timeout) {
  return timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
}

// Waits until fd is ready for events; ErrTimeout when the time runs out.
Status waitFor(int fd, short events, std::chrono::milliseconds timeout, const char* what) {
  struct pollfd p {
    fd, events, 0
  };
  for (;;) {
    int n = ::poll(&p, 1, msLeft(timeout));
    if (n > 0) return {};
    if (n == 0) return Wrapf(what, Error(ErrTimeout));
    if (errno != EINTR) return Wrapf(what, Error::FromErrno(errno));
  }
}

}  // namespace

Conn::~Conn() {
  Close();
}

// Setting fd_ to -1 makes a second Close, or the destructor after it, do nothing, and makes Read
// and Write2 answer EBADF instead of using a descriptor number the system may have given out
// again.
void Conn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<std::unique_ptr<Conn>> Conn::Dial(const std::string& host, int port,
                                         std::chrono::milliseconds timeout) {
  std::string where = "dial tcp " + host + ":" + std::to_string(port);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    return Wrapf(where, Error(ErrInvalid, "not an IPv4 address"));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Wrapf(where, Error::FromErrno(errno));
  // From here conn owns fd, so each early return below closes it.
  auto conn = std::make_unique<Conn>(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return Wrapf(where, Error::FromErrno(errno));
    if (auto ok = waitFor(fd, POLLOUT, timeout, where.c_str()); !ok) return Fail(ok.error());
    // POLLOUT says only that the attempt is over; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Wrapf(where, Error::FromErrno(err));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return conn;
}

Result<size_t> Conn::Read(std::span<char> buf, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return Fail(Error::FromErrno(EBADF));
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    // With a non-empty buf, 0 means that the peer has ended its side.
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Wrapf("read", Error::FromErrno(errno));
    if (auto ok = waitFor(fd_, POLLIN, timeout, "read"); !ok) return Fail(ok.error());
  }
}

Status Conn::Write(std::string_view data, std::chrono::milliseconds timeout) {
  return Write2(data, {}, timeout);
}

// Sends a and then b as one stream without joining them in memory. On an error or timeout, part of
// the data may already be sent.
Status Conn::Write2(std::string_view a, std::string_view b, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return Fail(Error::FromErrno(EBADF));
  struct iovec iov[2] = {{const_cast<char*>(a.data()), a.size()},
                         {const_cast<char*>(b.data()), b.size()}};
  size_t left = a.size() + b.size();
  while (left > 0) {
    struct msghdr m {};
    m.msg_iov = iov[0].iov_len > 0 ? iov : iov + 1;
    m.msg_iovlen = iov[0].iov_len > 0 ? 2 : 1;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE could end
    // the process.
    ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Wrapf("write", Error::FromErrno(errno));
      if (auto ok = waitFor(fd_, POLLOUT, timeout, "write"); !ok) return ok;
      continue;
    }
    // A send may stop anywhere, so the bytes taken are cut from the front of both entries. With 10
    // bytes in a and 100 in b, a send of 14 empties a and takes 4 from b; the next round passes b
    // alone, with 96 left.
    size_t used = static_cast<size_t>(n);
    left -= used;
    for (auto& v : iov) {
      size_t k = std::min(used, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + k;
      v.iov_len -= k;
      used -= k;
    }
  }
  return {};
}

Result<Ran> RunProgram(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Wrapf("pipe", Error::FromErrno(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output and errors share one pipe, so they arrive mixed in the order written. The copies made
  // by dup2 stay open across exec, while the O_CLOEXEC originals close.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Wrapf("start " + program, Error::FromErrno(rc));
  }
  // Read until the program ends; a server it leaves behind may hold the
  // pipe open for good, so its end, not the pipe's, ends the reading.
  Ran ran;
  int status = 0;
  bool ended = false;
  char buf[4096];
  for (;;) {
    struct pollfd p {
      fds[0], POLLIN, 0
    };
    // While the program runs, each quiet 50 ms leads to a check whether it has ended. After that
    // the wait is 0: what is still in the pipe is read, and the first empty poll stops the loop.
    int n = ::poll(&p, 1, ended ? 0 : 50);
    if (n > 0) {
      ssize_t got = ::read(fds[0], buf, sizeof buf);
      if (got > 0) {
        ran.Output.append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got == 0 || errno != EINTR) break;
      continue;
    }
    if (ended) break;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) ended = true;
  }
  ::close(fds[0]);
  // The pipe can close while the program still runs, so its exit status is collected here.
  if (!ended) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A program ended by a signal has no exit code and gives -1.
  ran.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// Returns the first executable match in PATH order, or an empty string when there is none or PATH
// is unset.
std::string LookPath(const std::string& name) {
  const char* path = ::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest = path;
  while (true) {
    size_t colon = rest.find(':');
    // An empty entry would mean the working folder: never run a program from there.
    if (std::string_view dir = rest.substr(0, colon); !dir.empty()) {
      std::string full(dir);
      full += '/';
      full += name;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace cvn::platform
