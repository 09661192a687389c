// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/rename.h"
#include "base/try.h"

#include "base/fold.h"
#include "folder/ledger.h"
#include "folder/names.h"
#include "folder/tree.h"
#include "protocol/ids.h"

namespace cvn::folder {
using namespace detail;

namespace {

// Gives a file a new name in its own folder and carries its known hash along. RenameFile checks
// the name and path, works through a handle on the parent folder, looks for anything that already
// holds the name, renames, and then calls keepHash with the size and time read before the rename.
// Failures of the rename itself pass through renameErr, since the name can be taken between the
// look and the rename.
Error taken(const std::string& name) {
  return Error(ErrNameTaken, "exists: " + name + " is already in this folder");
}

}  // namespace

Error detail::renameErr(const Error& failure, const std::string& name) {
  if (Is(failure, ErrExists)) return taken(name);
  return failure;
}

void detail::keepHash(const Folder& folder, const std::string& oldRel, const std::string& newRel,
                      const platform::FileInfo& info) {
  auto ledger = OpenLedger(folder.Root);
  if (!ledger) return;
  auto it = ledger->Hashes.find(oldRel);
  // A differing size or time means the ledger's hash may belong to older content, so it is not
  // carried over.
  if (it != ledger->Hashes.end() && it->second.Size == info.Size &&
      it->second.Mtime == info.MtimeNs) {
    hashRec rec = it->second;
    (void)ledger->AddHash(newRel, rec.Size, rec.Mtime, rec.SHA256, "");
  }
  (void)ledger->Close();
}

Result<std::string> RenameFile(const Folder& folder, const std::string& rel,
                               const std::string& name) {
  if (auto bad = badName(name)) return Fail(*bad);
  auto missing = [&] {
    return Fail(Error(ErrMissing, "missing: " + rel + " is not a file in the Computer folder"));
  };
  auto clean = CleanRel(rel);
  if (!clean || clean->empty()) return missing();
  size_t slash = clean->rfind('/');
  std::string parent = slash == std::string::npos ? "" : clean->substr(0, slash);
  std::string base = slash == std::string::npos ? *clean : clean->substr(slash + 1);
  // Opening the root first lets an unreachable root report its own error; otherwise it would look
  // like a missing file.
  TRY(platform::Beneath::Open(folder.Root, ""));
  auto dir = platform::Beneath::Open(folder.Root, parent);
  if (!dir) return missing();
  auto info = (*dir)->Lstat(base);
  if (!info || !info->Regular) return missing();
  std::string newRel = parent.empty() ? name : parent + "/" + name;
  if (newRel == *clean) return newRel;
  auto there = (*dir)->Lstat(name);
  if (!there && !Is(there.error(), ErrNotFound)) return Fail(std::move(there).error());
  bool same = there && there->Dev == info->Dev && there->Ino == info->Ino;
  if (there && !same) return Fail(taken(name));
  // Names that differ by case only are one name on Windows and on the phone.
  if (!same && FoldCase(name) != FoldCase(base)) {
    // Lstat may see only the exact spelling, so the folder is listed to find, say, IMG.jpg when
    // the new name is img.jpg.
    auto entries = TRY((*dir)->List());
    for (const auto& e : entries) {
      if (FoldCase(e.Name) == FoldCase(name)) return Fail(taken(name));
    }
  }
  if (same) {
    // A change of case on a file system that ignores case: through a free name.
    std::string temp = ".";  // built in steps: GCC 12 misreads "." + text as overlapping
    temp += protocol::NewID();
    temp += ".cvpart";
    if (auto ok = (*dir)->RenameNoReplace(base, temp); !ok)
      return Fail(renameErr(ok.error(), name));
    // If this step fails the old name is restored; left under .cvpart, the file would be skipped
    // by scans and listings.
    if (auto ok = (*dir)->RenameNoReplace(temp, name); !ok) {
      (void)(*dir)->RenameNoReplace(temp, base);
      return Fail(renameErr(ok.error(), name));
    }
  } else if (auto ok = (*dir)->RenameNoReplace(base, name); !ok) {
    return Fail(renameErr(ok.error(), name));
  }
  keepHash(folder, *clean, newRel, *info);
  return newRel;
}

}  // namespace cvn::folder
