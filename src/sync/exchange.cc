// The Collections exchange between the Computer folder and the phone: every
// folder gets an identity, the newer rename or style wins on either side,
// Collections that exist only on the phone become folders, and the computer's
// changes go out as Collection operations. Nothing is ever deleted here.
#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

#include "base/fold.h"
#include "base/path.h"
#include "base/try.h"
#include "folder/collections.h"
#include "folder/names.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"
#include "protocol/names.h"
#include "sync/session.h"

namespace cvn::sync {

using namespace cvn::folder;
namespace {

// Another program may take a free name between our look and our change.
constexpr int kNameTries = 100;

std::string joinRel(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

int depth(const std::string& rel) {
  return static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

Status writeLocal(const std::string& dir, const CollMeta& meta) {
  if (auto ok = writeMeta(dir, meta); !ok) return Fail(localError(std::move(ok).error()));
  return {};
}

}  // namespace

std::unordered_set<std::string> session::foldedNames(const std::string& folder) {
  std::unordered_set<std::string> out;
  if (auto entries = platform::ReadDir(folder)) {
    for (const auto& e : *entries)
      out.insert(FoldCase(e.name));
  }
  return out;
}

Status session::newID(Dir& dir) {
  CollMeta meta = *dir.Meta;
  meta.ID = protocol::NewID();
  TRY(writeLocal(tree.Local(dir.Rel), meta));
  dir.Meta = std::move(meta);
  return {};
}

Status session::assignIDs() {
  const std::string now = protocol::Now();
  std::map<std::string, Dir*> byID;
  for (size_t i = 1; i < tree.Dirs.size(); i++) {
    Dir& d = tree.Dirs[i];
    if (!d.Meta) {
      CollMeta fresh = freshMeta(tree, l, d);
      TRY(writeLocal(tree.Local(d.Rel), fresh));
      d.Meta = std::move(fresh);
    }
    // Two folders with one identity (a folder copied with its metadata): the
    // one at the path the ledger remembers keeps it.
    if (auto held = byID.find(d.Meta->ID); held != byID.end()) {
      auto known = l.Paths.find(d.Meta->ID);
      if (known != l.Paths.end() && known->second == d.Rel) {
        Dir* earlier = held->second;
        held->second = &d;
        TRY(newID(*earlier));
        byID[earlier->Meta->ID] = earlier;
      } else {
        TRY(newID(d));
        byID[d.Meta->ID] = &d;
      }
    }
    byID.try_emplace(d.Meta->ID, &d);
    // Renamed in the file manager. A name that is already the folder's own
    // (one the computer cannot show unchanged) is not a rename.
    const std::string own = d.Name();
    if (localName(d.Meta->Name) != own && d.Meta->Name != own) {
      CollMeta meta = *d.Meta;
      meta.Name = own;
      meta.RenamedAt = protocol::Null{now};
      TRY(writeLocal(tree.Local(d.Rel), meta));
      d.Meta = std::move(meta);
      emit(Event{
          {"event", "collection"}, {"side", "computer"}, {"action", "renamed"}, {"path", d.Rel}});
    }
  }
  for (const auto& [id, d] : byID) {
    auto known = l.Paths.find(id);
    if (known != l.Paths.end() && known->second == d->Rel) continue;
    if (auto ok = l.add("coll", Digest{}, "", d->Rel, id, 0, 0, ""); !ok) {
      return Fail(localError(std::move(ok).error()));
    }
  }
  return dropLockMarks();
}

Status session::dropLockMarks() {
  if (!st) return {};
  for (size_t i = 1; i < tree.Dirs.size(); i++) {
    Dir& d = tree.Dirs[i];
    if (!d.Meta || !d.Meta->LockOnPhone) continue;
    const auto* c = st->Collection(d.Meta->ID);
    if (c == nullptr || !c->Locked) continue;
    CollMeta meta = *d.Meta;
    meta.LockOnPhone = false;
    TRY(writeLocal(tree.Local(d.Rel), meta));
    d.Meta = std::move(meta);
  }
  return {};
}

Status session::applyPhoneTree() {
  if (!st) return {};
  // Deepest first: renaming a folder never moves one still to be handled.
  std::vector<Dir*> order;
  for (size_t i = 1; i < tree.Dirs.size(); i++)
    order.push_back(&tree.Dirs[i]);
  std::stable_sort(order.begin(), order.end(),
                   [](const Dir* a, const Dir* b) { return depth(a->Rel) > depth(b->Rel); });
  for (Dir* d : order) {
    if (!d->Meta) continue;
    if (const auto* c = st->Collection(d->Meta->ID)) TRY(restyle(*d, *c));
  }
  TRY(loadTree());
  for (const auto& c : st->Collections) {
    // A Collection whose folder the computer once had stays gone.
    if (tree.ByID(c.ID) != nullptr || l.Paths.contains(c.ID)) continue;
    std::set<std::string> visiting;
    TRY(folderIn(c.ID, visiting));
  }
  return {};
}

Status session::restyle(Dir& dir, const protocol::PhoneCollection& phone) {
  CollMeta meta = *dir.Meta;
  std::string where = tree.Local(dir.Rel);
  if (protocol::Later(phone.RenamedAt.value, meta.RenamedAt.value) && phone.Name != meta.Name) {
    const std::string wanted = localName(phone.Name);
    const std::string own = dir.Name();
    if (wanted != own) {
      const std::string parent = path::Dir(where);
      for (int tries = 0;; tries++) {
        auto names = foldedNames(parent);
        std::string name = protocol::ClashName(wanted, [&](const std::string& candidate) {
          std::string folded = FoldCase(candidate);
          return folded != FoldCase(own) && names.contains(folded);
        });
        std::string to = parent + "/" + name;
        // Never onto an entry that appeared meanwhile: a plain rename would
        // replace an empty folder of that name.
        bool taken = false;
        auto ok = protocol::Retry([&]() -> Status {
          auto moved = platform::RenameNoReplace(where, to);
          taken = !moved && Is(moved.error(), ErrExists);
          if (taken) return {};
          return moved;
        });
        if (!ok) return Fail(localError(std::move(ok).error()));
        if (taken) {
          if (tries < kNameTries) continue;
          return Fail(localError(
              Error(ErrExists, "rename " + where + " " + to + ": " + std::string(ErrExists.text))));
        }
        where = to;
        break;
      }
    }
    meta.Name = phone.Name;
    meta.RenamedAt = phone.RenamedAt;
    emit(Event{{"event", "collection"},
               {"side", "computer"},
               {"action", "renamed"},
               {"id", phone.ID},
               {"name", phone.Name}});
  }
  if (protocol::Later(phone.StyledAt.value, meta.StyledAt.value)) {
    meta.Icon = phone.Icon;
    meta.Color = phone.Color;
    meta.StyledAt = phone.StyledAt;
  }
  if (meta != *dir.Meta) {
    TRY(writeLocal(where, meta));
    dir.Meta = std::move(meta);
  }
  return {};
}

cvn::Result<Dir*> session::folderIn(const std::string& id, std::set<std::string>& visiting) {
  // Up the phone's parent chain to a folder the computer has (or the top
  // level), then down making the missing folders. A loop, not a recursion: the
  // phone's chain may be as long as it likes without exhausting the stack.
  Dir* parent = &tree.Dirs.front();
  // The first listed Collection of each id, looked up once per step of the chain.
  std::unordered_map<std::string_view, const protocol::PhoneCollection*> phone;
  if (st) {
    for (const auto& c : st->Collections)
      phone.emplace(c.ID, &c);
  }
  std::vector<const protocol::PhoneCollection*> missing;  // innermost first
  // A parent cycle among the phone's Collections ends at the top level.
  for (std::string next = id; !next.empty() && !visiting.contains(next);) {
    visiting.insert(next);
    if (Dir* d = tree.ByID(next)) {
      parent = d;
      break;
    }
    auto c = phone.find(next);
    if (c == phone.end()) break;
    missing.push_back(c->second);
    next = c->second->ParentID.value;
  }
  for (auto c = missing.rbegin(); c != missing.rend(); ++c)
    parent = TRY(makeFolder(*parent, **c));
  return parent;
}

cvn::Result<Dir*> session::makeFolder(Dir& parentDir, const protocol::PhoneCollection& phone) {
  Dir* parent = &parentDir;
  const protocol::PhoneCollection* c = &phone;
  // Reached without following a link: a folder swapped for one since the
  // scan never leads a new folder out of the Computer folder.
  if (auto confined = platform::Beneath::Open(f->Root, parent->Rel); !confined) {
    return Fail(localError(std::move(confined).error()));
  }
  const std::string parentLocal = tree.Local(parent->Rel);
  std::string name;
  for (int tries = 0;; tries++) {
    auto names = foldedNames(parentLocal);
    name = protocol::ClashName(localName(c->Name), [&](const std::string& candidate) {
      return names.contains(FoldCase(candidate));
    });
    auto made = platform::Mkdir(parentLocal + "/" + name);
    if (made) break;
    if (!Is(made.error(), ErrExists) || tries >= kNameTries) {
      return Fail(localError(std::move(made).error()));
    }
  }
  CollMeta meta;
  meta.ID = c->ID;
  meta.Name = c->Name;
  meta.RenamedAt = c->RenamedAt;
  meta.Icon = c->Icon;
  meta.Color = c->Color;
  meta.StyledAt = c->StyledAt;
  const std::string rel = joinRel(parent->Rel, name);
  TRY(writeLocal(tree.Local(rel), meta));
  Dir& made = tree.Dirs.emplace_back();
  made.Rel = rel;
  made.Parent = parent;
  made.Meta = std::move(meta);
  emit(Event{{"event", "collection"},
             {"side", "computer"},
             {"action", "created"},
             {"id", c->ID},
             {"path", rel}});
  if (auto ok = l.add("coll", Digest{}, "", rel, c->ID, 0, 0, ""); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return &made;
}

cvn::Result<std::vector<protocol::CollectionOp>> session::ops() {
  std::vector<protocol::CollectionOp> out;
  if (!o.ToPhone) return out;
  const protocol::State* state = st ? &*st : nullptr;
  // A folder is needed when it is picked or encloses a picked folder: the
  // phone gets the Collections on the way to every picked one.
  std::map<const Dir*, bool> needed;
  for (size_t i = tree.Dirs.size(); i-- > 0;) {
    const Dir& d = tree.Dirs[i];
    if (needed[&d] || picked(d, *f, state)) {
      needed[&d] = true;
      if (d.Parent != nullptr) needed[d.Parent] = true;
    }
  }
  bool picksChanged = false;
  for (size_t i = 1; i < tree.Dirs.size(); i++) {
    const Dir& d = tree.Dirs[i];
    if (!d.Meta) continue;
    const CollMeta& m = *d.Meta;
    protocol::CollectionOp op;
    op.ID = m.ID;
    if (d.Parent != nullptr && d.Parent->Meta) op.ParentID.value = d.Parent->Meta->ID;
    op.Name = m.Name;
    op.RenamedAt = m.RenamedAt;
    op.Icon = m.Icon;
    op.Color = m.Color;
    op.StyledAt = m.StyledAt;
    op.LockOnPhone = m.LockOnPhone;
    if (const auto* c = state ? state->Collection(m.ID) : nullptr) {
      if (protocol::Later(m.RenamedAt.value, c->RenamedAt.value) && m.Name != c->Name) {
        emit(Event{{"event", "collection"},
                   {"side", "phone"},
                   {"action", "renamed"},
                   {"id", m.ID},
                   {"name", m.Name}});
        out.push_back(std::move(op));
      } else if (protocol::Later(m.StyledAt.value, c->StyledAt.value) ||
                 (m.LockOnPhone && !c->Locked)) {
        out.push_back(std::move(op));
      }
      continue;
    }
    if (!needed[&d]) continue;
    // A Collection deleted on the phone (seen there once, gone now), or one
    // inside it, is not made again.
    bool include = true;
    for (const Dir* up = &d; up != nullptr && up->Parent != nullptr; up = up->Parent) {
      if (!up->Meta) continue;
      if (state != nullptr && state->Collection(up->Meta->ID) != nullptr) break;
      if (l.Seen.contains(up->Meta->ID)) {
        include = false;
        break;
      }
    }
    if (!include) continue;
    // On the phone it would count as picked; the user did not pick it.
    if (!picked(d, *f, state)) {
      f->Picks[m.ID] = false;
      picksChanged = true;
    }
    emit(Event{{"event", "collection"},
               {"side", "phone"},
               {"action", "created"},
               {"id", m.ID},
               {"path", d.Rel}});
    out.push_back(std::move(op));
  }
  if (picksChanged) {
    if (auto ok = f->Save(); !ok) return Fail(localError(std::move(ok).error()));
  }
  return out;
}

}  // namespace cvn::sync
