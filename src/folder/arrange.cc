// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/arrange.h"
#include "base/try.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fold.h"
#include "base/list_text.h"
#include "base/path.h"
#include "base/quote.h"
#include "folder/collections.h"
#include "folder/collmeta.h"
#include "folder/names.h"
#include "folder/rename.h"
#include "platform/platform.h"
#include "protocol/ids.h"
#include "protocol/names.h"

namespace cvn::folder {
using namespace detail;
namespace {

// Turns the user's "." into the "" by which the tree knows the root.
std::string rootDot(const std::string& rel) {
  return rel == "." ? "" : rel;
}

// True for top itself and what lies below it. The test for "/" right after the prefix keeps
// siblings out: "a/b" is under "a", "ab" is not.
bool under(std::string_view rel, const std::string& top) {
  return rel == top || (rel.starts_with(top) && rel.size() > top.size() && rel[top.size()] == '/');
}

Status writeDirMeta(const Tree& tree, const std::string& rel, const CollMeta& meta) {
  return writeMeta(tree.Local(rel), meta);
}

std::string joinedIcons() {
  std::string out;
  for (auto icon : Icons)
    AppendItem(out, ", ", std::string(icon));
  return out;
}

std::string joinedColours() {
  std::string out;
  for (const auto& c : Colors)
    AppendItem(out, ", ", std::string(c.Name));
  return out;
}

}  // namespace

Result<std::string> detail::checkName(const std::string& name) {
  size_t start = name.find_first_not_of(" \t\r\n\v\f");
  size_t end = name.find_last_not_of(" \t\r\n\v\f");
  // Cuts white space at both ends only: "  Trip " has start 2 and end 5, giving "Trip". A name of
  // nothing but white space becomes empty before ValidName judges it.
  std::string trimmed = start == std::string::npos ? "" : name.substr(start, end - start + 1);
  if (!protocol::ValidName(trimmed)) return Fail(Quote(name) + " cannot be a Collection name");
  return trimmed;
}

// Frames each change: scan, open the ledger, run change, close the ledger. Closing happens even
// when change fails, and then the error of change is the one returned, as it came first.
Status detail::arrange(const Folder& folder, const std::function<Status(Tree&, Ledger&)>& change) {
  auto tree = TRY(Scan(folder.Root));
  auto ledger = TRY(OpenLedger(folder.Root));
  auto done = change(tree, ledger);
  auto closed = ledger.Close();
  if (!done) return done;
  return closed;
}

Result<Dir*> detail::collection(Tree& tree, Ledger& ledger, const std::string& rel) {
  Dir* dir = tree.ByRel(rootDot(rel));
  // The root has no parent and is refused here, so callers may use dir->Parent without a test.
  if (dir == nullptr || dir->Parent == nullptr) {
    return Fail(rel + " is not a Collection folder in the Computer folder");
  }
  // A folder without metadata gets it now, on disk and in the tree. After success dir->Meta is
  // therefore set, and the callers read it unchecked.
  if (!dir->Meta) {
    CollMeta meta = freshMeta(tree, ledger, *dir);
    TRY(writeDirMeta(tree, dir->Rel, meta));
    dir->Meta = meta;
  }
  return dir;
}

// Moves the folder on disk first, then records the new paths in the ledger, so a failed move
// leaves the ledger untouched. The tree is not updated: dir.Rel keeps the old path, and callers
// must go on with the returned one.
Result<std::string> detail::relocate(Tree& tree, Ledger& ledger, Dir& dir, const Dir& parent,
                                     const std::string& name) {
  std::string oldRel = dir.Rel;
  std::string newRel = path::JoinRel(parent.Rel, name);
  if (newRel == oldRel) return newRel;
  std::string from = tree.Local(oldRel), to = tree.Local(newRel);
  // Never over another folder: a plain rename would replace an empty one. A
  // folder held open elsewhere is retried; a taken name is final.
  auto move = [](const std::string& a, const std::string& b) {
    Status moved;
    // Up to 200 tries with a pause of 1 ms, so a folder that stays blocked costs at least about
    // 0.2 seconds before the error is returned.
    for (int attempt = 1; attempt <= 200; attempt++) {
      moved = platform::RenameNoReplace(a, b);
      if (moved || Is(moved.error(), ErrNotFound) || Is(moved.error(), ErrExists)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return moved;
  };
  auto was = platform::Lstat(from);
  auto there = platform::Lstat(to);
  Status moved;
  // The same device and inode mean that both names lead to one folder, as with "trip" and "Trip"
  // on a file system that ignores case. A direct move would be refused there, since the target
  // seems to exist.
  if (was && there && was->Dev == there->Dev && was->Ino == there->Ino) {
    // A change of case where case does not count: through a free name, as
    // the system may keep the old spelling for a rename onto itself.
    std::string hidden = ".";  // in steps: GCC 12 misreads "." + text as overlapping
    hidden += protocol::NewID();
    std::string temp = tree.Local(path::JoinRel(parent.Rel, hidden));
    moved = move(from, temp);
    if (moved) {
      moved = move(temp, to);
      // The second step failed, so the folder would be left under its hidden name; this tries to
      // give it the old one back.
      if (!moved) (void)platform::RenameNoReplace(temp, from);
    }
  } else {
    moved = move(from, to);
  }
  if (!moved) return Fail(renameErr(moved.error(), name));
  std::vector<std::string> paths;
  // The paths are collected first and added afterwards, so Hashes is not walked while entries go
  // into it. Sorting makes the order of the ledger's new entries independent of the map's own
  // order.
  for (const auto& [p, rec] : ledger.Hashes) {
    if (under(p, oldRel)) paths.emplace_back(p);
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    hashRec rec = ledger.Hashes.find(p)->second;  // p was just listed from it
    // Swaps the leading path and keeps the rest: moving "a" to "b/a" turns "a/x.jpg" into "b/a" +
    // "/x.jpg". Size, time and digest are carried over unchanged.
    TRY(ledger.AddHash(newRel + p.substr(oldRel.size()), rec.Size, rec.Mtime, rec.SHA256, ""));
  }
  std::vector<std::string> ids;
  for (const auto& [id, p] : ledger.Paths) {
    if (under(p, oldRel)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) {
    std::string p = ledger.Paths.at(id);
    // The id stays and only its path changes, so a Collection keeps its identity through a move,
    // as do those nested in it.
    TRY(ledger.AddColl(id, newRel + p.substr(oldRel.size())));
  }
  return newRel;
}

Result<std::string> NewCollection(const Folder& folder, const std::string& in,
                                  const std::string& name) {
  auto checked = TRY(checkName(name));
  std::string rel;
  TRY(arrange(folder, [&](Tree& tree, Ledger&) -> Status {
    Dir* parent = tree.ByRel(rootDot(in));
    if (parent == nullptr) return Fail(in + " is not a folder in the Computer folder");
    std::string local = localName(checked);
    std::string folderName = freeName(tree.Local(parent->Rel), local);
    rel = path::JoinRel(parent->Rel, folderName);
    TRY(platform::Mkdir(tree.Local(rel), 0755));
    CollMeta meta;
    meta.ID = protocol::NewID();
    // The typed name is kept when the folder could take its local form directly. If a different
    // free name was needed, the metadata follows the folder, so the two do not disagree.
    meta.Name = folderName == local ? checked : folderName;
    meta.RenamedAt = protocol::Null{protocol::Now()};
    return writeDirMeta(tree, rel, meta);
  }));
  return rel;
}

Result<std::string> RenameCollection(const Folder& folder, const std::string& rel,
                                     const std::string& name) {
  auto checked = TRY(checkName(name));
  std::string out;
  TRY(arrange(folder, [&](Tree& tree, Ledger& ledger) -> Status {
    Dir* dir = TRY(collection(tree, ledger, rel));
    std::string local = localName(checked);
    std::string folderName = freeName(tree.Local(dir->Parent->Rel), local, dir->Name());
    out = TRY(relocate(tree, ledger, *dir, *dir->Parent, folderName));
    CollMeta meta = *dir->Meta;
    meta.Name = folderName == local ? checked : folderName;
    meta.RenamedAt = protocol::Null{protocol::Now()};
    // Written at out, not at dir->Rel, because the folder no longer lies at its old path.
    return writeDirMeta(tree, out, meta);
  }));
  return out;
}

Result<std::string> MoveCollection(const Folder& folder, const std::string& rel,
                                   const std::string& to) {
  std::string out;
  TRY(arrange(folder, [&](Tree& tree, Ledger& ledger) -> Status {
    Dir* dir = TRY(collection(tree, ledger, rel));
    Dir* dest = tree.ByRel(rootDot(to));
    if (dest == nullptr) return Fail(to + " is not a folder in the Computer folder");
    // Also catches the folder itself as destination, as under() is true for equal paths.
    if (under(dest->Rel, dir->Rel)) return Fail(rel + " cannot go inside itself");
    // Already in that folder: without this test, its own name would count as taken there.
    if (dest == dir->Parent) {
      out = dir->Rel;
      return {};
    }
    std::string own = dir->Name();
    std::string folderName = freeName(tree.Local(dest->Rel), own);
    out = TRY(relocate(tree, ledger, *dir, *dest, folderName));
    // A plain move leaves the metadata alone; only a name that had to change gets a new RenamedAt.
    if (folderName != own) {
      CollMeta meta = *dir->Meta;
      meta.Name = folderName;
      meta.RenamedAt = protocol::Null{protocol::Now()};
      TRY(writeDirMeta(tree, out, meta));
    }
    return {};
  }));
  return out;
}

Status StyleCollection(const Folder& folder, const std::string& rel, const std::string& icon,
                       const std::string& colour) {
  // Icon and colour are checked before arrange() starts, so a mistyped one ends the command before
  // any scan or write.
  if (!icon.empty() && std::find(Icons.begin(), Icons.end(), icon) == Icons.end()) {
    return Fail("unknown icon " + Quote(icon) + ": one of " + joinedIcons());
  }
  std::string hex;
  if (!colour.empty()) {
    std::string want = FoldCase(colour);
    for (const auto& c : Colors) {
      // Accepts the colour's name or its hex value in any case, and keeps the spelling from the
      // list.
      if (FoldCase(c.Name) == want || FoldCase(c.Hex) == want) hex = c.Hex;
    }
    if (hex.empty()) {
      return Fail("unknown colour " + Quote(colour) + ": one of " + joinedColours() +
                  ", or its #RRGGBB");
    }
  }
  return arrange(folder, [&](Tree& tree, Ledger& ledger) -> Status {
    Dir* dir = TRY(collection(tree, ledger, rel));
    CollMeta meta = *dir->Meta;
    // An empty argument leaves its field as it was, so the icon can be changed without touching
    // the colour.
    if (!icon.empty()) meta.Icon = protocol::Null{icon};
    if (!hex.empty()) meta.Color = protocol::Null{hex};
    meta.StyledAt = protocol::Null{protocol::Now()};
    return writeDirMeta(tree, dir->Rel, meta);
  });
}

Status LockCollection(const Folder& folder, const std::string& rel, bool on) {
  return arrange(folder, [&](Tree& tree, Ledger& ledger) -> Status {
    Dir* dir = TRY(collection(tree, ledger, rel));
    CollMeta meta = *dir->Meta;
    // Sets only the mark in the metadata; unlike renaming and styling, it updates no time field.
    meta.LockOnPhone = on;
    return writeDirMeta(tree, dir->Rel, meta);
  });
}

}  // namespace cvn::folder
