// SPDX-License-Identifier: LicenseRef-proprietary
// The one table of Winsock codes, and the one WSAStartup.
#include "platform/windows_winsock.h"

#include <winsock2.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace cvn::platform {
namespace {

// Gives each listed Winsock code an errno number and a text of its own, and starts Winsock for the
// process. StartWinsock keeps the outcome of its single WSAStartup call and words a failure
// through the same WinsockError lookup that is used for socket calls.
struct winsockCode {
  int wsa;
  int number;
  const char* text;
};
constexpr winsockCode kCodes[] = {
    {WSAETIMEDOUT, ETIMEDOUT, "timed out"},
    {WSAECONNREFUSED, ECONNREFUSED, "connection refused"},
    {WSAECONNRESET, ECONNRESET, "connection reset by peer"},
    {WSAECONNABORTED, ECONNABORTED, "connection aborted"},
    {WSAENOTCONN, ENOTCONN, "not connected"},
    {WSAESHUTDOWN, EPIPE, "connection shut down"},
    {WSAENETUNREACH, ENETUNREACH, "network is unreachable"},
    {WSAENETDOWN, ENETUNREACH, "network is down"},
    {WSAEHOSTUNREACH, EHOSTUNREACH, "no route to host"},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "address not available"},
    {WSAEMFILE, EMFILE, "too many open sockets"},
    {WSAENOBUFS, ENOBUFS, "no buffer space available"},
    {WSAENOTSOCK, EBADF, "not a socket"},
    {WSAEINVAL, EINVAL, "invalid argument"},
    {WSAHOST_NOT_FOUND, ENOENT, "no such host"},
};

}  // namespace

Status StartWinsock() {
  static std::once_flag once;
  static int rc = 0;
  // A thread arriving while the lambda runs waits here, so the test of rc below sees the finished
  // result.
  std::call_once(once, [] {
    WSADATA data;
    rc = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) return Fail(Error::Wrap("start winsock", WinsockError(rc)));
  return {};
}

Error WinsockError(int code) {
  for (const auto& c : kCodes) {
    if (c.wsa == code) return Error::FromErrno(c.number, c.text);
  }
  // A code without a row becomes EIO but keeps its number: 10013 gives "socket error 10013".
  return Error::FromErrno(EIO, "socket error " + std::to_string(code));
}

}  // namespace cvn::platform
