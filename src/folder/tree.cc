// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/tree.h"
#include "base/try.h"

#include <algorithm>

#include "base/path.h"
#include "folder/files.h"
#include "folder/folder.h"
#include "platform/platform.h"

namespace cvn::folder {
using namespace detail;
namespace {

// Reads the Computer folder from disk into a Tree, searches that tree, and lists single folders
// for the window. Scan adds the root and lets walker descend depth first, appending each subfolder
// to Dirs; the lookups then pass over Dirs in that order and return a pointer to the first match,
// or null. Files does not use the tree: it cleans the given path and reads the disk afresh, but
// hides the same names as a scan.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct walker {
  Tree& tree;

  Status walk(Dir& dir, const std::string& local) {
    auto entries = platform::ReadDir(local);
    if (!entries) return Fail(std::move(entries).error());
    // Folders wait until this folder's files are collected; the pointers stay good because entries
    // is not changed meanwhile.
    std::vector<const platform::DirEntry*> folders;
    for (const auto& e : *entries) {
      if (ignored(e.Name)) continue;
      if (e.Info.dir) {
        folders.push_back(&e);
      } else if (e.Info.Regular) {
        dir.Files.push_back(
            File{path::JoinRel(dir.Rel, e.Name), e.Info.Size, e.Info.MtimeNs, {}, {}, false});
      }
    }
    for (const auto* e : folders) {
      Dir& sub = tree.Dirs.emplace_back();
      sub.Rel = path::JoinRel(dir.Rel, e->Name);
      sub.Parent = &dir;
      std::string where = local + "/" + e->Name;
      CollMeta meta;
      // A folder whose metadata cannot be read or has no id is still walked, only without Meta.
      if (readJSONFile(where + "/" + kMetaName, meta) && !meta.ID.empty())
        sub.Meta = std::move(meta);
      if (auto ok = walk(sub, where); !ok) return ok;
    }
    return {};
  }
};

}  // namespace

std::string Dir::Name() const {
  return Rel.empty() ? "." : path::Base(Rel);
}
std::string Dir::Display() const {
  return Rel.empty() ? "." : Rel;
}

std::string Tree::Local(const std::string& rel) const {
  return rel.empty() ? Root : Root + "/" + rel;
}

Dir* Tree::ByRel(const std::string& rel) {
  for (auto& d : Dirs) {
    if (d.Rel == rel) return &d;
  }
  return nullptr;
}

Dir* Tree::ByID(const std::string& id) {
  for (auto& d : Dirs) {
    if (d.Meta && d.Meta->ID == id) return &d;
  }
  return nullptr;
}

File* Tree::ByHash(const Digest& sha) {
  // An empty digest would match the first file that is not hashed yet.
  if (sha.Empty()) return nullptr;
  for (auto& d : Dirs) {
    for (auto& f : d.Files) {
      if (f.SHA256 == sha) return &f;
    }
  }
  return nullptr;
}

Result<Tree> Scan(const std::string& root) {
  Tree tree;
  tree.Root = root;
  Dir& top = tree.Dirs.emplace_back();
  walker w{tree};
  if (auto ok = w.walk(top, root); !ok) return Wrapf("scan " + root, std::move(ok).error());
  return tree;
}

bool detail::isMeta(const std::string& name) {
  // Windows drops trailing dots and spaces, so ".CVN. ." can reach the same folder; here it is cut
  // to ".CVN" and then matches.
  std::string_view s = name;
  while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
    s.remove_suffix(1);
  return lower(s) == ".cvn";
}

bool detail::ignored(const std::string& name) {
  if (name.starts_with(".")) return true;
  std::string l = lower(name);
  return l == "desktop.ini" || l == "thumbs.db" || l.ends_with(".cvpart");
}

Result<std::string> CleanRel(const std::string& rel) {
  if (rel.empty() || rel == ".") return std::string();
  bool letter = (rel[0] >= 'a' && rel[0] <= 'z') || (rel[0] >= 'A' && rel[0] <= 'Z');
  // "C:x" has no slash but still names a place on another drive on Windows, so a letter and colon
  // at the start are refused.
  bool drive = rel.size() >= 2 && letter && rel[1] == ':';
  if (rel.find('\\') != std::string::npos || rel.starts_with("/") || drive)
    return Fail(ErrNotInside);
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? slash : slash - start);
    // An empty part comes from a doubled or trailing slash, so "a//b" and "a/" are refused.
    // "a/../b" passes "a" and fails at "..", even though it would end up inside.
    if (part.empty() || part == "." || part == ".." || isMeta(part) ||
        part.find('\0') != std::string::npos) {
      return Fail(ErrNotInside);
    }
    if (slash == std::string::npos) return rel;
    start = slash + 1;
  }
}

std::string detail::kindOf(const std::string& name) {
  // The last dot counts: "a.b.JPG" gives ".jpg" and so "image".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "other";
  std::string ext = lower(std::string_view(name).substr(dot));
  static const char* const kImage[] = {".jpg",  ".jpeg", ".png",  ".gif",  ".bmp", ".tif",
                                       ".tiff", ".webp", ".heic", ".heif", ".dng"};
  static const char* const kVideo[] = {".mov", ".mp4", ".m4v", ".mkv", ".3gp", ".avi", ".webm"};
  for (const char* e : kImage) {
    if (ext == e) return "image";
  }
  for (const char* e : kVideo) {
    if (ext == e) return "video";
  }
  return "other";
}

void to_json(json::Json& j, const FileEntry& e) {
  j = json::Json::object();
  json::Put(j, "name", e.Name);
  json::Put(j, "rel", e.Rel);
  json::Put(j, "bytes", e.Bytes);
  json::Put(j, "mtime", e.Mtime);
  json::Put(j, "kind", e.Kind);
}

Result<std::vector<FileEntry>> Files(const Folder& folder, const std::string& given) {
  auto notFolder = [&] { return Fail(given + " is not a folder in the Computer folder"); };
  auto rel = CleanRel(given);
  if (!rel) return notFolder();
  // A root that cannot be opened reports its own error, not that the given folder is wrong.
  auto root = platform::Beneath::Open(folder.Root, "");
  if (!root) return Fail(std::move(root).error());
  auto dir = platform::Beneath::Open(folder.Root, *rel);
  if (!dir) return notFolder();
  auto entries = (*dir)->List();
  if (!entries) return notFolder();
  std::vector<FileEntry> out;
  for (const auto& e : *entries) {
    if (ignored(e.Name) || !e.Info.Regular) continue;
    // Nanoseconds become whole milliseconds: 1,500,999,999 gives 1,500.
    out.push_back(FileEntry{e.Name, path::JoinRel(*rel, e.Name), e.Info.Size,
                            e.Info.MtimeNs / 1000000, kindOf(e.Name)});
  }
  return out;
}

}  // namespace cvn::folder
