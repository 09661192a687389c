// SPDX-License-Identifier: LicenseRef-proprietary
// Folder::Pick and Folder::PickAll: which folders go to the phone.
#include "base/try.h"
#include "folder/collections.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "folder/tree.h"

namespace cvn::folder {
using namespace detail;

// Records which folders go to the phone, keyed by Collection ID, or "." for the top level. PickAll
// finds the folders in a fresh scan, gives those without metadata a new one on disk, and only then
// changes Picks.
Status Folder::Pick(const std::string& rel, bool picked) {
  return PickAll({rel}, picked);
}

Status Folder::PickAll(const std::vector<std::string>& rels, bool picked) {
  auto tree = TRY(Scan(Root));
  std::vector<Dir*> found;
  for (const auto& rel : rels) {
    // Every path is looked up before anything is written, so one unknown folder fails the call
    // with no change made.
    Dir* d = tree.ByRel(rel == "." ? "" : rel);
    if (d == nullptr) return Fail(rel + " is not a folder in the Computer folder");
    found.push_back(d);
  }
  bool fresh = false;
  for (Dir* d : found)
    fresh = fresh || (d->Parent != nullptr && !d->Meta);
  if (fresh) {
    auto ledger = TRY(ReadLedger(Root));
    for (Dir* d : found) {
      // A folder listed twice has its Meta by the second round and is skipped.
      if (d->Parent == nullptr || d->Meta) continue;
      CollMeta meta = freshMeta(tree, ledger, *d);
      TRY(writeMeta(tree.Local(d->Rel), meta));
      d->Meta = meta;
    }
  }
  for (Dir* d : found)
    Picks[d->Parent == nullptr ? "." : d->Meta->ID] = picked;
  return {};
}

}  // namespace cvn::folder
