// SPDX-License-Identifier: LicenseRef-proprietary
// The Collection commands and add.
#include <cstdio>

#include "base/list_text.h"
#include "cli/run.h"
#include "cli/text.h"
#include "folder/collections.h"
#include "ops/arrange.h"

namespace cvn::cli {
using namespace detail;
namespace {

// Carries out the collection commands and add. The words are first matched to one operation, which
// then runs through ops or the folder tables and hands print both a JSON document and a text for
// people. The result pairs an exit code with whether the words belonged here, so false tells the
// caller that nothing was done. A failed listing goes through fail, a failed change through
// refused.
std::string colorNames() {
  std::string out;
  for (const auto& c : folder::Colors) {
    AppendItem(out, ", ", std::string(c.Name) + " " + std::string(c.Hex));
  }
  return out;
}

std::string rowLine(const folder::CollectionRow& r) {
  return r.Path + "  " + r.Icon.Value + " " + r.Color.Value +
         (r.LockOnPhone ? "  lock on phone" : "") + "  " + std::to_string(r.Files) + " files, " +
         gb(r.Bytes);
}

}  // namespace

// Reads a[0] unchecked, so o.args must hold at least one word. A wrong word count matches nothing:
// "collection rename A" has n = 3 where rename needs 4, and gives {0, false}.
std::pair<int, bool> run::arrange() {
  const auto& a = o.args;
  const size_t n = a.size();
  const std::string& first = a[0];
  const std::string second = n > 1 ? a[1] : "";
  enum class op { none, list, icons, add, create, rename, move, icon, lock } what = op::none;
  if (first == "add" && n >= 2 && !o.to.empty()) what = op::add;
  if (first == "collection") {
    if (second == "list" && n == 2) what = op::list;
    if (second == "icons" && n == 2) what = op::icons;
    if (second == "new" && n == 3) what = op::create;
    if (second == "rename" && n == 4) what = op::rename;
    if (second == "move" && n == 3 && !o.to.empty()) what = op::move;
    if (second == "icon" && (n == 4 || n == 5)) what = op::icon;
    // The last word may be left out, which means on; anything but "on" or "off" there leaves the
    // command unmatched.
    if (second == "lock" && (n == 3 || (n == 4 && (a[3] == "on" || a[3] == "off"))))
      what = op::lock;
  }
  if (what == op::none) return {0, false};

  // Answered from the built-in tables alone, before the home folder is looked at.
  if (what == op::icons) {
    json::Json colors = json::Json::array();
    for (const auto& c : folder::Colors)
      colors.push_back({{"Name", c.Name}, {"Hex", c.Hex}});
    std::vector<std::string> icons(folder::Icons.begin(), folder::Icons.end());
    json::Map doc{{"colors", colors}, {"icons", icons}};
    std::string names;
    for (const auto& i : icons)
      AppendItem(names, " ", i);
    print(doc, "Icons: " + names + "\nColours: " + colorNames());
    return {0, true};
  }
  const std::string& home = env.Home;
  if (what == op::list) {
    auto rows = ops::Collections(home);
    if (!rows) return {fail(rows.error()), true};
    std::string text;
    for (const auto& r : *rows)
      AppendItem(text, "\n", rowLine(r));
    // json::Array makes an empty listing print as [] rather than null.
    print(json::Map{{"collections", json::Array(*rows)}}, text);
    return {0, true};
  }
  if (what == op::add) {
    auto added = ops::Add(home, {a.begin() + 1, a.end()}, o.to);
    if (!added) return {refused(added.error()), true};
    std::string paths;
    for (const auto& p : added->Paths)
      AppendItem(paths, ", ", p);
    print(json::Json(*added), "Copied " + std::to_string(added->Files) + " files, " +
                                  gb(added->Bytes) + ", into " + added->To + ": " + paths);
    return {0, true};
  }
  // List, icons and add have returned by now, so the default case below can only be lock, and
  // every path assigns changed.
  Result<folder::CollectionRow> changed;
  switch (what) {
    case op::create:
      // Without a destination the new collection's parent is ".".
      changed = ops::NewCollection(home, o.to.empty() ? "." : o.to, a[2]);
      break;
    case op::rename:
      changed = ops::RenameCollection(home, a[2], a[3]);
      break;
    case op::move:
      changed = ops::MoveCollection(home, a[2], o.to);
      break;
    case op::icon:
      changed = ops::StyleCollection(home, a[2], a[3], n == 5 ? a[4] : "");
      break;
    default:
      // Only a fourth word "off" unlocks: with n = 3 the inner test is false, so true is passed.
      changed = ops::LockCollection(home, a[2], !(n == 4 && a[3] == "off"));
      break;
  }
  if (!changed) return {refused(changed.error()), true};
  const auto& r = *changed;
  print(json::Map{{"collection", r}},
        "Collection " + r.Path + ": " + r.Name + " " + r.Icon.Value + " " + r.Color.Value);
  return {0, true};
}

}  // namespace cvn::cli
