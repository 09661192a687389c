// SPDX-License-Identifier: LicenseRef-proprietary
#include "raw_http.h"

#include <cctype>
#include <chrono>
#include <span>

#include "platform/net.h"

namespace cvn::ondrel::testing {

// Dials the loopback port, writes the request in one go and reads until the server closes, which
// the added "Connection: close" asks for; only then is the reply split into status, headers and
// body. A failed dial, or a reply without a complete header block, gives Status 0. The body is
// kept as it arrived, with no transfer coding undone.
Answer Send(int port, const std::string& head, const std::string& body) {
  constexpr std::chrono::seconds kLimit(60);
  auto conn = platform::Conn::Dial("127.0.0.1", port, kLimit);
  if (!conn) return {};
  std::string request = head + "Connection: close\r\n";
  bool bodied = !head.starts_with("GET ") && !head.starts_with("HEAD ");
  if (bodied || !body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  // A server that answers before the whole request is in may close early.
  (void)(*conn)->Write(request, kLimit);
  std::string raw;
  char buf[65536];
  for (;;) {
    auto n = (*conn)->Read(std::span<char>(buf, sizeof buf), kLimit);
    if (!n || *n == 0) break;
    raw.append(buf, *n);
  }
  (*conn)->Close();

  Answer a;
  size_t end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long, so a reply that passes has its three status digits at
  // offset 9.
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.Status = std::stoi(raw.substr(9, 3));
  size_t at = raw.find("\r\n") + 2;
  while (at < end) {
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
