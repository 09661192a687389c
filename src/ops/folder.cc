// SPDX-License-Identifier: LicenseRef-proprietary
#include "ops/folder.h"

#include "base/path.h"
#include "base/try.h"
#include "folder/errors.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace cvn::ops {
namespace {

// The lexical path of target relative to base, both absolute and clean.
std::string relativeTo(const std::string& base, const std::string& target) {
  // Compares whole parts, not characters, so /data/ab does not count as inside /data/a. From /a/b
  // to /a/c/d one part is common: b gives "..", then c and d follow, making "../c/d". Equal paths
  // leave nothing and give ".".
  auto b = path::Split(base);
  auto t = path::Split(target);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common])
    common++;
  std::string out;
  for (size_t i = common; i < b.size(); i++)
    out += out.empty() ? ".." : "/..";
  for (size_t i = common; i < t.size(); i++) {
    if (!out.empty()) out += '/';
    out += t[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

Error Busy() {
  return {folder::ErrBusy, std::string(kBusyText)};
}

Result<Loaded> Load(const std::string& home) {
  auto config = TRY(folder::LoadConfig(home));
  if (config.Folder.empty()) return Fail("no Computer folder yet: run cvn folder set <path>");
  auto f = TRY(folder::OpenFolder(config.Folder));
  return Loaded{std::move(config), std::move(f)};
}

Result<std::string> Rel(const folder::Folder& f, const std::string& given) {
  std::string p = given;
  // Comes before IsAbsolute and Clean, so that both see forward slashes alone.
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  p = platform::IsAbsolute(p) ? relativeTo(path::Clean(f.Root), path::Clean(p)) : path::Clean(p);
  // Looking at the start is enough, because a clean path keeps its climbs in front: "a/../../b"
  // has become "../b". A name such as "..x" passes, having no slash after the dots.
  if (p == ".." || p.starts_with("../")) {
    return Fail(given + " is not a folder in the Computer folder");
  }
  return p;
}

Result<folder::Release> Hold(const folder::Folder& f, bool brief) {
  auto held = brief ? f.LockBrief() : f.Lock();
  // Busy alone gets the common text; other lock failures go back as they came.
  if (!held && Is(held.error(), folder::ErrBusy)) return Fail(Busy());
  return held;
}

void to_json(json::Json& j, const FolderSet& s) {
  j = json::Map{{"folder", s.Folder}, {"syncId", s.SyncID}};
}

Result<FolderSet> SetFolder(const std::string& home, const std::string& given) {
  auto abs = TRY(platform::Absolute(given));
  auto info = platform::Stat(abs);
  if (!info || !info->dir) return Fail(abs + " is not a folder");
  auto config = TRY(folder::LoadConfig(home));
  auto f = TRY(folder::OpenFolder(abs));
  // The folder is saved before the settings name it. If this fails, the settings go on naming the
  // earlier folder.
  TRY(f.Save());
  config.Folder = abs;
  TRY(config.Save());
  return FolderSet{abs, f.SyncID};
}

}  // namespace cvn::ops
