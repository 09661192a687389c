// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/folder.h"

#include "base/path.h"
#include "folder/files.h"

namespace cvn::folder {
using namespace detail;

std::string Folder::StateDir() const {
  return path::Join(Root, ".cvn");
}
std::string Folder::StatePath(const std::string& name) const {
  return path::Join(StateDir(), name);
}

Status Folder::Save() const {
  // The JSON form comes from Fields, which does not visit Root, so the path is not written and
  // OpenFolder supplies it again.
  return writeJSONFile(StatePath("folder.json"), json::Json(*this));
}

Result<Release> Folder::lock(bool brief) const {
  return lockFolder(Root, brief);
}

bool Folder::Syncing() const {
  return folderSyncing(Root);
}

std::optional<PhoneCache> Folder::LastPhone() const {
  PhoneCache cache;
  if (!readJSONFile(StatePath("phone.json"), cache)) return std::nullopt;
  return cache;
}

Result<Folder> OpenFolder(const std::string& root) {
  Folder f;
  f.Root = root;
  // A missing file gives a folder with an empty SyncID and no picks. A file that cannot be read or
  // parsed fails instead, so a later Save does not replace its picks with none.
  if (auto ok = readJSONFile(f.StatePath("folder.json"), f); !ok && !Is(ok.error(), ErrNotFound)) {
    return Fail(std::move(ok).error());
  }
  f.Root = root;
  return f;
}

}  // namespace cvn::folder
