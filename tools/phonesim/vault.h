// SPDX-License-Identifier: LicenseRef-proprietary
// What the simulated phone app remembers between runs: the vault's Sync
// identifier, the computers it knows with their secrets, its Collections, its
// items and the batches in flight. Kept as one JSON file in the simulator's
// own folder, beside a folder of item contents; never in the Sync area.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "protocol/messages.h"
#include "protocol/null.h"
#include "protocol/state.h"

namespace cvn::phonesim {

// A computer that has said hello.
struct Computer {
  std::string ID;            // "id"
  std::string Name;          // "name": from its hello
  std::string Secret;        // "secret": learnt from the pairing hello; empty while unknown
  int64_t PairedMs = 0;      // "pairedMs": when the secret was learnt (Unix ms)
  std::string Decision;      // "decision": "allowed" or "denied" once the user decided
  int64_t Seq = 0;           // "seq": the last request number answered
  int64_t LastMaxBytes = 0;  // "lastMaxBytes": the batch size it last asked for
};
void to_json(json::Json& j, const Computer& c);
void from_json(const json::Json& j, Computer& c);

// One file of an item; its content lives in the simulator's folder as Blob.
struct ItemFile {
  std::string Name;    // "name"
  int64_t Size = 0;    // "size"
  std::string SHA256;  // "sha256"
  std::string Blob;    // "blob": file name under the contents folder
};
void to_json(json::Json& j, const ItemFile& f);
void from_json(const json::Json& j, ItemFile& f);

struct Item {
  std::string ID;                 // "id"
  protocol::Null CollectionID;    // "collectionId"
  std::vector<ItemFile> Files;    // "files": usually one; a photo with its video has two
  std::set<std::string> Holders;  // "holders": computers known to have it
  int64_t bytes() const;
};
void to_json(json::Json& j, const Item& i);
void from_json(const json::Json& j, Item& i);

// The answer the phone keeps for one batch from a computer, so that it can
// write the acknowledgement again and finish files held for a PIN later.
struct InBatch {
  std::string ComputerID;                  // "computerId"
  std::string BatchID;                     // "batchId"
  std::vector<protocol::InAckFile> Files;  // "files": in manifest order
  bool Written = false;                    // "written": the current answer is in ack.json
  bool Complete() const;
};
void to_json(json::Json& j, const InBatch& b);
void from_json(const json::Json& j, InBatch& b);

// A batch offered to a computer and not yet acknowledged.
struct OutBatch {
  std::string ComputerID;                // "computerId"
  std::string BatchID;                   // "batchId"
  std::vector<protocol::OutItem> Items;  // "items": the manifest's entries
};
void to_json(json::Json& j, const OutBatch& b);
void from_json(const json::Json& j, OutBatch& b);

struct Vault {
  std::string SyncID;                                  // "syncId"
  std::vector<Computer> Computers;                     // "computers"
  std::vector<protocol::PhoneCollection> Collections;  // "collections"
  std::vector<std::string> PinWaiting;                 // "pinWaiting"
  std::vector<Item> Items;                             // "items"
  std::vector<InBatch> InBatches;                      // "inBatches"
  std::vector<OutBatch> OutBatches;                    // "outBatches"

  Computer* FindComputer(const std::string& id);
  protocol::PhoneCollection* FindCollection(const std::string& id);
  const protocol::PhoneCollection* FindCollection(const std::string& id) const;
  Item* FindItem(const std::string& id);
  const Item* FindItem(const std::string& id) const;
  InBatch* FindInBatch(const std::string& computer, const std::string& batch);
};
void to_json(json::Json& j, const Vault& v);
void from_json(const json::Json& j, Vault& v);

// The vault in folder/vault.json; a missing file gives an empty vault.
Result<Vault> LoadVault(const std::string& folder, bool& found);
// Saves the vault in folder/vault.json, written whole under a temporary name
// and renamed into place. The simulator saves after every change, so the
// text of the items is kept between saves and used again while they stay
// the same: a phone of 100,000 items otherwise spends over a second encoding
// them for every request it answers. Whether they changed is told by a
// fingerprint of every field an item is written with (itemsPrint).
class VaultSaver {
 public:
  Status Save(const std::string& folder, const Vault& v);
  // Encodes the items now, so that the first save after loading is quick.
  void Prime(const Vault& v);

 private:
  std::optional<uint64_t> print_;  // of the items whose text is kept
  std::string itemsText_;
};

}  // namespace cvn::phonesim
