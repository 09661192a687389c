// SPDX-License-Identifier: LicenseRef-proprietary
// Batches for a computer: "out/BATCH/" with numbered item files and a
// signed manifest; the computer's "ack.json" tells which items it took.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/path.h"
#include "base/try.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "protocol/ids.h"

namespace cvn::phonesim {

namespace {

std::string sixDigits(int n) {
  char out[16];
  std::snprintf(out, sizeof out, "%06d", n);
  return out;
}

// An item file as the faults want it: cut one byte short, or with its first byte changed.
class FaultyReader : public Reader {
 public:
  FaultyReader(Reader& in, int64_t limit, bool alter) : in_(in), left_(limit), alter_(alter) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (left_ == 0) return size_t{0};
    if (left_ > 0 && static_cast<int64_t>(buf.size()) > left_) buf = buf.first(left_);
    auto n = in_.Read(buf);
    if (!n || *n == 0) return n;
    if (alter_ && first_) buf[0] = static_cast<char>(buf[0] ^ 0x5a);
    first_ = false;
    if (left_ > 0) left_ -= static_cast<int64_t>(*n);
    return n;
  }

 private:
  Reader& in_;
  int64_t left_;  // bytes still given; negative: no limit
  bool alter_;
  bool first_ = true;
};

}  // namespace

std::vector<const Item*> Sim::offerable(const Computer& c) const {
  // A locked Collection gives nothing until its PIN is entered. Found once:
  // a look through the Collections for each of many items adds up.
  std::unordered_set<std::string_view> shut;
  for (const auto& coll : v_.Collections) {
    if (coll.Locked && !coll.Open) shut.insert(coll.ID);
  }
  std::vector<const Item*> out;
  for (const auto& item : v_.Items) {
    if (item.Holders.contains(c.ID)) continue;
    if (!shut.empty() && shut.contains(item.CollectionID.Value)) continue;
    out.push_back(&item);
  }
  return out;
}

bool Sim::noSpace(const Computer& c) const {
  if (o_.NoSpace) return true;
  if (c.LastMaxBytes <= 0) return false;
  return std::ranges::any_of(offerable(c),
                             [&](const Item* i) { return i->bytes() > c.LastMaxBytes; });
}

Status Sim::prepareOutbound(Computer& c, int64_t maxBytes) {
  // One batch at a time: the next is made once the computer has answered this one.
  for (const auto& b : v_.OutBatches) {
    if (b.ComputerID == c.ID) return {};
  }
  auto offer = offerable(c);
  protocol::OutManifest m;
  m.BatchID = protocol::NewID();
  std::string dir = area(c.ID) + "/out/" + m.BatchID;
  int64_t used = 0;
  int64_t taken = 0;
  int n = 0;
  for (const Item* item : offer) {
    int64_t bytes = item->bytes();
    if (maxBytes > 0 && used + bytes > maxBytes) continue;
    for (const auto& file : item->Files) {
      protocol::OutItem e{sixDigits(++n), item->ID,  item->CollectionID,
                          file.Name,      file.Size, file.SHA256};
      auto blob = TRY(platform::OpenRead(contents(file.Blob)));
      int64_t limit = -1;
      bool alter = false;
      if (faults_.TruncateItems > 0) {
        faults_.TruncateItems--;
        limit = std::max<int64_t>(0, file.Size - 1);
      } else if (faults_.AlterItems > 0) {
        faults_.AlterItems--;
        alter = true;
      }
      if (faults_.InvalidNames > 0) {
        faults_.InvalidNames--;
        e.Name = "not/valid";
      }
      bool handed = false;
      if (o_.FastImport && limit < 0 && !alter) {
        // Fast mode hands the stored file over without copying its bytes:
        // the computer only ever reads a batch file.
        std::string local = path::Join(link_.Root(), dir);
        handed = platform::MkdirAll(local) &&
                 platform::Link(contents(file.Blob), path::Join(local, e.File));
      }
      if (!handed) {
        FaultyReader data(*blob, limit, alter);
        TRY(protocol::WriteFile(link_, dir + "/" + e.File, data));
      }
      m.Items.push_back(std::move(e));
    }
    used += bytes;
    taken++;
  }
  if (m.Items.empty()) return {};
  m.Remaining = static_cast<int64_t>(offer.size()) - taken;
  protocol::Sign(key(c), m);
  TRY(protocol::WriteJSON(link_, dir + "/manifest.json", m));
  v_.OutBatches.push_back(OutBatch{c.ID, m.BatchID, m.Items});
  dirty_ = true;
  return {};
}

Result<bool> Sim::readOutAcks(Computer& c) {
  bool changed = false;
  std::vector<std::string> done;
  for (const auto& b : v_.OutBatches) {
    if (b.ComputerID != c.ID) continue;
    std::string dir = area(c.ID) + "/out/" + b.BatchID;
    protocol::OutAck a;
    auto found = protocol::ReadJSON(link_, dir + "/ack.json", a);
    if (found && !*found && !protocol::Exists(link_, dir + "/manifest.json")) {
      // The batch is gone without an answer: offer its items again.
      done.push_back(b.BatchID);
      continue;
    }
    if (!found || !*found || a.BatchID != b.BatchID || !protocol::Verify(c.Secret, a)) continue;
    // An item is the computer's once every one of its files was saved or already there.
    std::map<std::string, bool> whole;
    for (const auto& entry : b.Items) {
      auto answer = std::ranges::find(a.Items, entry.File, &protocol::OutAckItem::File);
      bool took = answer != a.Items.end() &&
                  (answer->Status == protocol::kSaved || answer->Status == protocol::kHave);
      auto [it, fresh] = whole.try_emplace(entry.ItemID, took);
      if (!fresh) it->second = it->second && took;
    }
    for (const auto& [id, took] : whole) {
      Item* item = took ? v_.FindItem(id) : nullptr;
      if (item != nullptr) item->Holders.insert(c.ID);
    }
    TRY(link_.RemoveAll(dir));
    done.push_back(b.BatchID);
  }
  auto finished = [&](const OutBatch& b) {
    return b.ComputerID == c.ID && std::ranges::find(done, b.BatchID) != done.end();
  };
  if (std::erase_if(v_.OutBatches, finished) > 0) dirty_ = changed = true;
  return changed;
}

}  // namespace cvn::phonesim
