// SPDX-License-Identifier: LicenseRef-proprietary
// A phone on the same network whose app runs its Browser mode: HTTP to the
// phone, every body sealed with AES-256-GCM under a key derived from the
// code the phone shows and the vault's secret. Only the Sync area is
// reachable; the link is the window's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/transport.h"

namespace cvn::links::wifi {

// The window tells the user which of these happened by identity.
inline constexpr Sentinel ErrWrongCredentials{"wrong code or Vault Passcode"};
inline constexpr Sentinel ErrSessionEnded{"the Browser mode session ended"};
inline constexpr Sentinel ErrOtherSecret{"this Vault signs in with the other secret"};

// The label that opens every associated data, shared with the phone app.
inline constexpr std::string_view kProtocolLabel = "cvn-wifi-1";
// Bytes per read and per write request.
inline constexpr int64_t kChunk = 4'194'304;
// Connections a Transport keeps to the phone, each exchange over one that is free.
inline constexpr int kConnections = 8;
// Answers longer than this are refused while they are read.
inline constexpr int64_t kMaxAnswer = 67'108'864;
inline constexpr int kIterations = 600'000;

// The tries the phone has left after a wrong code or secret, when err is one.
std::optional<int> TriesLeft(const Error& err);

// PBKDF2-HMAC-SHA-256 over code, a zero byte and the secret in NFC; 32 bytes.
Result<std::string> Key(std::string_view code, std::string_view secret, std::string_view salt);
// Nonce (12 fresh random bytes), then ciphertext and its 16-byte tag.
Result<std::string> Seal(std::string_view key, std::string_view plain, std::string_view ad);
// Seals in place (protocol::GCM::SealInPlace): room for the nonce, the
// plaintext, room for the tag.
Status SealInPlace(std::string_view key, std::span<char> buffer, std::string_view ad);
// The plaintext of sealed; any tampering fails.
Result<std::string> Open(std::string_view key, std::string_view sealed, std::string_view ad);
// The associated data of a request and its answer.
std::string AssociatedData(std::string_view fullPath, std::string_view sessionId);

class Transport;
// Opens a session with the phone at address ("host:port", "http://" and one
// trailing "/" allowed) and proves the key by signing in.
Result<std::shared_ptr<Transport>> SignIn(const std::string& address, const std::string& code,
                                          const std::string& secret, bool recovery);

class Transport : public protocol::Transport {
 public:
  ~Transport() override;

  Result<std::unique_ptr<Writer>> Create(const std::string& path) override;
  Result<std::vector<protocol::Entry>> List(const std::string& path) override;
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;

  // Six files may be written at once over the same link: a file's next
  // piece waits for the phone's answer to the last, and the other files'
  // requests fill that wait on connections of their own.
  protocol::Abilities Can() const override { return {.Links = 6, .KernelCopy = false}; }

  Status Ping();
  // Ends the session on the phone.
  Status Disconnect();
  Result<int64_t> Free();
  // Time since the last successful exchange.
  std::chrono::nanoseconds Idle() const;
  // The phone ended the session, or it has been idle for over 15 minutes.
  bool Ended() const;

  const std::string& Name() const { return name_; }
  const std::string& Host() const { return host_; }

  // One sealed operation ("sync/read?path=..."): the opened plaintext. A
  // "sync/write" piece comes laid out for sealing where it lies (see
  // SealInPlace), so that its bytes are not copied to be sealed. When the
  // phone answers "wrong_offset", its size goes to *offsetSize.
  Result<std::string> CallRaw(const std::string& op, std::span<char> piece = {},
                              int64_t* offsetSize = nullptr);

 private:
  friend Result<std::shared_ptr<Transport>> SignIn(const std::string&, const std::string&,
                                                   const std::string&, bool);
  explicit Transport(std::string host);
  struct Http;
  struct Answer {
    std::string type;
    std::string body;
  };

  // POST to path with attempts as the operation allows.
  Result<Answer> post(const std::string& path, std::string_view body, int64_t* offsetSize);
  Result<std::string> call(const std::string& op);
  bool has(const std::string& folder, const std::string& name);
  void touch();

  std::string name_;
  std::string host_;
  std::string sid_;
  std::string key_;
  // A connection for one exchange: an idle one, a new one while fewer than
  // kConnections are open, or the first one given back.
  std::unique_ptr<Http> borrow();
  void giveBack(std::unique_ptr<Http> c);

  std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Http>> idle_;  // open connections not in use
  int open_ = 0;                             // open connections in all
  std::atomic<int64_t> used_{0};
  std::atomic<bool> ended_{false};
};

namespace detail {
// The path relative to the Sync area: "Sync" is "", "Sync/x" is "x";
// anything else fails as not found.
Result<std::string> area(const std::string& path);
// A query value: "%", "&", "#", "+", "=", blanks, controls and non-ASCII
// bytes percent-encoded, everything else (also "/") as it is.
std::string escape(std::string_view value);
// "host:port" of a typed address, or the failure to say.
Result<std::string> cleanAddress(const std::string& address);
// Reads a phone's answer of an error status into the error it stands for.
Error answerError(long status, std::string_view body, int64_t* offsetSize);

// The phone's answers to a request, each read from the body as it came.
// The plaintext of a sealed answer: the sealed bytes themselves
// ("application/octet-stream") or a JSON envelope {"sealed": base64}.
Result<std::string> openAnswer(std::string_view key, std::string_view ad, std::string_view type,
                               std::string_view body);
// A new session: its identifier and 32-byte salt, with the iteration count
// this side uses; anything else is not a Browser mode server of ours.
struct session {
  std::string id;
  std::string salt;
};
std::optional<session> sessionAnswer(std::string_view body);
// The phone's name in a sign-in answer; empty when it names none.
std::string signInName(std::string_view plain);
// A folder's entries ("Entries": [{"Name", "Dir", "Size"}], names in any case).
Result<std::vector<protocol::Entry>> listAnswer(std::string_view plain);
// The size the phone holds after a write.
Result<int64_t> writeAnswer(std::string_view plain);
}  // namespace detail

}  // namespace cvn::links::wifi
