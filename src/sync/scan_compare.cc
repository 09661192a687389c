// SPDX-License-Identifier: LicenseRef-proprietary
// The scan report: the phone's items and the Computer folder's files counted
// into rows, one per phone Collection and one per computer folder.
#include <algorithm>
#include <unordered_set>

#include "base/fold.h"
#include "folder/plan.h"
#include "sync/scan.h"

namespace cvn::sync {

using namespace cvn::folder;
using namespace detail;

namespace {

// The rows by identifier, made on first use.
class rowSet {
 public:
  ScanRow& at(const std::string& id, const std::string& name) {
    auto [it, fresh] = rows_.try_emplace(id);
    if (fresh) {
      it->second.ID = id;
      it->second.Name = name;
    }
    return it->second;
  }
  // Every row, sorted by name in lower case, then by identifier.
  std::vector<ScanRow> sorted() {
    std::vector<std::pair<std::string, ScanRow*>> keyed;
    keyed.reserve(rows_.size());
    for (auto& [id, row] : rows_)
      keyed.emplace_back(FoldCase(row.Name), &row);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second->ID < b.second->ID;
    });
    std::vector<ScanRow> out;
    out.reserve(keyed.size());
    for (auto& [key, row] : keyed)
      out.push_back(std::move(*row));
    return out;
  }

 private:
  std::unordered_map<std::string, ScanRow> rows_;
};

// Whether the folder lies in or below a Collection that the phone reports
// locked and not open: its files cannot be compared.
bool closedOnPhone(const Dir& dir, const protocol::State* state) {
  if (state == nullptr) return false;
  for (const Dir* d = &dir; d != nullptr; d = d->Parent) {
    if (!d->Meta) continue;
    const auto* c = state->Collection(d->Meta->ID);
    if (c != nullptr && c->Locked && !c->Open) return true;
  }
  return false;
}

// The row a computer folder's files count in, and the name a new one gets.
std::string rowID(const Dir& dir) {
  if (dir.Meta) return dir.Meta->ID;
  if (dir.Parent == nullptr) return "";
  return "folder:" + dir.Rel;
}

}  // namespace

void detail::countItem(ScanCounts& counts, const protocol::ScanItem& item,
                       const crossedItem* crossed, const contentSizes& here) {
  const bool sizeMatch = crossed != nullptr && item.Size == crossed->size;
  bool allHere = sizeMatch;
  for (size_t i = 0; allHere && i < crossed->shas.size(); i++)
    allHere = here.contains(crossed->shas[i]);
  bool hereToo = false;
  if (crossed == nullptr && item.Sent && !item.SHA256.empty()) {
    auto sha = Digest::FromHex(item.SHA256);
    auto it = sha ? here.find(*sha) : here.end();
    hereToo = it != here.end() && it->second == item.Size;
  }
  if ((allHere && item.Sent) || hereToo) {
    counts.Same++;
  } else if (allHere) {
    counts.Forgot++;
  } else if (sizeMatch || item.Sent) {
    counts.Gone++;
  } else {
    counts.Down++;
  }
}

ScanReport detail::compareScan(Tree& tree, const Folder& folder, const Ledger& ledger,
                               const protocol::State* state,
                               const std::vector<protocol::ScanItem>& list) {
  rowSet rows;
  if (state != nullptr) {
    for (const auto& c : state->Collections) {
      ScanRow& row = rows.at(c.ID, cvn::folder::detail::phonePath(*state, c.ID));
      row.Locked = c.Locked;
      row.Closed = c.Locked && !c.Open;
    }
  }
  // The tables are sized once: growing them item by item costs more than
  // filling them for a folder of many files.
  size_t files = 0;
  for (const Dir& dir : tree.Dirs)
    files += dir.Files.size();
  contentSizes here;
  here.reserve(files);
  for (const Dir& dir : tree.Dirs) {
    for (const File& f : dir.Files) {
      if (!f.SHA256.Empty()) here.emplace(f.SHA256, f.Size);
    }
  }
  // Keyed by views of the ledger's and the list's identifiers, which outlive
  // the comparison: no copy of 100,000 identifiers.
  std::unordered_map<std::string_view, crossedItem> crossed;
  crossed.reserve(ledger.Synced.size());
  for (const auto& [sha, synced] : ledger.Synced) {
    crossedItem& c = crossed[synced.ItemID];
    c.size += synced.Size;
    c.shas.push_back(sha);
  }
  std::unordered_set<std::string_view> onPhone;
  std::unordered_set<Digest, DigestHash> matched;
  onPhone.reserve(list.size());
  for (const auto& item : list) {
    onPhone.insert(item.ID);
    auto c = crossed.find(item.ID);
    const crossedItem* entry = c == crossed.end() ? nullptr : &c->second;
    if (entry == nullptr && item.Sent && !item.SHA256.empty()) {
      auto sha = Digest::FromHex(item.SHA256);
      auto it = sha ? here.find(*sha) : here.end();
      if (it != here.end() && it->second == item.Size) matched.insert(*sha);
    }
    countItem(rows.at(item.CollectionID.Value, ""), item, entry, here);
  }

  Plan plan = MakePlan(tree, folder, ledger, state);
  std::unordered_set<const File*> up;
  up.reserve(plan.pending.size());
  for (const auto& p : plan.pending)
    up.insert(p.file);
  for (const Dir& dir : tree.Dirs) {
    if (dir.Files.empty() || closedOnPhone(dir, state)) continue;
    ScanRow& row = rows.at(rowID(dir), dir.Rel);
    for (const File& f : dir.Files) {
      if (up.contains(&f)) {
        row.Up++;
        continue;
      }
      bool known = false;
      if (!f.SHA256.Empty()) {
        auto s = ledger.Synced.find(f.SHA256);
        known = (s != ledger.Synced.end() && onPhone.contains(s->second.ItemID)) ||
                matched.contains(f.SHA256);
      }
      if (!known) row.Only++;
    }
  }

  ScanReport report;
  report.Rows = rows.sorted();
  for (const auto& row : report.Rows)
    report.Total += row;
  return report;
}

}  // namespace cvn::sync
