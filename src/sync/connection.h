// SPDX-License-Identifier: LicenseRef-proprietary
// The connection to the phone for one run: the handshake, request and state
// exchanges, the one waiting loop, events and the end. Sending, receiving and
// the Collections exchange each take it by reference.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "folder/config.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "folder/reading.h"
#include "folder/tree.h"
#include "platform/platform.h"
#include "protocol/messages.h"
#include "protocol/state.h"
#include "sync/progress_log.h"
#include "sync/sync.h"

namespace cvn::sync::detail {

// What a waiting loop's check reports: done, or progress that pushes the deadline back.
struct Check {
  bool done = false;
  bool extend = false;
};
using CheckFn = std::function<cvn::Result<Check>()>;

// Failure classifiers of the waiting loop.
bool away(const Error& failure);
Error cable(Error failure);
// The failure that ends a wait (none when the phone is merely away) and whether it is away.
std::pair<std::optional<Error>, bool> endWait(const std::optional<Error>& failure);

class connection {
 public:
  // folder is null for a run without a Computer folder (Look, a Backup).
  connection(const folder::Config& cfg, folder::Folder* folder, const Options& opts);

  // Removes the old state and request, says hello (pairing when the phone
  // does not know this computer) and binds the Computer folder to the vault.
  Status connect();
  // One request and state exchange; the run's seq moves on by one.
  Status refresh(std::optional<protocol::Request> request = std::nullopt);
  // Polls check until it is done, reporting the phone going away and coming
  // back; ends with "app_not_open" after Wait without progress.
  Status wait(bool importing, const CheckFn& check);
  // Sets the result's state from the failure (none: done), ends the
  // conversation and emits the result.
  void finish(const std::optional<Error>& failure);
  void emit(const Event& event);
  void reading(const folder::Reading& progress);

  // The path of a name inside the Sync area.
  std::string in(const std::string& name) const { return area_ + "/" + name; }
  const Options& options() const { return o_; }
  const std::string& secret() const { return cfg_.Secret; }
  const std::string& computerID() const { return cfg_.ComputerID; }
  protocol::Transport& link() const { return *t_; }
  folder::Folder* computer() const { return f_; }
  const std::optional<protocol::PhoneInfo>& phone() const { return phone_; }
  // The sequence number of the last request.
  int64_t seq() const { return seq_; }
  // The last state, or nullptr before the first one.
  const protocol::State* state() const { return st_ ? &*st_ : nullptr; }
  // The counts of the run; sending and receiving add to them.
  RunResult& result() { return res_; }

  // Each fresh state's Collections are recorded as seen in this ledger.
  void keepSeenIn(folder::Ledger* ledger) { ledger_ = ledger; }
  // Bytes the run means to move; each request tells the phone what is left.
  void setPlanBytes(int64_t bytes) { planBytes_ = bytes; }
  // Runs on every poll of a wait; a failure ends the wait.
  void onPoll(std::function<Status()> hook) { onPoll_ = std::move(hook); }
  // The progress log every event is appended to, with its time.
  void logTo(std::unique_ptr<ProgressLog> log) { log_ = std::move(log); }
  Status closeLog() { return log_ ? log_->Close() : Status{}; }

 private:
  struct helloOutcome {
    std::optional<protocol::Reply> reply;
    Status waited;
  };
  helloOutcome hello(bool withSecret);
  void end();
  // Reads state.json without believing it; found = false when it is not there.
  cvn::Result<std::optional<protocol::State>> readState();
  Status keepState(const protocol::State& state);

  Options o_;
  folder::Config cfg_;
  folder::Folder* f_;
  protocol::Transport* t_;
  std::string area_;
  int64_t seq_ = 0;
  std::optional<protocol::PhoneInfo> phone_;
  std::optional<protocol::State> st_;
  RunResult res_;
  int64_t planBytes_ = 0;
  folder::Ledger* ledger_ = nullptr;
  std::unique_ptr<ProgressLog> log_;
  bool connected_ = false;
  std::mutex mu_;  // emit is called from the sending workers too
  std::function<Status()> onPoll_;
};

// Scans the Computer folder and hashes it against the ledger, reporting the reading.
cvn::Result<folder::Tree> loadTree(connection& c, folder::Ledger& ledger);

}  // namespace cvn::sync::detail
