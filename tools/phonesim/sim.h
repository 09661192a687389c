// SPDX-License-Identifier: LicenseRef-proprietary
// The phone simulator: plays the phone app over a "dir:" folder with this
// project's message formats, so the computer side can be exercised without a
// phone. One Step() reads what the computers wrote and answers it; Serve()
// repeats Step() until told to stop. Its own memory (the vault, item
// contents, queued commands) lives in a folder of its own that the computer
// never lists.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "links/dir/dir.h"
#include "phonesim/sha.h"
#include "phonesim/vault.h"
#include "protocol/messages.h"
#include "protocol/state.h"

namespace cvn::phonesim {

struct Options {
  // The simulator's own folder; empty means the exchange folder's path + ".phonesim".
  std::string StateDir;
  protocol::PhoneInfo Phone{"Phone simulator", "phonesim", "android"};
  // The user's answer to a new computer: "allowed", "denied", or "never"
  // (the question stays open).
  std::string Approve = protocol::kAllowed;
  // How long a newly paired computer sees "pending" before the answer.
  int64_t PendingMs = 0;
  // The app's status word in every state: "ready", "paused", "stopped" or
  // "unsupported_version" (written without a proof).
  std::string Status = "ready";
  // Free space before anything is stored; stored items take from it.
  int64_t FreeBytes = 64'000'000'000;
  int64_t ReserveBytes = 0;
  // The seq of the first reply to a computer; later replies continue from
  // the last request answered.
  int64_t FirstSeq = 0;
  // Import by moving the batch files into the vault (hashing them where they
  // lie) instead of copying them.
  bool FastImport = false;
  // Write the acknowledgement after every this many files (and when the
  // batch is done for now); 0: after a second of work at the most.
  int AckEvery = 0;
  // Report items that cannot be offered even when every item fits.
  bool NoSpace = false;
  // Unix milliseconds; tests set their own clock.
  std::function<int64_t()> Clock;

  // Backups (backup_job.cc). The app's Backup ability in every state: 0 or
  // less is an app too old to make Backups.
  int64_t Backup = 1;
  // How the job asked for by a computer goes: the user confirms after
  // BackupAskingMs; then the file is written in pieces of BackupPieceBytes,
  // one every BackupPaceMs, and the job is "ready". BackupOutcome "failed"
  // (with BackupReason) or "cancelled" ends it before any piece instead.
  int64_t BackupAskingMs = 0;
  int64_t BackupPieceBytes = 32768;
  int64_t BackupPaceMs = 0;
  // The last piece waits until the computer has taken the first, so that the
  // computer surely takes pieces while the job is still "writing", however
  // slowly either side runs.
  bool BackupHoldLast = false;
  std::string BackupOutcome = "ready";
  std::string BackupReason;
  // The Backup file's body size and header version (3: three blocks).
  int64_t BackupBodyBytes = 100000;
  int64_t BackupVersion = 2;
  // The file name the phone announces; empty: "Ondrel-<sequence>-<id>.cvbackup".
  std::string BackupName;
  // A folder of pieces cut beforehand ("000001.seg", …) with "job.json" (a
  // BackupJob): they are moved into place at once and the job is "ready".
  // For benchmarks that time the computer's side only.
  std::string BackupStaged;

  // Scan lists (scan_list.cc): the app's scan list version in every state; 0
  // or less is an app too old to make scan lists.
  int64_t Scan = 1;

  // Restores (restore.cc): whether the phone takes pieces from "Restore",
  // and the folder of files the rebuilt ones must equal byte for byte
  // (empty: the Backups this simulator made).
  bool RestoreTakes = true;
  std::string RestoreExpect;
};

// A Backup job the phone runs for one computer.
struct BackupRun {
  protocol::BackupJob job;
  std::string file;  // the Backup file in the simulator's folder
  int64_t startedMs = 0;
  int64_t nextMs = 0;   // when the next piece may be written
  int64_t written = 0;  // pieces written
  int64_t sequence = 0;
  std::string id;
};

// A Backup this phone made and a computer took.
struct MadeBackup {
  std::string Name;      // "name"
  std::string ID;        // "id"
  std::string SHA256;    // "sha256"
  int64_t Sequence = 0;  // "sequence"
};
void to_json(json::Json& j, const MadeBackup& m);
void from_json(const json::Json& j, MadeBackup& m);

// The phone's side of a Restore in progress.
struct RestoreRun {
  bool active = false;
  struct file {
    std::string name;
    int64_t size = 0, head = 0, meta = 0;
    std::string out;  // the file being rebuilt
  };
  std::vector<file> files;
  size_t at = 0;       // the file whose part comes next
  bool datas = false;  // metas are done; datas flow
  int64_t left = 0;    // bytes of the current part still to come
  int64_t taken = 0;   // pieces taken
  std::string stream;  // the "stream.json" it began with
};

// Misbehaviours for tests; counts are consumed as they strike.
struct Faults {
  bool Silent = false;      // answer nothing at all
  int64_t DelayMs = 0;      // answer a hello or request only this long after first seeing it
  bool LoseAcks = false;    // import, but write no acknowledgement while set
  int RemoveBatches = 0;    // remove the next n inbound batches unread, without acknowledgement
  bool WrongProof = false;  // sign every message with a wrong key
  int TruncateItems = 0;    // the next n outbound item files are one byte short
  int AlterItems = 0;       // the next n outbound item files have their first byte changed
  int InvalidNames = 0;     // the next n outbound items carry a name that is not valid
  // A scan list the computer must refuse, by kind (empty: a good one): "flip"
  // (a byte of the sealed list changed), "wrong_key", "wrong_seq", "short_box",
  // "no_file", "no_list" (null sealed), "too_many" (500,001 items),
  // "repeat_id", "bad_collection", "bad_name", "bad_size", "bad_sha".
  std::string BadScan;
};

// One file of an item the phone's user adds: its content inline, or read from Source.
struct NewFile {
  std::string Name;
  std::string Content;
  std::string Source;
};

class Sim {
 public:
  // Opens the simulator on the exchange folder, loading or creating its vault.
  static Result<std::unique_ptr<Sim>> Open(const std::string& folder, Options o);

