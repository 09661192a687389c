// SPDX-License-Identifier: LicenseRef-proprietary
#include "ops/arrange.h"

#include <functional>

#include "base/try.h"
#include "folder/arrange.h"
#include "folder/errors.h"
#include "folder/rename.h"
#include "ops/folder.h"

namespace cvn::ops {
namespace {

// The row of the Collection at rel.
Result<folder::CollectionRow> row(const folder::Folder& f, const std::string& rel) {
  // Reads the whole list afresh and compares Path exactly, so rel must be spelled as the folder
  // library spells it. When change calls this, fn has already run: an "is gone" failure here does
  // not undo what fn did.
  for (auto& r : TRY(folder::Collections(f))) {
    if (r.Path == rel) return std::move(r);
  }
  return Fail(rel + " is gone");
}

// Holds the lock, gives change the Collection's rel and answers with the row
// of the rel that change gives back.
Result<folder::CollectionRow> change(
    const std::string& home, const std::string& path,
    const std::function<Result<std::string>(const folder::Folder&, const std::string&)>& fn) {
  auto [config, f] = TRY(Load(home));
  // Taken before the path is resolved and kept in scope to the return, so the change and the
  // reading of its row happen under one lock.
  auto lock = TRY(Hold(f, false));
  auto target = TRY(Rel(f, path));
  // The inner TRY leaves when fn fails, and the list is then not read. The row is looked up by
  // fn's answer and not by target, because a rename or a move gives the Collection another path.
  return row(f, TRY(fn(f, target)));
}

}  // namespace

Result<std::vector<folder::CollectionRow>> Collections(const std::string& home) {
  auto [config, f] = TRY(Load(home));
  return folder::Collections(f);
}

Result<folder::CollectionRow> NewCollection(const std::string& home, const std::string& parent,
                                            const std::string& name) {
  // The path resolved here is the parent's. The row answered is the new Collection's, found by the
  // rel that folder::NewCollection gives back.
  return change(home, parent, [&](const folder::Folder& f, const std::string& in) {
    return folder::NewCollection(f, in, name);
  });
}

Result<folder::CollectionRow> RenameCollection(const std::string& home, const std::string& path,
                                               const std::string& name) {
  return change(home, path, [&](const folder::Folder& f, const std::string& rel) {
    return folder::RenameCollection(f, rel, name);
  });
}

Result<folder::CollectionRow> MoveCollection(const std::string& home, const std::string& path,
                                             const std::string& to) {
  return change(home, path,
                [&](const folder::Folder& f, const std::string& rel) -> Result<std::string> {
                  // The destination is the user's spelling too, so it goes through Rel like path
                  // did; one outside the folder fails before the move starts.
                  return folder::MoveCollection(f, rel, TRY(Rel(f, to)));
                });
}

Result<folder::CollectionRow> StyleCollection(const std::string& home, const std::string& path,
                                              const std::string& icon, const std::string& colour) {
  return change(home, path,
                [&](const folder::Folder& f, const std::string& rel) -> Result<std::string> {
                  // Styling leaves the Collection where it is, so rel itself goes back to change
                  // for the lookup.
                  TRY(folder::StyleCollection(f, rel, icon, colour));
                  return rel;
                });
}

Result<folder::CollectionRow> LockCollection(const std::string& home, const std::string& path,
                                             bool on) {
  return change(home, path,
                [&](const folder::Folder& f, const std::string& rel) -> Result<std::string> {
                  TRY(folder::LockCollection(f, rel, on));
                  return rel;
                });
}

Result<folder::Added> Add(const std::string& home, const std::vector<std::string>& paths,
                          const std::string& to) {
  // Takes the same steps as change but not through it, since the answer is folder::Added and not a
  // row. The sources in paths are passed on as given; just the destination must lie in the
  // Computer folder.
  auto [config, f] = TRY(Load(home));
  auto lock = TRY(Hold(f, false));
  auto into = TRY(Rel(f, to));
  folder::Added added;
  // Filled through the reference; on failure TRY returns the error alone and added is dropped.
  TRY(folder::Add(f, paths, into, added));
  return added;
}

Result<std::string> RenameFile(const std::string& home, const std::string& rel,
                               const std::string& name) {
  auto [config, f] = TRY(Load(home));
  // Locks directly and not through Hold, which would put its own busy text in the error. The error
  // made below still carries folder::ErrBusy, so a caller testing with Is recognises it.
  auto lock = f.Lock();
  if (!lock && Is(lock.error(), folder::ErrBusy)) {
    return Fail(Error(folder::ErrBusy,
                      "busy: a Sync or plan holds the Computer folder: rename again when it ends"));
  }
  if (!lock) return Fail(std::move(lock).error());
  return folder::RenameFile(f, rel, name);
}

}  // namespace cvn::ops
