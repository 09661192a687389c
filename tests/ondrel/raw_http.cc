// SPDX-License-Identifier: LicenseRef-proprietary
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace cvn::ondrel::testing {

// Opens a fresh loopback connection for the request, writes it, reads until the peer closes and
// splits what came into an Answer. The added "Connection: close" is what ends the read loop, as
// the answer's Content-Length is not consulted. A failed connection, or an answer without a full
// header block, leaves Status at 0, which tells it apart from an HTTP error.
Answer Send(int port, const std::string& head, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  std::string request = head + "Connection: close\r\n";
  bool bodied = !head.starts_with("GET ") && !head.starts_with("HEAD ");
  if (bodied || !body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  Answer a;
  size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  // In "HTTP/1.1 200 OK" the code starts after nine characters, hence the minimum of 12 above;
  // std::stoi throws if no digit stands there.
  a.Status = std::stoi(raw.substr(9, 3));
  size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    // The last header line ends where the blank line begins, so eol equals end, at becomes end + 2
    // and the loop stops.
    size_t eol = raw.find("\r\n", at);
    std::string line = raw.substr(at, eol - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ')
        v++;
      a.Headers.emplace(name, line.substr(v));
    }
    at = eol + 2;
  }
  a.Body = raw.substr(end + 4);
  return a;
}

}  // namespace cvn::ondrel::testing
