// SPDX-License-Identifier: LicenseRef-proprietary
// Collections on the computer: the list with sizes and phone status, and the
// identity a folder gets when it has none yet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/collmeta.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "folder/tree.h"
#include "protocol/null.h"

namespace cvn::folder {

struct CollectionRow {
  std::string Path;          // "path"
  std::string ID;            // "id": "" when the folder has no metadata yet
  std::string Name;          // "name"
  protocol::Null Icon;       // "icon"
  protocol::Null Color;      // "color"
  bool LockOnPhone = false;  // "lockOnPhone"
  bool Locked = false;       // "locked"
  bool OnPhone = false;      // "onPhone"
  bool Picked = false;       // "picked"
  int64_t Collections = 0;   // "collections": directly inside
  int64_t Files = 0;         // "files": in it and under it
  int64_t Bytes = 0;         // "bytes"
};
void to_json(json::Json& j, const CollectionRow& r);

// Every folder but the root, in tree order.
Result<std::vector<CollectionRow>> Collections(const Folder& folder);

namespace detail {
// Metadata for a folder that has none: the id that the ledger's "coll"
// records remember for its path when no scanned folder carries it now, else a
// new id with the folder's name and renamedAt now.
CollMeta freshMeta(const Tree& tree, const Ledger& ledger, const Dir& dir);
}  // namespace detail

}  // namespace cvn::folder
