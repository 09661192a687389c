// SPDX-License-Identifier: LicenseRef-proprietary
// Renaming one file inside its own folder, never over another file, keeping
// its known hash so that it is not read again.
#pragma once

#include <string>

#include "base/error.h"
#include "folder/errors.h"
#include "folder/folder.h"
#include "platform/platform.h"

namespace cvn::folder {

// Renames the file at rel (a relative path with "/") to the bare name, in
// the same folder. The caller holds the folder's full lock.
Result<std::string> RenameFile(const Folder& folder, const std::string& rel,
                               const std::string& name);

namespace detail {
// ErrNameTaken, "exists: <name> is already in this folder", when the failure
// says the target name was taken; the failure unchanged otherwise.
Error renameErr(const Error& failure, const std::string& name);

// Records the old path's known hash under the new path (empty check), when
// the ledger has it for the file's size and time. Ledger errors are ignored:
// at worst the file is read once more.
void keepHash(const Folder& folder, const std::string& oldRel, const std::string& newRel,
              const platform::FileInfo& info);
}  // namespace detail

}  // namespace cvn::folder
