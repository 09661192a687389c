// SPDX-License-Identifier: LicenseRef-proprietary
// The changes a user makes to the Computer folder: its Collections, the
// files added to it and their names. Each holds the folder's full lock and
// fails with folder::ErrBusy while a Sync has it. Paths are given as the
// user gives them (relative to the root, or absolute inside it).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "folder/add.h"
#include "folder/collections.h"

namespace cvn::ops {

// Every Collection, in the folder's order; takes no lock.
Result<std::vector<folder::CollectionRow>> Collections(const std::string& home);

// Each gives the Collection's row as it stands after the change.
Result<folder::CollectionRow> NewCollection(const std::string& home, const std::string& parent,
                                            const std::string& name);
Result<folder::CollectionRow> RenameCollection(const std::string& home, const std::string& path,
                                               const std::string& name);
Result<folder::CollectionRow> MoveCollection(const std::string& home, const std::string& path,
                                             const std::string& to);
// An empty colour keeps the Collection's own.
Result<folder::CollectionRow> StyleCollection(const std::string& home, const std::string& path,
                                              const std::string& icon, const std::string& colour);
Result<folder::CollectionRow> LockCollection(const std::string& home, const std::string& path,
                                             bool on);

// Copies the files and folders at paths into the folder to.
Result<folder::Added> Add(const std::string& home, const std::vector<std::string>& paths,
                          const std::string& to);

// Renames the file at rel; its new relative path. Busy while a Sync or a plan
// holds the folder, with a text of its own.
Result<std::string> RenameFile(const std::string& home, const std::string& rel,
                               const std::string& name);

}  // namespace cvn::ops
