// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/browse.h"

#include <algorithm>
#include <filesystem>

#include "base/path.h"
#include "base/try.h"
#include "platform/platform.h"

namespace cvn::window {

// Lists one folder for the page's folder browser and writes the result as JSON. ListFolder settles
// the home folder and the roots first, then reads the folder, resolves links, filters the entries
// and puts folders ahead of files.
void to_json(json::Json& j, const BrowseEntry& e) {
  j = json::Json::object();
  json::Put(j, "name", e.Name);
  json::Put(j, "dir", e.Dir);
  json::PutSome(j, "size", e.Size);
}

void to_json(json::Json& j, const Browse& b) {
  j = json::Json::object();
  json::Put(j, "path", b.Path);
  json::Put(j, "parent", b.Parent);
  json::Put(j, "home", b.Home);
  j["roots"] = json::Array(b.Roots);
  j["entries"] = json::Array(b.Entries);
}

namespace {

// An unset or relative HOME falls back to "/".
std::string HomeFolder() {
  auto home = platform::Getenv("HOME");
  return home && path::IsAbs(*home) ? path::Clean(*home) : std::filesystem::path("/").string();
}

}  // namespace

Result<Browse> ListFolder(const std::string& path, bool files, bool hidden) {
  Browse b;
  b.Home = HomeFolder();
  std::string top = std::filesystem::path(b.Home).root_path().string();
  b.Roots = {b.Home};
  // When home is itself the top, it is listed once.
  if (top != b.Home) b.Roots.push_back(top);
  if (!path.empty() && !path::IsAbs(path)) {
    return Fail(Error(ErrInvalid, "list " + path + ": not an absolute path"));
  }
  b.Path = path.empty() ? b.Home : path::Clean(path);
  auto entries = platform::ReadDir(b.Path);
  if (!entries) return Wrapf("list " + b.Path, entries.error());
  std::string up = path::Dir(b.Path);
  // At the top the parent of the path is the path itself, which is reported as no parent.
  b.Parent = up == b.Path ? "" : up;
  for (const auto& e : *entries) {
    if (!hidden && e.Name.starts_with(".")) continue;
    auto info = e.Info;
    // A link is shown as what it leads to; one that leads nowhere is left out.
    if (info.Symlink) {
      auto target = platform::Stat(path::Join(b.Path, e.Name));
      if (!target) continue;
      info = *target;
    }
    if (info.dir) {
      b.Entries.push_back({e.Name, true, 0});
    } else if (files && info.Regular) {
      b.Entries.push_back({e.Name, false, info.Size});
    }
  }
  // The sort only moves folders forward; being stable, it keeps ReadDir's order within each group.
  std::ranges::stable_sort(
      b.Entries, [](const BrowseEntry& x, const BrowseEntry& y) { return x.Dir && !y.Dir; });
  return b;
}

}  // namespace cvn::window
