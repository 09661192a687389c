// The record of one run and the frame every part of a run uses: the
// handshake, request and state exchanges, the waiting loop, events and the end.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "folder/hash.h"
#include "folder/ledger.h"
#include "folder/plan.h"
#include "folder/reading.h"
#include "folder/tree.h"
#include "platform/platform.h"
#include "protocol/messages.h"
#include "protocol/state.h"
#include "sync/progress_log.h"
#include "sync/sync.h"

namespace cvn::sync {

// What a waiting loop's check reports: done, or progress that pushes the deadline back.
struct Check {
  bool done = false;
  bool extend = false;
};
using CheckFn = std::function<cvn::Result<Check>()>;

// How many files from the front of a queue of these sizes go into the next
// batch, beside inFlight bytes whose largest file is inFlightLargest.
size_t batchCount(const std::vector<int64_t>& sizes, int64_t inFlight, int64_t inFlightLargest,
                  int64_t room, int64_t batchBytes);

// Failure classifiers of the waiting loop.
bool away(const Error& failure);
Error cable(Error failure);
// The failure that ends a wait (none when the phone is merely away) and whether it is away.
std::pair<std::optional<Error>, bool> endWait(const std::optional<Error>& failure);

struct session {
  Options o;
  folder::Config cfg;
  folder::Folder* f = nullptr;  // none for Look
  protocol::Transport* t = nullptr;
  std::string area;
  int64_t seq = 0;
  std::optional<protocol::PhoneInfo> phone;
  std::optional<protocol::State> st;
  folder::Tree tree;
  folder::Ledger l;
  RunResult res;
  int64_t planBytes = 0;
  std::unique_ptr<ProgressLog> log;
  bool connected = false;
  std::set<std::string> failed, sent, pulled;
  int64_t lastBatch = 0;
  std::vector<protocol::TransportPtr> more;
  std::mutex mu;
  std::function<Status()> onPoll;

  session(const folder::Config& c, folder::Folder* folder, const Options& opts);

  // The path of a name inside the Sync area.
  std::string in(const std::string& name) const { return area + "/" + name; }

  Status connect();
  // One request and state exchange; the run's seq moves on by one.
  Status refresh(std::optional<protocol::Request> request = std::nullopt);
  Status wait(bool importing, const CheckFn& check);
  void end();
  void finish(const std::optional<Error>& failure);
  void emit(const Event& event);
  void reading(const folder::Reading& progress);
  // Scans the Computer folder and hashes it against the ledger.
  Status loadTree();
  // The last state, or nullptr before the first one.
  const protocol::State* state() const { return st ? &*st : nullptr; }

  // Sending to the phone (send.cc).
  Status sendAll();
  Status resume();
  std::vector<std::string> pins(const folder::Plan& plan) const;
  std::vector<folder::pendingFile> sendQueue();

  // Receiving from the phone (receive.cc).
  Status pullAll();
  // A batch the phone offers: its folder in the Sync area and its manifest.
  struct offer {
    std::string dir;
    protocol::OutManifest manifest;
  };
  // The first batch under "out" without an acknowledgement; none when there is none.
  cvn::Result<std::optional<offer>> outBatch();
  // Takes every item of one batch, then flushes the ledger and acknowledges the batch.
  Status pull(const std::string& dir, const protocol::OutManifest& manifest);
  // The answer for one item in the acknowledgement: "saved", "have" or "failed" with a reason.
  struct itemAnswer {
    std::string status;
    std::string reason;
  };
  using siblings = std::vector<const protocol::OutItem*>;
  cvn::Result<itemAnswer> pullItem(const std::string& dir, const siblings& parts,
                                   const protocol::OutItem& item);
  std::unique_ptr<folder::HashPipe> hasher;  // made by the first copy, kept for the next ones
  struct copied {
    int64_t bytes = 0;
    folder::Digest sha256;
  };
  // Copies a phone file into a new local file, counting and hashing on the way.
  // At most limit + 1 bytes are copied: a phone that sends more than it
  // announced cannot fill the computer's disk.
  cvn::Result<copied> copyIn(const std::string& phonePath, const std::string& localPath,
                             int64_t limit);
  // The case-folded names in a local folder, read once per batch and kept up
  // to date with the files the batch places (reading the folder per item
  // would make a large batch quadratic).
  std::unordered_set<std::string>& namesOf(const std::string& local);
  std::unordered_map<std::string, std::unordered_set<std::string>> namesIn;
  std::string partName(const folder::Dir& folder, const std::string& local, const siblings& parts,
                       const protocol::OutItem& item);
  // Puts the temporary file under a free name of the folder without ever replacing a file.
  cvn::Result<std::string> place(const std::string& temporary, const std::string& local,
                                 const std::string& name);
  itemAnswer ioFailed(const Error& failure, const protocol::OutItem& item);

  // The Collections exchange (exchange.cc).
  Status assignIDs();
  Status applyPhoneTree();
  cvn::Result<std::vector<protocol::CollectionOp>> ops();
  Status dropLockMarks();
  // The local folder for a phone Collection, made when missing.
  cvn::Result<folder::Dir*> folderIn(const std::string& id, std::set<std::string>& visiting);
  // Makes the folder of one phone Collection in parent, with its metadata.
  cvn::Result<folder::Dir*> makeFolder(folder::Dir& parent, const protocol::PhoneCollection& phone);
  // Takes the phone's newer name and style for a folder.
  Status restyle(folder::Dir& dir, const protocol::PhoneCollection& phone);
  // Gives a folder a fresh Collection identifier.
  Status newID(folder::Dir& dir);
  // The names a folder holds, case-folded; empty when it cannot be listed.
  static std::unordered_set<std::string> foldedNames(const std::string& folder);

 private:
  struct helloOutcome {
    std::optional<protocol::Reply> reply;
    Status waited;
  };
  helloOutcome hello(bool withSecret);
  // Reads state.json without believing it; found = false when it is not there.
  cvn::Result<std::optional<protocol::State>> readState();
  Status keepState(const protocol::State& state);
};

}  // namespace cvn::sync