  // One round: queued commands, hellos, requests, batches both ways. True
  // when something was written or changed.
  Result<bool> Step();
  // Steps every poll until keepGoing() says false; a failing step is
  // reported to report() and the loop goes on.
  void Serve(std::chrono::milliseconds poll, const std::function<bool()>& keepGoing,
             const std::function<void(const Error&)>& report);

  // What the phone's user does.
  Result<std::string> AddItem(const std::vector<NewFile>& files, const std::string& collectionId);
  Result<std::string> AddCollection(const std::string& name, const std::string& parentId,
                                    bool locked);
  Status RenameCollection(const std::string& id, const std::string& name);
  Status StyleCollection(const std::string& id, const std::string& icon, const std::string& color);
  // Locks the Collection and closes it until its PIN is entered.
  Status LockCollection(const std::string& id);
  Status EnterPin(const std::string& id);
  // The user's answer for one computer, whatever Options::Approve says.
  Status Decide(const std::string& computerId, bool allow);
  // The app forgets which computers hold the item (a vault brought back from
  // elsewhere): it no longer marks the item sent.
  Status Unmark(const std::string& itemId);

  Options& options() { return o_; }
  Faults& faults() { return faults_; }
  const Vault& vault() const { return v_; }
  const std::string& stateDir() const { return stateDir_; }
  Status Save();

  // A command for a running simulator, left in its folder's inbox and
  // carried out at its next step.
  static Status Queue(const std::string& stateDir, const json::Json& command);
  static std::string DefaultStateDir(const std::string& folder);

 private:
  Sim(std::string folder, std::string stateDir, Options o);

  int64_t now() const;
  std::string area(const std::string& computer) const { return "Sync/" + computer; }
  std::string contents(const std::string& blob) const;
  // Whether an answer seen for the first time now may be given yet (slow answers).
  bool due(const std::string& key);
  // The key this phone signs with for c (a wrong one under the WrongProof fault).
  std::string key(const Computer& c) const;
  // Whether the app is at work (not paused, stopped or speaking another version).
  bool working() const;

  // One step without saving.
  Result<bool> round();
  Status applyInbox(bool& changed);
  Status apply(const json::Json& command);
  Result<bool> answerHello(const std::string& computer);
  Result<bool> answerRequest(Computer& c);
  Result<bool> writeState(const Computer& c, int64_t seq);
  // Writes "scan.json": the vault's items as this computer sees them, sealed
  // for the request numbered seq.
  Status writeScan(const Computer& c, int64_t seq);
  void applyCollectionOps(const std::vector<protocol::CollectionOp>& ops);
  protocol::State state(const Computer& c, int64_t seq) const;
  Result<bool> importBatches(Computer& c);
  Result<bool> importBatch(Computer& c, const std::string& batch);
  protocol::InAckFile importFile(Computer& c, const std::string& dir, const protocol::InFile& f,
                                 const std::optional<Digest>& hashed);
  std::string ensureCollection(const protocol::InFile& f);
  Status writeAck(Computer& c, InBatch& b);
  Status prepareOutbound(Computer& c, int64_t maxBytes);
  Result<bool> readOutAcks(Computer& c);
  std::vector<const Item*> offerable(const Computer& c) const;
  bool noSpace(const Computer& c) const;
  Result<std::string> storeBlob(const NewFile& f, int64_t& size, std::string& sha);
  // Adds an item to the vault and to the indexes below.
  const Item& keep(Item item);
  void reindex();

  std::string folder_;
  std::string stateDir_;
  Options o_;
  Faults faults_;
  Vault v_;
  VaultSaver saver_;
  links::Dir link_;
  std::map<std::string, int64_t> firstSeen_;
  std::map<std::string, std::string> lastReply_;  // computer -> the reply last written
  std::map<std::string, std::string> lastState_;  // computer -> the state last written
  // Backups (backup_job.cc) and Restores (restore.cc).
  Result<bool> backupStep(Computer& c);
  Status startBackup(const Computer& c, const protocol::BackupAsk& ask);
  Status buildBackup(BackupRun& run);
  Result<bool> writePieces(const Computer& c, BackupRun& run);
  Status stageBackup(const Computer& c, BackupRun& run);
  void pulled(const Computer& c, const std::string& name);
  std::vector<MadeBackup> made() const;
  Result<bool> restoreStep();
  Result<std::string> readStream();
  Result<bool> takeRestorePiece(const std::string& name);
  Status endRestore();
  Status writeEnd(const std::string& state, const std::string& reason);
  std::map<std::string, BackupRun> backups_;  // computer -> its job
  RestoreRun restore_;

  std::map<std::string, size_t> byContent_;  // SHA-256 -> index of the first item holding it
  int64_t stored_ = 0;                       // bytes of every stored item file
  int64_t lastAckMs_ = 0;
  bool dirty_ = false;
};

}  // namespace cvn::phonesim
