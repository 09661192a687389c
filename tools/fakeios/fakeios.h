// SPDX-License-Identifier: LicenseRef-proprietary
// fakeios: plays Apple's USB multiplexer (usbmuxd) and the iPhones behind it,
// so that the iPhone link runs through the real libimobiledevice without a
// phone. Each phone answers lockdown, the house-arrest vend and AFC over a
// local folder that stands for the app's Documents container.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cable/cable.h"
#include "fakeios/tls.h"

namespace cvn::fakeios {

// How far the phone trusts this computer.
enum class Trust {
  Trusted,        // a pair record exists and lockdown opens a session
  Locked,         // no record; pairing answers PasswordProtected
  DialogPending,  // no record; pairing answers PairingDialogResponsePending
  Denied,         // no record; pairing answers UserDeniedPairing
  Revoked,        // a record the phone no longer knows: InvalidHostID
  Mismatch,       // a record whose HostID the phone knows but not its certificate:
                  // the session's TLS handshake is refused
};

// Which builds of the app are installed.
enum class Apps { Both, DevOnly, None };

// Faults a test switches on while the phone runs.
struct Faults {
  // Writes to files at these paths (relative to Documents) answer status 18.
  std::set<std::string> FullPaths;
  // Every write answers status 18 (the iPhone is full).
  bool Full = false;
  // The connection is cut in the middle of the next file read answer.
  bool CutRead = false;
  // The next answer's header announces 2,000,000 bytes of header data.
  bool BigHeader = false;
};

struct PhoneSetup {
  std::string Serial;  // the multiplexer's SerialNumber, the UDID
  std::string Name = "Test iPhone";
  std::string Model = "iPhone15,2";
  std::string Version = "17.4";
  std::string ConnectionType = "USB";
  int64_t SpeedBits = 480'000'000;
  uint64_t Capacity = 128'000'000'000;
  // The app's Documents container; both builds share it.
  std::string Documents;
  Trust TrustState = Trust::Trusted;
  Apps Installed = Apps::Both;
  // Lockdown starts TLS after StartSession, as every real iPhone does.
  bool SessionTLS = true;
  // StartService asks for TLS on the house-arrest connection too.
  bool ServiceTLS = false;
  // The USB cable its AFC answers cross (none: loopback speed).
  cable::Spec Cable;
};

struct Options {
  // "UNIX:/path", or "host:port" (port 0 picks a free one).
  std::string Listen;
  // Accept connections and never answer.
  bool Silent = false;
  std::vector<PhoneSetup> Phones;
};

class Server {
 public:
  static Result<std::unique_ptr<Server>> Start(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address for USBMUXD_SOCKET_ADDRESS.
  const std::string& Address() const { return address_; }
  // Switches faults on or off for the phone with this serial.
  void SetFaults(const std::string& serial, const Faults& faults);
  // How many AFC connections were vended so far.
  int Vended() const { return vended_.load(); }
  // How many TLS handshakes the phones completed so far (sessions and services).
  int Secured() const { return secured_.load(); }
  // Stops accepting, cuts every connection and waits for them to end.
  void Stop();

  // Used by the connection handlers.
  struct Phone {
    PhoneSetup setup;
    uint32_t id = 0;
    std::mutex mu;
    Faults faults;
    std::unique_ptr<cable::Cable> line;  // made at the first vend, shared by its AFC connections
  };
  Phone* find(uint32_t id);
  void countVend() { vended_++; }
  void countTLS() { secured_++; }
  // The pairing the phones know (one for every phone of the process).
  const Pairing& pairing() const { return *pairing_; }

 private:
  Server() = default;
  void acceptLoop();
  void serve(int fd);

  Options options_;
  const Pairing* pairing_ = nullptr;
  std::string address_;
  std::string unixPath_;
  int listenFd_ = -1;
  std::vector<std::unique_ptr<Phone>> phones_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> vended_{0};
  std::atomic<int> secured_{0};
  std::mutex mu_;
  std::set<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The handlers behind the multiplexer's Connect, on the device side of the stream.
void ServeLockdown(int fd, Server::Phone& phone, Server& server);
void ServeHouseArrest(int fd, Server::Phone& phone, Server& server);

// Whole reads and writes on a socket; false when it closed or failed.
bool ReadFull(int fd, void* buf, size_t n);
bool WriteAll(int fd, const void* buf, size_t n);

}  // namespace cvn::fakeios
