// SPDX-License-Identifier: LicenseRef-proprietary
// Reading a batch the phone offers, fed from memory: the manifest of "out"
// and the phone's Collections, and for every item the computer's choices
// before a byte is copied: whether it can be taken, the folders its
// Collection leads to, the name it is placed under. The input is the
// manifest's text; when it holds a zero byte, the text before it is the
// phone's "state.json" and the text after it the manifest. (Copying, placing
// and acknowledging on the disk are tested in tests/sync.)
//
// The proofs are not checked here (the fuzzer cannot sign); everything after
// the proof is the code under test.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "base/fold.h"
#include "base/path.h"
#include "folder/names.h"
#include "folder/tree.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "protocol/names.h"
#include "protocol/state.h"
#include "scratch.h"
#include "sync/exchange.h"
#include "sync/receiver.h"

namespace {

using cvn::fuzz::Broken;
namespace folder = cvn::folder;
namespace protocol = cvn::protocol;
namespace sync = cvn::sync;

// A Computer folder as scanned: a file at the top and one Collection with a
// file and a nested Collection.
folder::Tree world() {
  folder::Tree t;
  t.Root = "/computer";
  folder::Dir& root = t.Dirs.emplace_back();
  root.Files.push_back({"photo.jpg", 3, 0, {}, "", false});
  folder::Dir& trips = t.Dirs.emplace_back();
  trips.Rel = "Trips";
  trips.Parent = &root;
  trips.Meta = folder::CollMeta{};
  trips.Meta->ID = "c-trips";
  trips.Meta->Name = "Trips";
  trips.Files.push_back({"Trips/beach.jpg", 4, 0, {}, "", false});
  folder::Dir& inner = t.Dirs.emplace_back();
  inner.Rel = "Trips/Inner";
  inner.Parent = &trips;
  inner.Meta = folder::CollMeta{};
  inner.Meta->ID = "c-inner";
  inner.Meta->Name = "Inner";
  return t;
}

// The folder's names, case-folded, as the receiver reads them from the disk.
std::unordered_set<std::string> namesIn(const folder::Tree& t, const folder::Dir& d) {
  std::unordered_set<std::string> out{cvn::FoldCase(folder::kMetaName)};
  for (const auto& f : d.Files)
    out.insert(cvn::FoldCase(cvn::path::Base(f.Rel)));
  for (const auto& other : t.Dirs) {
    if (other.Parent == &d) out.insert(cvn::FoldCase(other.Name()));
  }
  return out;
}

// A relative path the next scan shows: inside, every element one the scan
// lists (not hidden, not temporary, not the state folder).
void shown(const std::string& rel, const std::string& what) {
  auto clean = folder::CleanRel(rel);
  if (!clean || *clean != rel || rel.empty()) Broken(what + " not inside: " + rel);
  for (const auto& part : cvn::path::Split(rel)) {
    if (folder::detail::ignored(part) || folder::detail::isMeta(part)) {
      Broken(what + " the scan would not show: " + rel);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static folder::Tree tree = world();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string stateText = zero == std::string::npos ? "" : input.substr(0, zero);
  const std::string manifestText = zero == std::string::npos ? input : input.substr(zero + 1);

  protocol::OutManifest m;
  if (!protocol::DecodeJSON("manifest.json", manifestText, m)) return 0;
  protocol::State st;
  const bool haveState = bool(protocol::DecodeJSON("state.json", stateText, st));

  std::map<std::string, std::vector<const protocol::OutItem*>> partsOf;
  for (const auto& item : m.Items)
    partsOf[item.ItemID].push_back(&item);
  for (const auto& item : m.Items) {
    if (!sync::detail::validItem(item)) continue;  // answered "invalid"
    auto chain = sync::detail::chainTo(tree, haveState ? &st : nullptr, item.CollectionID.Value);
    bool known = false;
    for (const auto& d : tree.Dirs)
      known |= &d == chain.parent;
    if (!known) Broken("the chain starts at a folder the computer does not have");
    // Each missing Collection becomes one new folder below the last.
    std::set<std::string> ids;
    std::string rel = chain.parent->Rel;
    for (const auto* c : chain.missing) {
      if (!ids.insert(c->ID).second || tree.ByID(c->ID) != nullptr) {
        Broken("a Collection's folder made twice on one chain");
      }
      rel = cvn::path::JoinRel(rel, folder::detail::localName(c->Name));
      shown(rel, "a new folder");
    }
    // The name is chosen among the names of the folder it lands in; a folder
    // made just now holds only its metadata.
    const folder::Dir empty{rel, folder::CollMeta{}, chain.parent, {}};
    const folder::Dir& into = chain.missing.empty() ? *chain.parent : empty;
    const auto names = chain.missing.empty()
                           ? namesIn(tree, into)
                           : std::unordered_set<std::string>{cvn::FoldCase(folder::kMetaName)};
    const auto& parts = partsOf[item.ItemID];
    const std::string name = sync::detail::itemPartName(into, names, parts, item);
    shown(cvn::path::JoinRel(rel, name), "an item");
    if (name.find('/') != std::string::npos) Broken("an item's name with a folder in it: " + name);
    if (names.contains(cvn::FoldCase(name))) Broken("an item named over an entry: " + name);
  }
  return 0;
}
