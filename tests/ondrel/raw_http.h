// SPDX-License-Identifier: LicenseRef-proprietary
// One HTTP/1.1 request written byte for byte as given, so that tests can send
// what no well-behaved client would (raw "..", NUL, foreign Host headers).
#pragma once

#include <map>
#include <string>

namespace cvn::ondrel::testing {

struct Answer {
  int Status = 0;
  std::multimap<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  bool Has(const std::string& name) const { return Headers.contains(name); }
  std::string Header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? "" : it->second;
  }
};

// Sends head (the request line and headers, each ending "\r\n", without the
// blank line; "Connection: close" is added, and Content-Length for a body
// or any method but GET and HEAD) and body to 127.0.0.1:port.
Answer Send(int port, const std::string& head, const std::string& body = "");

}  // namespace cvn::ondrel::testing
