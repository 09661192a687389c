// SPDX-License-Identifier: LicenseRef-proprietary
// The page's own web server on the loopback address. Only the holder of the
// one-time token of its first address gets in: the token is exchanged at
// once for a cookie that the window's view (or the user's browser) keeps,
// every request must carry it, and the Host and Origin headers must name
// this server, so no other site or local program rides on the user's
// session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "window/shell.h"

namespace cvn::ondrel {

// One embedded file of the page.
struct Asset {
  const char* Path;  // "/index.html"
  const char* Type;  // its content type
  std::string_view Data;
};
// The page's files, built into the program.
std::span<const Asset> Assets();

class Server {
 public:
  // Starts on 127.0.0.1 at a free port with a fresh token. folder gives the
  // Computer folder for "/local/" on each request (empty: none).
  static Result<std::unique_ptr<Server>> Start(std::shared_ptr<window::Shell> shell,
                                               std::function<std::string()> folder);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& Origin() const;
  // The first address: the origin with the one-time token.
  std::string FirstAddress() const;
  // A new one-time address, for a browser window opened later (the first
  // one's cookie went with its window); any token not yet used is void.
  Result<std::string> FreshAddress();
  // Stops serving and waits for the server's task.
  void Stop();

  struct state;

 private:
  explicit Server(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

}  // namespace cvn::ondrel
