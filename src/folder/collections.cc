// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/collections.h"
#include "base/try.h"

#include <algorithm>
#include <unordered_map>

#include "folder/plan.h"
#include "protocol/ids.h"

namespace cvn::folder {
using namespace detail;

// Builds the list of Collections by joining a fresh scan of the disk with the last saved phone
// state, and picks the identity for a folder without metadata. Listing takes two passes over the
// scanned folders: the first makes a row for each and counts direct children, the second adds file
// counts and sizes up the chain of parents. Both share a map from folder to row index, so the tree
// must stay unchanged between them.
void to_json(json::Json& j, const CollectionRow& r) {
  j = json::Json::object();
  json::Put(j, "path", r.Path);
  json::Put(j, "id", r.ID);
  json::Put(j, "name", r.Name);
  json::Put(j, "icon", r.Icon);
  json::Put(j, "color", r.Color);
  json::Put(j, "lockOnPhone", r.LockOnPhone);
  json::Put(j, "locked", r.Locked);
  json::Put(j, "onPhone", r.OnPhone);
  json::Put(j, "picked", r.Picked);
  json::Put(j, "collections", r.Collections);
  json::Put(j, "files", r.Files);
  json::Put(j, "bytes", r.Bytes);
}

Result<std::vector<CollectionRow>> Collections(const Folder& folder) {
  auto tree = TRY(Scan(folder.Root));
  auto cache = folder.LastPhone();
  // Null when there is no saved phone state; the rows then keep OnPhone and Locked false.
  const protocol::State* state = cache && cache->State ? &*cache->State : nullptr;
  std::vector<CollectionRow> rows;
  std::unordered_map<const Dir*, size_t> rowOf;
  for (const Dir& d : tree.Dirs) {
    if (d.Parent == nullptr) continue;
    CollectionRow row;
    row.Path = d.Rel;
    row.Name = d.Name();
    row.Picked = picked(d, folder, state);
    if (d.Meta) {
      row.ID = d.Meta->ID;
      row.Name = d.Meta->Name;
      row.Icon = d.Meta->Icon;
      row.Color = d.Meta->Color;
      row.LockOnPhone = d.Meta->LockOnPhone;
      if (state != nullptr) {
        if (const auto* c = state->Collection(d.Meta->ID)) {
          row.OnPhone = true;
          row.Locked = c->Locked;
        }
      }
    }
    // A folder directly under the root finds no row for its parent, since the root was skipped.
    // The count relies on a parent being scanned before its children.
    if (auto p = rowOf.find(d.Parent); p != rowOf.end()) rows[p->second].Collections++;
    rowOf[&d] = rows.size();
    rows.push_back(std::move(row));
  }
  for (const Dir& d : tree.Dirs) {
    int64_t bytes = 0;
    for (const File& f : d.Files)
      bytes += f.Size;
    // Adds this folder's own files to its row and to those above it, stopping before the root: a
    // 5-byte file in A/B adds 5 to both A/B and A.
    for (const Dir* up = &d; up->Parent != nullptr; up = up->Parent) {
      CollectionRow& row = rows[rowOf.at(up)];
      row.Files += static_cast<int64_t>(d.Files.size());
      row.Bytes += bytes;
    }
  }
  return rows;
}

CollMeta detail::freshMeta(const Tree& tree, const Ledger& ledger, const Dir& dir) {
  std::vector<std::string> ids;
  for (const auto& [id, path] : ledger.Paths) {
    if (path == dir.Rel) ids.push_back(id);
  }
  // Sorting makes the choice repeatable when several ids are remembered for one path.
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) {
    // An id still carried by a scanned folder is passed over, as reusing it would give two folders
    // one identity.
    bool carried = std::any_of(tree.Dirs.begin(), tree.Dirs.end(),
                               [&](const Dir& d) { return d.Meta && d.Meta->ID == id; });
    if (!carried) {
      CollMeta meta;
      meta.ID = id;
      meta.Name = dir.Name();
      // A reused id keeps RenamedAt unset, unlike a new one, so this does not count as a rename
      // made now.
      return meta;
    }
  }
  CollMeta meta;
  meta.ID = protocol::NewID();
  meta.Name = dir.Name();
  meta.RenamedAt = protocol::Null{protocol::Now()};
  return meta;
}

}  // namespace cvn::folder
