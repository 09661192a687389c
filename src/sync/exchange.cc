// SPDX-License-Identifier: LicenseRef-proprietary
// The Collections exchange between the Computer folder and the phone: every
// folder gets an identity, the newer rename or style wins on either side,
// Collections that exist only on the phone become folders, and the computer's
// changes go out as Collection operations. Nothing is ever deleted here.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/fold.h"
#include "base/path.h"
#include "base/try.h"
#include "folder/collections.h"
#include "folder/names.h"
#include "folder/plan.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"
#include "protocol/names.h"
#include "sync/exchange.h"

namespace cvn::sync::detail {

using namespace cvn::folder;
using namespace cvn::folder::detail;
namespace {

int depth(const std::string& rel) {
  return static_cast<int>(std::count(rel.begin(), rel.end(), '/'));
}

Status writeLocal(const std::string& dir, const CollMeta& meta) {
  if (auto ok = writeMeta(dir, meta); !ok) return Fail(localError(std::move(ok).error()));
  return {};
}

}  // namespace

Status exchange::newID(Dir& dir) {
  CollMeta meta = *dir.Meta;
  meta.ID = protocol::NewID();
  TRY(writeLocal(tree_.Local(dir.Rel), meta));
  dir.Meta = std::move(meta);
  return {};
}

Status exchange::assignIDs() {
  const std::string now = protocol::Now();
  std::map<std::string, Dir*> byID;
  for (size_t i = 1; i < tree_.Dirs.size(); i++) {
    Dir& d = tree_.Dirs[i];
    if (!d.Meta) {
      CollMeta fresh = freshMeta(tree_, ledger_, d);
      TRY(writeLocal(tree_.Local(d.Rel), fresh));
      d.Meta = std::move(fresh);
    }
    // Two folders with one identity (a folder copied with its metadata): the
    // one at the path the ledger remembers keeps it.
    if (auto held = byID.find(d.Meta->ID); held != byID.end()) {
      auto known = ledger_.Paths.find(d.Meta->ID);
      if (known != ledger_.Paths.end() && known->second == d.Rel) {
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
      TRY(writeLocal(tree_.Local(d.Rel), meta));
      d.Meta = std::move(meta);
      c_.emit(Event{
          {"event", "collection"}, {"side", "computer"}, {"action", "renamed"}, {"path", d.Rel}});
    }
  }
  for (const auto& [id, d] : byID) {
    auto known = ledger_.Paths.find(id);
    if (known != ledger_.Paths.end() && known->second == d->Rel) continue;
    if (auto ok = ledger_.AddColl(id, d->Rel); !ok) {
      return Fail(localError(std::move(ok).error()));
    }
  }
  return dropLockMarks();
}

Status exchange::dropLockMarks() {
  if (!c_.state()) return {};
  for (size_t i = 1; i < tree_.Dirs.size(); i++) {
    Dir& d = tree_.Dirs[i];
    if (!d.Meta || !d.Meta->LockOnPhone) continue;
    const auto* c = c_.state()->Collection(d.Meta->ID);
    if (c == nullptr || !c->Locked) continue;
    CollMeta meta = *d.Meta;
    meta.LockOnPhone = false;
    TRY(writeLocal(tree_.Local(d.Rel), meta));
    d.Meta = std::move(meta);
  }
  return {};
}

Status exchange::applyPhoneTree() {
  if (!c_.state()) return {};
  // Deepest first: renaming a folder never moves one still to be handled.
  std::vector<Dir*> order;
  for (size_t i = 1; i < tree_.Dirs.size(); i++)
    order.push_back(&tree_.Dirs[i]);
  std::stable_sort(order.begin(), order.end(),
                   [](const Dir* a, const Dir* b) { return depth(a->Rel) > depth(b->Rel); });
  for (Dir* d : order) {
    if (!d->Meta) continue;
    if (const auto* c = c_.state()->Collection(d->Meta->ID)) TRY(restyle(*d, *c));
  }
  tree_ = TRY(loadTree(c_, ledger_));
  for (const auto& c : c_.state()->Collections) {
    // A Collection whose folder the computer once had stays gone.
    if (tree_.ByID(c.ID) != nullptr || ledger_.Paths.contains(c.ID)) continue;
    TRY(folderIn(c.ID));
  }
  return {};
}

Status exchange::restyle(Dir& dir, const protocol::PhoneCollection& phone) {
  CollMeta meta = *dir.Meta;
  std::string where = tree_.Local(dir.Rel);
  if (protocol::Later(phone.RenamedAt.Value, meta.RenamedAt.Value) && phone.Name != meta.Name) {
    const std::string wanted = localName(phone.Name);
    const std::string own = dir.Name();
    if (wanted != own) {
      const std::string parent = path::Dir(where);
      auto name = ClaimFreeName(
          parent, wanted,
          [&](const std::string& free) -> Status {
            const std::string to = parent + "/" + free;
            // Never onto an entry that appeared meanwhile: a plain rename would
            // replace an empty folder of that name.
            bool taken = false;
            auto ok = protocol::Retry([&]() -> Status {
              auto moved = platform::RenameNoReplace(where, to);
              taken = !moved && Is(moved.error(), ErrExists);
              if (taken) return {};
              return moved;
            });
            if (ok && taken) {
              return Fail(Error(ErrExists,
                                "rename " + where + " " + to + ": " + std::string(ErrExists.Text)));
            }
            return ok;
          },
          own);
      if (!name) return Fail(localError(std::move(name).error()));
      where = parent + "/" + *name;
    }
    meta.Name = phone.Name;
    meta.RenamedAt = phone.RenamedAt;
    c_.emit(Event{{"event", "collection"},
                  {"side", "computer"},
                  {"action", "renamed"},
                  {"id", phone.ID},
                  {"name", phone.Name}});
  }
  if (protocol::Later(phone.StyledAt.Value, meta.StyledAt.Value)) {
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

phoneChain chainTo(Tree& tree, const protocol::State* state, const std::string& id) {
  // Up the phone's parent chain to a folder the computer has (or the top
  // level). A loop, not a recursion: the phone's chain may be as long as it
  // likes without exhausting the stack.
  phoneChain out{&tree.Dirs.front(), {}};
  // The first listed Collection of each id, looked up once per step of the chain.
  std::unordered_map<std::string_view, const protocol::PhoneCollection*> phone;
  if (state != nullptr) {
    for (const auto& c : state->Collections)
      phone.emplace(c.ID, &c);
  }
  std::set<std::string> visiting;
  for (std::string next = id; !next.empty() && !visiting.contains(next);) {
    visiting.insert(next);
    if (Dir* d = tree.ByID(next)) {
      out.parent = d;
      break;
    }
    auto c = phone.find(next);
    if (c == phone.end()) break;
    out.missing.push_back(c->second);
    next = c->second->ParentID.Value;
  }
  std::reverse(out.missing.begin(), out.missing.end());
  return out;
}

cvn::Result<Dir*> exchange::folderIn(const std::string& id) {
  // Down the chain, making the missing folders.
  phoneChain chain = chainTo(tree_, c_.state(), id);
  Dir* parent = chain.parent;
  for (const auto* c : chain.missing)
    parent = TRY(makeFolder(*parent, *c));
  return parent;
}

cvn::Result<Dir*> exchange::makeFolder(Dir& parentDir, const protocol::PhoneCollection& phone) {
  Dir* parent = &parentDir;
  const protocol::PhoneCollection* c = &phone;
  // Reached without following a link: a folder swapped for one since the
  // scan never leads a new folder out of the Computer folder.
  if (auto confined = platform::Beneath::Open(c_.computer()->Root, parent->Rel); !confined) {
    return Fail(localError(std::move(confined).error()));
  }
  const std::string parentLocal = tree_.Local(parent->Rel);
  auto claimed = ClaimFreeName(parentLocal, localName(c->Name), [&](const std::string& free) {
    return platform::Mkdir(parentLocal + "/" + free);
  });
  if (!claimed) return Fail(localError(std::move(claimed).error()));
  const std::string name = *claimed;
  CollMeta meta;
  meta.ID = c->ID;
  meta.Name = c->Name;
  meta.RenamedAt = c->RenamedAt;
  meta.Icon = c->Icon;
  meta.Color = c->Color;
  meta.StyledAt = c->StyledAt;
  const std::string rel = path::JoinRel(parent->Rel, name);
  if (auto ok = writeLocal(tree_.Local(rel), meta); !ok) {
    // A folder without its identity would meet the Collection as a stranger
    // next time and push it to a numbered name: it goes while still empty.
    (void)platform::Remove(tree_.Local(rel));
    return Fail(std::move(ok).error());
  }
  Dir& made = tree_.Dirs.emplace_back();
  made.Rel = rel;
  made.Parent = parent;
  made.Meta = std::move(meta);
  c_.emit(Event{{"event", "collection"},
                {"side", "computer"},
                {"action", "created"},
                {"id", c->ID},
                {"path", rel}});
  if (auto ok = ledger_.AddColl(c->ID, rel); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return &made;
}

cvn::Result<std::vector<protocol::CollectionOp>> exchange::ops() {
  std::vector<protocol::CollectionOp> out;
  if (!c_.options().ToPhone) return out;
  const protocol::State* state = c_.state();
  // A folder is needed when it is picked or encloses a picked folder: the
  // phone gets the Collections on the way to every picked one.
  std::map<const Dir*, bool> needed;
  for (size_t i = tree_.Dirs.size(); i-- > 0;) {
    const Dir& d = tree_.Dirs[i];
    if (needed[&d] || picked(d, *c_.computer(), state)) {
      needed[&d] = true;
      if (d.Parent != nullptr) needed[d.Parent] = true;
    }
  }
  bool picksChanged = false;
  for (size_t i = 1; i < tree_.Dirs.size(); i++) {
    const Dir& d = tree_.Dirs[i];
    if (!d.Meta) continue;
    const CollMeta& m = *d.Meta;
    protocol::CollectionOp op;
    op.ID = m.ID;
    if (d.Parent != nullptr && d.Parent->Meta) op.ParentID.Value = d.Parent->Meta->ID;
    op.Name = m.Name;
    op.RenamedAt = m.RenamedAt;
    op.Icon = m.Icon;
    op.Color = m.Color;
    op.StyledAt = m.StyledAt;
    op.LockOnPhone = m.LockOnPhone;
    if (const auto* c = state ? state->Collection(m.ID) : nullptr) {
      if (protocol::Later(m.RenamedAt.Value, c->RenamedAt.Value) && m.Name != c->Name) {
        c_.emit(Event{{"event", "collection"},
                      {"side", "phone"},
                      {"action", "renamed"},
                      {"id", m.ID},
                      {"name", m.Name}});
        out.push_back(std::move(op));
      } else if (folder::detail::collectionChanged(m, *c)) {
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
      if (ledger_.Seen.contains(up->Meta->ID)) {
        include = false;
        break;
      }
    }
    if (!include) continue;
    // On the phone it would count as picked; the user did not pick it.
    if (!picked(d, *c_.computer(), state)) {
      c_.computer()->Picks[m.ID] = false;
      picksChanged = true;
    }
    c_.emit(Event{{"event", "collection"},
                  {"side", "phone"},
                  {"action", "created"},
                  {"id", m.ID},
                  {"path", d.Rel}});
    out.push_back(std::move(op));
  }
  if (picksChanged) {
    if (auto ok = c_.computer()->Save(); !ok) return Fail(localError(std::move(ok).error()));
  }
  return out;
}

}  // namespace cvn::sync::detail
