// SPDX-License-Identifier: LicenseRef-proprietary
// The phone app's Browser mode: an HTTP server on the simulator's exchange
// folder that offers the Sync area to a signed-in session, every body sealed
// under the key of the code and the vault's secret.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "cable/cable.h"

namespace httplib {
class Server;
}

namespace cvn::phonesim {

struct BrowserOptions {
  std::string Code = "123456";
  std::string Passcode;
  // A vault locked with a pattern signs in with its Recovery Password only.
  std::string Recovery;
  std::string PhoneName = "Phone simulator";
  int64_t IdleMs = 15LL * 60 * 1000;
  int64_t FreeBytes = 64'000'000'000;
  // The Wi-Fi between the phone and the computer (none: loopback speed).
  cable::Spec Cable;
};

// Misbehaviours on demand; counts are consumed as they strike.
struct BrowserFaults {
  std::atomic<int> DropWriteAnswers{0};  // apply the next writes, then lose their answers
  std::atomic<int> KeepWriteAnswers{0};  // answers of writes that go out before the drops start
  std::atomic<bool> ShortSalt{false};    // sessions answer a 16-byte salt
  std::atomic<int> Fail500{0};           // answer the next requests with status 500
};

class Browser {
 public:
  Browser(std::string folder, BrowserOptions o);
  ~Browser();
  // Listens on host:port (port 0: any free one) on a thread of its own.
  Status Start(const std::string& host, int port);
  void Stop();
  int Port() const { return port_; }
  BrowserFaults& Faults() { return faults_; }
  // Requests answered so far, by operation ("sync/read", ...).
  int64_t Count(const std::string& op);
  // From now on every answer to a read of a file of this name has one byte
  // changed on the way (empty: none).
  void FlipReadsOf(const std::string& name);
  // Changes how long a session may idle, for the sessions already open too.
  void SetIdleMs(int64_t ms) { idleMs_ = ms; }

 private:
  struct session {
    std::string salt;
    std::string key;  // set by a sign-in
    bool ended = false;
    int64_t usedMs = 0;
  };
  void routes();

  std::string folder_;
  BrowserOptions o_;
  BrowserFaults faults_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<cable::Cable> line_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int64_t> idleMs_;
  std::mutex mu_;
  std::map<std::string, session> sessions_;
  std::map<std::string, int64_t> counts_;
  int triesLeft_ = 5;
  std::string flipName_;
};

}  // namespace cvn::phonesim
