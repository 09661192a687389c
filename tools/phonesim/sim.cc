// SPDX-License-Identifier: LicenseRef-proprietary
#include "phonesim/sim.h"

#include <algorithm>
#include <thread>

#include "base/path.h"
#include "base/try.h"
#include "phonesim/sha.h"
#include "platform/platform.h"
#include "protocol/ids.h"

namespace cvn::phonesim {

// Drives the simulated phone from start to shutdown: it opens the vault, runs the rounds that
// answer the computers, and carries out what the phone's user does. Control passes from Serve to
// Step to round, which takes queued commands first, then the Restore screen, then each computer
// folder in turn. User actions change the vault in v_ and save it themselves, whether called
// directly or read from the inbox by applyInbox and apply. Another process reaches a running
// simulator through Queue, which leaves a command file in the inbox. Items enter the vault through
// keep, so that byContent_ and stored_ stay in step with v_.Items.
std::string Sim::DefaultStateDir(const std::string& folder) {
  return path::Clean(folder) + ".phonesim";
}

// link_ is built from the member folder_, because the parameter has been moved from by then. This
// relies on folder_ being declared before link_ in the class.
Sim::Sim(std::string folder, std::string stateDir, Options o)
    : folder_(std::move(folder)),
      stateDir_(std::move(stateDir)),
      o_(std::move(o)),
      link_(folder_) {}

Result<std::unique_ptr<Sim>> Sim::Open(const std::string& folder, Options o) {
  std::string abs = TRY(platform::Absolute(folder));
  // The default is derived from the absolute path, so the same exchange folder leads to the same
  // vault whatever directory the program is started in.
  std::string state =
      o.StateDir.empty() ? DefaultStateDir(abs) : TRY(platform::Absolute(o.StateDir));
  TRY(platform::MkdirAll(abs));
  TRY(platform::MkdirAll(path::Join(state, "contents"), 0700));
  TRY(platform::MkdirAll(path::Join(state, "inbox"), 0700));
  // The constructor is private, so make_unique cannot reach it. o is moved only here, after its
  // StateDir has been read.
  std::unique_ptr<Sim> sim(new Sim(abs, state, std::move(o)));
  bool found = false;
  sim->v_ = TRY(LoadVault(state, found));
  sim->saver_.Prime(sim->v_);
  sim->reindex();
  // A vault that is new or has no SyncID is saved at once, so the ID made here is still the same
  // at the next start.
  if (!found || sim->v_.SyncID.empty()) {
    if (sim->v_.SyncID.empty()) sim->v_.SyncID = protocol::NewID();
    TRY(sim->Save());
  }
  return sim;
}

int64_t Sim::now() const {
  if (o_.Clock) return o_.Clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string Sim::contents(const std::string& blob) const {
  return path::Join(path::Join(stateDir_, "contents"), blob);
}

// try_emplace keeps the time of the first call for a key, so later calls measure from there. With
// DelayMs 500, a key first seen at 1000 is held back until 1500. Without a delay nothing is
// recorded.
bool Sim::due(const std::string& key) {
  if (faults_.DelayMs <= 0) return true;
  auto [it, fresh] = firstSeen_.try_emplace(key, now());
  return now() - it->second >= faults_.DelayMs;
}

Status Sim::Save() {
  TRY(saver_.Save(stateDir_, v_));
  // Cleared only once the save has succeeded; after a failure the flag stands and the next Step
  // tries again.
  dirty_ = false;
  return {};
}

Result<bool> Sim::Step() {
  auto changed = round();
  // What changed before a failure is kept too.
  if (dirty_ || changed.value_or(false)) {
    auto saved = Save();
    // When the round itself failed, its error is the one returned and a failure to save is not
    // reported. A failed round has no value, so then dirty_ alone decides whether to save.
    if (changed && !saved) return Fail(std::move(saved).error());
  }
  return changed;
}

Result<bool> Sim::round() {
  bool changed = false;
  // Commands come before the Silent check, so a queued "set" can still end the silence.
  TRY(applyInbox(changed));
  if (faults_.Silent) return changed;
  changed |= TRY(restoreStep());
  // Every computer folder of the Sync area; a missing area is simply empty.
  auto entries = link_.List("Sync");
  std::vector<std::string> computers;
  if (entries) {
    for (const auto& e : *entries) {
      if (e.Dir) computers.push_back(e.Name);
    }
  }
  for (const auto& id : computers) {
    changed |= TRY(answerHello(id));
    Computer* c = v_.FindComputer(id);
    // Past the hello, a computer is served only with a record in the vault, the user's consent and
    // a secret. A Decide that denies it therefore takes effect from the next round.
    if (c == nullptr || c->Decision != protocol::kAllowed || c->Secret.empty()) continue;
    // A paused or stopped app takes no batches; it only shows its status.
    if (working()) {
      changed |= TRY(importBatches(*c));
      changed |= TRY(readOutAcks(*c));
    }
    changed |= TRY(answerRequest(*c));
    if (working()) {
      // The job moves on its own; the state shows each step.
      if (TRY(backupStep(*c))) {
        changed = true;
        TRY(writeState(*c, c->Seq));
      }
    }
  }
  return changed;
}

void Sim::Serve(std::chrono::milliseconds poll, const std::function<bool()>& keepGoing,
                const std::function<void(const Error&)>& report) {
  // keepGoing is asked once per turn, so stopping can take a whole step and one poll. The pause
  // also follows a failed step, which keeps a lasting error from being reported in a tight loop.
  while (keepGoing()) {
    if (auto ok = Step(); !ok) report(ok.error());
    std::this_thread::sleep_for(poll);
  }
}

// What the phone's user does.

Result<std::string> Sim::storeBlob(const NewFile& f, int64_t& size, std::string& sha) {
  std::string blob = protocol::NewID();
  std::string target = contents(blob);
  auto out = TRY(platform::CreateFile(target, 0600));
  std::unique_ptr<Reader> in;
  // A Source path wins over inline Content; with neither, an empty file is stored.
  if (!f.Source.empty()) {
    in = TRY(platform::OpenRead(f.Source));
  } else {
    in = std::make_unique<StringReader>(f.Content);
  }
  auto digest = HashCopy(*in, out.get());
  if (!digest) return Wrapf("store " + f.Name, std::move(digest).error().Err);
  // Close is checked because a write error may show only there. size and sha are set after it, so
  // the caller's values change only for a blob that was fully written.
  TRY_WRAP(out->Close(), "store " + f.Name);
  size = digest->size;
  sha = digest->sha256;
  return blob;
}

Result<std::string> Sim::AddItem(const std::vector<NewFile>& files,
                                 const std::string& collectionId) {
  if (!collectionId.empty() && v_.FindCollection(collectionId) == nullptr) {
    return Fail("add item: no Collection " + collectionId);
  }
  Item item;
  item.ID = protocol::NewID();
  item.CollectionID = {collectionId};
  // All contents are stored before the item enters the vault, so a file that cannot be read leaves
  // no half-filled item there.
  for (const auto& f : files) {
    ItemFile stored;
    stored.Name = f.Name;
    stored.Blob = TRY(storeBlob(f, stored.Size, stored.SHA256));
    item.Files.push_back(std::move(stored));
  }
  std::string id = keep(std::move(item)).ID;
  TRY(Save());
  return id;
}

// The reference returned is good only until v_.Items next grows; AddItem copies the ID from it
// straight away.
const Item& Sim::keep(Item item) {
  for (const auto& f : item.Files) {
    // The size before push_back is the index this item is about to get. try_emplace leaves an
    // earlier entry alone, so if items 2 and 5 hold the same content the index stays 2.
    byContent_.try_emplace(f.SHA256, v_.Items.size());
    stored_ += f.Size;
  }
  v_.Items.push_back(std::move(item));
  dirty_ = true;
  return v_.Items.back();
}

// Rebuilds both indexes by passing every item through keep again. v_.Items has to be empty first,
// since keep takes its size as the next index. keep also sets dirty_, so a loaded vault with items
// is saved at the first Step.
void Sim::reindex() {
  byContent_.clear();
  stored_ = 0;
  std::vector<Item> items = std::move(v_.Items);
  v_.Items.clear();
  for (auto& item : items)
    keep(std::move(item));
}

Result<std::string> Sim::AddCollection(const std::string& name, const std::string& parentId,
                                       bool locked) {
  if (!parentId.empty() && v_.FindCollection(parentId) == nullptr) {
    return Fail("add Collection: no parent " + parentId);
  }
  protocol::PhoneCollection c;
  c.ID = protocol::NewID();
  c.ParentID = {parentId};
  c.Name = name;
  c.RenamedAt = {protocol::Now()};
  c.Locked = locked;
  // A Collection made locked starts closed and needs EnterPin before it is open.
  c.Open = !locked;
  v_.Collections.push_back(c);
  TRY(Save());
  return c.ID;
}

Status Sim::RenameCollection(const std::string& id, const std::string& name) {
  auto* c = v_.FindCollection(id);
  if (c == nullptr) return Fail("rename Collection: no Collection " + id);
  c->Name = name;
  c->RenamedAt = {protocol::Now()};
  return Save();
}

Status Sim::StyleCollection(const std::string& id, const std::string& icon,
                            const std::string& color) {
  auto* c = v_.FindCollection(id);
  if (c == nullptr) return Fail("style Collection: no Collection " + id);
  c->Icon = {icon};
  c->Color = {color};
  // Styling has a time of its own, so it leaves RenamedAt as it was.
  c->StyledAt = {protocol::Now()};
  return Save();
}

Status Sim::LockCollection(const std::string& id) {
  auto* c = v_.FindCollection(id);
  if (c == nullptr) return Fail("lock Collection: no Collection " + id);
  c->Locked = true;
  c->Open = false;
  return Save();
}

Status Sim::EnterPin(const std::string& id) {
  auto* c = v_.FindCollection(id);
  if (c == nullptr) return Fail("enter PIN: no Collection " + id);
  // Only Open changes: the Collection stays Locked, and LockCollection can close it again.
  c->Open = true;
  std::erase(v_.PinWaiting, id);
  return Save();
}

Status Sim::Decide(const std::string& computerId, bool allow) {
  auto* c = v_.FindComputer(computerId);
  if (c == nullptr) return Fail("decide: no computer " + computerId);
  c->Decision = allow ? protocol::kAllowed : protocol::kDenied;
  return Save();
}

Status Sim::Unmark(const std::string& itemId) {
  auto* item = v_.FindItem(itemId);
  if (item == nullptr) return Fail("unmark: no item " + itemId);
  // Clears the holders for every computer at once, so writeScan then lists the item as not sent to
  // any of them.
  item->Holders.clear();
  return Save();
}

// Commands queued by another process (the program's subcommands).

Status Sim::Queue(const std::string& stateDir, const json::Json& command) {
  std::string inbox = path::Join(stateDir, "inbox");
  TRY(platform::MkdirAll(inbox, 0700));
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Named by time first so commands are carried out in the order given.
  char stamp[32];
  // Padding to 16 digits makes name order the same as time order: 255 gives ...00ff and 256 gives
  // ...0100, whereas a bare "ff" would sort after "100". Commands of the same millisecond are
  // ordered by their random ID.
  std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(ms));
  std::string name = std::string(stamp) + "-" + protocol::NewID() + ".json";
  // Written under a hidden name and then renamed within the same folder, so applyInbox, which
  // skips names starting with a dot, does not pick up a half-written command.
  std::string part = path::Join(inbox, "." + name + ".part");
  TRY(platform::WriteFile(part, json::Stored(command), 0600));
  return platform::Rename(part, path::Join(inbox, name));
}

Status Sim::applyInbox(bool& changed) {
  std::string inbox = path::Join(stateDir_, "inbox");
  auto entries = platform::ReadDir(inbox);
  if (!entries) return {};
  for (const auto& e : *entries) {
    if (e.Name.starts_with(".") || !e.Name.ends_with(".json")) continue;
    std::string file = path::Join(inbox, e.Name);
    auto text = platform::ReadFile(file);
    // The command is removed before it is carried out: a command that fails
    // is reported once, not on every step.
    TRY(platform::Remove(file));
    // Checked after the removal, so a file that cannot be read is dropped as well. An error here
    // or below ends the round, and the commands not yet reached stay in the inbox for the next
    // step.
    if (!text) return Fail(std::move(text).error());
    auto command = json::Parse(*text);
    if (!command) return Wrapf("read " + file, std::move(command).error());
    TRY_WRAP(apply(*command), "command " + e.Name);
    changed = true;
  }
  return {};
}

namespace {

std::string text(const json::Json& j, const char* key) {
  std::string out;
  json::Get(j, key, out);
  return out;
}

}  // namespace

Status Sim::apply(const json::Json& cmd) {
  std::string what = text(cmd, "cmd");
  std::string id = text(cmd, "id");
  if (what == "pin") return EnterPin(id);
  if (what == "lock") return LockCollection(id);
  if (what == "rename") return RenameCollection(id, text(cmd, "name"));
  if (what == "style") return StyleCollection(id, text(cmd, "icon"), text(cmd, "color"));
  if (what == "allow" || what == "deny") return Decide(id, what == "allow");
  if (what == "collection") {
    bool locked = false;
    json::Get(cmd, "locked", locked);
    TRY(AddCollection(text(cmd, "name"), text(cmd, "parent"), locked));
    return {};
  }
  if (what == "add") {
    NewFile f{text(cmd, "name"), "", text(cmd, "path")};
    // A command without a name gives the file the last part of its path.
    if (f.Name.empty()) f.Name = path::Base(f.Source);
    TRY(AddItem({f}, text(cmd, "collection")));
    return {};
  }
  if (what == "set") {
    // Options and faults that a running simulator may change; a value of the
    // wrong type refuses the whole command.
    Options o = o_;
    // Work goes on in copies that start from the current values, so options the command does not
    // mention, and fault counts partly used up, carry over.
    Faults f = faults_;
    try {
      json::Get(cmd, "status", o.Status);
      json::Get(cmd, "approve", o.Approve);
      json::Get(cmd, "pendingMs", o.PendingMs);
      json::Get(cmd, "freeBytes", o.FreeBytes);
      json::Get(cmd, "reserveBytes", o.ReserveBytes);
      json::Get(cmd, "noSpace", o.NoSpace);
      json::Get(cmd, "fastImport", o.FastImport);
      json::Get(cmd, "silent", f.Silent);
      json::Get(cmd, "delayMs", f.DelayMs);
      json::Get(cmd, "loseAcks", f.LoseAcks);
      json::Get(cmd, "removeBatches", f.RemoveBatches);
      json::Get(cmd, "wrongProof", f.WrongProof);
      json::Get(cmd, "truncateItems", f.TruncateItems);
      json::Get(cmd, "alterItems", f.AlterItems);
      json::Get(cmd, "invalidNames", f.InvalidNames);
      json::Get(cmd, "scan", o.Scan);
      json::Get(cmd, "badScan", f.BadScan);
      json::Get(cmd, "backup", o.Backup);
      json::Get(cmd, "backupAskingMs", o.BackupAskingMs);
      json::Get(cmd, "backupPieceBytes", o.BackupPieceBytes);
      json::Get(cmd, "backupPaceMs", o.BackupPaceMs);
      json::Get(cmd, "backupOutcome", o.BackupOutcome);
      json::Get(cmd, "backupReason", o.BackupReason);
      json::Get(cmd, "backupBodyBytes", o.BackupBodyBytes);
      json::Get(cmd, "backupName", o.BackupName);
      json::Get(cmd, "restoreTakes", o.RestoreTakes);
    } catch (const std::exception& e) {
      return Fail("set: " + json::Reason(e));
    }
    // Reached only when every value could be read. If "approve" is fine but "pendingMs" is a word,
    // neither takes effect. These settings live in memory only; Save writes the vault without
    // them.
    o_ = std::move(o);
    faults_ = f;
    return {};
  }
  return Fail("unknown command \"" + what + "\"");
}

}  // namespace cvn::phonesim
