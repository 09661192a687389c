// SPDX-License-Identifier: LicenseRef-proprietary
#include "phonesim/vault.h"

#include "base/path.h"
#include "base/try.h"
#include "platform/platform.h"
#include "protocol/messages.h"

namespace cvn::phonesim {

// Turns the simulated phone's state into JSON and back, finds its records by identifier, and loads
// and saves the whole as one file. Loading decodes the file through the from_json functions, which
// use the same keys as their to_json partners, so a new field has to be added to both. Saving
// takes a shorter way for the items: their encoded text is kept in the saver and spliced into a
// freshly encoded rest of the vault. That splice relies on the exact layout of the encoded text,
// and on a fingerprint that covers what an item is written with.
void to_json(json::Json& j, const Computer& c) {
  j = json::Json::object();
  json::Put(j, "id", c.ID);
  json::Put(j, "name", c.Name);
  json::Put(j, "secret", c.Secret);
  json::Put(j, "pairedMs", c.PairedMs);
  json::Put(j, "decision", c.Decision);
  json::Put(j, "seq", c.Seq);
  json::Put(j, "lastMaxBytes", c.LastMaxBytes);
}

void from_json(const json::Json& j, Computer& c) {
  json::Get(j, "id", c.ID);
  json::Get(j, "name", c.Name);
  json::Get(j, "secret", c.Secret);
  json::Get(j, "pairedMs", c.PairedMs);
  json::Get(j, "decision", c.Decision);
  json::Get(j, "seq", c.Seq);
  json::Get(j, "lastMaxBytes", c.LastMaxBytes);
}

void to_json(json::Json& j, const ItemFile& f) {
  j = json::Json::object();
  json::Put(j, "name", f.Name);
  json::Put(j, "size", f.Size);
  json::Put(j, "sha256", f.SHA256);
  json::Put(j, "blob", f.Blob);
}

void from_json(const json::Json& j, ItemFile& f) {
  json::Get(j, "name", f.Name);
  json::Get(j, "size", f.Size);
  json::Get(j, "sha256", f.SHA256);
  json::Get(j, "blob", f.Blob);
}

// Adds up the sizes recorded in Files without looking at the contents: files of 3,000,000 and
// 200,000 bytes give 3,200,000, and an item without files gives 0.
int64_t Item::bytes() const {
  int64_t total = 0;
  for (const auto& f : Files)
    total += f.Size;
  return total;
}

void to_json(json::Json& j, const Item& i) {
  j = json::Json::object();
  json::Put(j, "id", i.ID);
  json::Put(j, "collectionId", i.CollectionID);
  j["files"] = json::Array(i.Files);
  j["holders"] = json::Array(i.Holders);
}

void from_json(const json::Json& j, Item& i) {
  json::Get(j, "id", i.ID);
  json::Get(j, "collectionId", i.CollectionID);
  json::Get(j, "files", i.Files);
  json::Get(j, "holders", i.Holders);
}

// True once each file has one of the three final statuses. One file with another status keeps the
// batch open, while a batch without files counts as complete.
bool InBatch::Complete() const {
  for (const auto& f : Files) {
    if (f.Status != protocol::kImported && f.Status != protocol::kDuplicate &&
        f.Status != protocol::kFailed) {
      return false;
    }
  }
  return true;
}

void to_json(json::Json& j, const InBatch& b) {
  j = json::Json::object();
  json::Put(j, "computerId", b.ComputerID);
  json::Put(j, "batchId", b.BatchID);
  j["files"] = json::Array(b.Files);
  json::Put(j, "written", b.Written);
}

void from_json(const json::Json& j, InBatch& b) {
  json::Get(j, "computerId", b.ComputerID);
  json::Get(j, "batchId", b.BatchID);
  json::Get(j, "files", b.Files);
  json::Get(j, "written", b.Written);
}

void to_json(json::Json& j, const OutBatch& b) {
  j = json::Json::object();
  json::Put(j, "computerId", b.ComputerID);
  json::Put(j, "batchId", b.BatchID);
  j["items"] = json::Array(b.Items);
}

void from_json(const json::Json& j, OutBatch& b) {
  json::Get(j, "computerId", b.ComputerID);
  json::Get(j, "batchId", b.BatchID);
  json::Get(j, "items", b.Items);
}

// The pointer goes into the Computers vector, so adding or removing a computer can leave it
// dangling. The same holds for the other Find methods and their vectors. An unknown identifier
// gives nullptr.
Computer* Vault::FindComputer(const std::string& id) {
  for (auto& c : Computers) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

protocol::PhoneCollection* Vault::FindCollection(const std::string& id) {
  for (auto& c : Collections) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

const protocol::PhoneCollection* Vault::FindCollection(const std::string& id) const {
  for (const auto& c : Collections) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

Item* Vault::FindItem(const std::string& id) {
  for (auto& i : Items) {
    if (i.ID == id) return &i;
  }
  return nullptr;
}

const Item* Vault::FindItem(const std::string& id) const {
  for (const auto& i : Items) {
    if (i.ID == id) return &i;
  }
  return nullptr;
}

// Both identifiers must match, so two computers may use the same batch identifier without getting
// each other's answer.
InBatch* Vault::FindInBatch(const std::string& computer, const std::string& batch) {
  for (auto& b : InBatches) {
    if (b.ComputerID == computer && b.BatchID == batch) return &b;
  }
  return nullptr;
}

namespace {

// The vault with the given value for its items.
json::Json vaultWith(const Vault& v, json::Json items) {
  json::Json j = json::Json::object();
  json::Put(j, "syncId", v.SyncID);
  j["computers"] = json::Array(v.Computers);
  j["collections"] = json::Array(v.Collections);
  j["pinWaiting"] = json::Array(v.PinWaiting);
  // Taken as ready JSON so that to_json can pass the real items while Save passes a short mark,
  // with the other keys built in one place for both.
  j["items"] = std::move(items);
  j["inBatches"] = json::Array(v.InBatches);
  j["outBatches"] = json::Array(v.OutBatches);
  return j;
}

}  // namespace

void to_json(json::Json& j, const Vault& v) {
  j = vaultWith(v, json::Array(v.Items));
}

void from_json(const json::Json& j, Vault& v) {
  json::Get(j, "syncId", v.SyncID);
  json::Get(j, "computers", v.Computers);
  json::Get(j, "collections", v.Collections);
  json::Get(j, "pinWaiting", v.PinWaiting);
  json::Get(j, "items", v.Items);
  json::Get(j, "inBatches", v.InBatches);
  json::Get(j, "outBatches", v.OutBatches);
}

Result<Vault> LoadVault(const std::string& folder, bool& found) {
  found = false;
  std::string file = path::Join(folder, "vault.json");
  auto text = platform::ReadFile(file);
  if (!text) {
    // Only a missing file counts as an empty vault. Any other read error is returned, since an
    // empty vault in its place could later be saved over the existing file.
    if (Is(text.error(), ErrNotFound)) return Vault{};
    return Fail(std::move(text).error());
  }
  Vault v;
  if (auto ok = json::Decode(*text, v); !ok) return Wrapf("read " + file, std::move(ok).error());
  found = true;
  return v;
}

namespace {

// Mixes the bytes of every field that to_json(Item) and to_json(ItemFile)
// write: a field added there must be added here, or a change of it alone
// would not be saved.
uint64_t itemsPrint(const std::vector<Item>& items) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  auto text = [&mix](std::string_view t) {
    // std::hash need not give the same value in another run of the program, so the result is fit
    // only for comparing in memory, not for storing.
    mix(std::hash<std::string_view>{}(t));
    mix(t.size());
  };
  // The list lengths are mixed in as well, so that an entry moving from one list to its neighbour
  // changes the sequence of mixed values.
  mix(items.size());
  for (const Item& i : items) {
    text(i.ID);
    text(i.CollectionID.Value);
    mix(i.Files.size());
    for (const ItemFile& f : i.Files) {
      text(f.Name);
      mix(static_cast<uint64_t>(f.Size));
      text(f.SHA256);
      text(f.Blob);
    }
    mix(i.Holders.size());
    for (const auto& holder : i.Holders)
      text(holder);
  }
  return h;
}

// Stands for the items in the text of the rest of the vault. Found only as
// the value of the top-level key: elsewhere its quotes would be escaped.
constexpr std::string_view kItemsKey = "\n  \"items\": ";
// The mark as it looks once encoded: Save passes a control character followed by "items", and JSON
// writes that character as a six-character escape.
constexpr std::string_view kItemsMark = "\"\\u0001items\"";

}  // namespace

void VaultSaver::Prime(const Vault& v) {
  const uint64_t print = itemsPrint(v.Items);
  // An unset print_ differs from every value, so the first call always encodes, even for an empty
  // list.
  if (print_ != print) {
    // Indented one level deeper, as it sits in the vault's object.
    std::string text = json::Stored(json::Array(v.Items));
    text.pop_back();  // the final line end
    itemsText_.clear();
    itemsText_.reserve(text.size() + text.size() / 8);
    for (char c : text) {
      itemsText_ += c;
      // Line ends inside strings are escaped in JSON, so each one met here is layout and can be
      // indented without changing a value.
      if (c == '\n') itemsText_ += "  ";
    }
    print_ = print;
  }
}

Status VaultSaver::Save(const std::string& folder, const Vault& v) {
  Prime(v);
  std::string text = json::Stored(vaultWith(v, "\u0001items"));
  const size_t at = text.find(std::string(kItemsKey) + std::string(kItemsMark));
  // Checked before the temporary file is created, so this failure leaves the disk untouched.
  if (at == std::string::npos) return Fail("save the vault: the items' place is not found");
  // Written in three pieces around the kept items' text: a vault of 100,000
  // items is some 45 MB, which a joined copy would fault in afresh each save.
  const std::string_view whole(text);
  std::string file = path::Join(folder, "vault.json");
  std::string part = file + ".part";
  auto out = TRY(platform::CreateFile(part, 0600));
  // The key is 12 characters and the mark 13: if the key is found at 100, this piece ends before
  // 112 and the last one starts at 125, leaving out just the mark.
  TRY(out->Write(whole.substr(0, at + kItemsKey.size())));
  TRY(out->Write(itemsText_));
  TRY(out->Write(whole.substr(at + kItemsKey.size() + kItemsMark.size())));
  // Closed before the rename, so that an error reported only on closing still stops the old
  // vault.json from being replaced.
  TRY(out->Close());
  return platform::Rename(part, file);
}

}  // namespace cvn::phonesim
