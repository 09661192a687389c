// SPDX-License-Identifier: LicenseRef-proprietary
// Arranging Collections: new, rename, move, icon and colour, lock on the
// phone. Each changes the real folders and metadata files at once and records
// moves in the ledger; the caller holds the folder's full lock.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "folder/tree.h"

namespace cvn::folder {

// All rels use "/"; "." (or "") stands for the root where a folder is expected.
Result<std::string> NewCollection(const Folder& folder, const std::string& in,
                                  const std::string& name);
Result<std::string> RenameCollection(const Folder& folder, const std::string& rel,
                                     const std::string& name);
Result<std::string> MoveCollection(const Folder& folder, const std::string& rel,
                                   const std::string& to);
Status StyleCollection(const Folder& folder, const std::string& rel, const std::string& icon,
                       const std::string& colour);
Status LockCollection(const Folder& folder, const std::string& rel, bool on);

namespace detail {
// The common frame: a fresh scan and the ledger open for appending, closed
// whatever happens.
Status arrange(const Folder& folder, const std::function<Status(Tree&, Ledger&)>& change);
// The Collection folder at rel, given metadata now when it has none.
Result<Dir*> collection(Tree& tree, Ledger& ledger, const std::string& rel);
// Moves the folder to parent/name and its ledger records with it; the new rel.
Result<std::string> relocate(Tree& tree, Ledger& ledger, Dir& dir, const Dir& parent,
                             const std::string& name);
// The trimmed name when it can be a Collection name.
Result<std::string> checkName(const std::string& name);
}  // namespace detail

}  // namespace cvn::folder
