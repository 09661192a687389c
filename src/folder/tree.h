// SPDX-License-Identifier: LicenseRef-proprietary
// The in-memory picture of the Computer folder: every folder with its
// Collection metadata and every regular file with its size and time. Hashing
// and reading progress are in reading.h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/collmeta.h"
#include "folder/digest.h"

namespace cvn::folder {

inline constexpr Sentinel ErrNotInside{"not inside the Computer folder"};

struct Reading;
class Ledger;
using OnReading = std::function<void(const Reading&)>;

struct File {
  std::string Rel;      // relative path with "/"
  int64_t Size = 0;     // bytes
  int64_t Mtime = 0;    // modification time, nanoseconds since 1970-01-01 UTC
  Digest SHA256;        // empty until hashed
  std::string Broken;   // why the file must not be sent, or empty
  bool opened = false;  // read successfully in this run
};

struct Dir {
  std::string Rel;               // "" for the root
  std::optional<CollMeta> Meta;  // only below the root, with a readable .cvn.json that has an id
  Dir* Parent = nullptr;         // none for the root
  std::vector<File> Files;       // regular files in byte order of names

  std::string Name() const;     // last element of Rel, "." for the root
  std::string Display() const;  // Rel, "." for the root
};

// Folders keep their addresses for the tree's life (a deque only grows at the
// end), so Parent pointers stay valid when a folder is appended. A tree moves
// but is never copied.
struct Tree {
  std::string Root;
  std::deque<Dir> Dirs;  // the root first, then walk order: a folder before its contents

  Tree() = default;
  Tree(Tree&&) = default;
  Tree& operator=(Tree&&) = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  std::string Local(const std::string& rel) const;
  Dir* ByRel(const std::string& rel);
  Dir* ByID(const std::string& id);
  File* ByHash(const Digest& sha);

  // Gives every file its SHA-256 against the ledger (reading.h).
  Status Hash(Ledger& ledger, const OnReading& on);
};

// Walks the Computer folder at root: "scan <root>: <cause>" on any failure.
Result<Tree> Scan(const std::string& root);

// A relative path that stays inside the Computer folder, unchanged; "" and "."
// give "". ErrNotInside for anything else.
Result<std::string> CleanRel(const std::string& rel);
namespace detail {
// The name, without trailing spaces and dots, is ".cvn" ignoring case.
bool isMeta(const std::string& name);
// Names that no scan or listing shows: beginning with ".", desktop.ini,
// thumbs.db, and anything ending in ".cvpart".
bool ignored(const std::string& name);
}  // namespace detail

// One file of a folder listing for the window.
struct FileEntry {
  std::string Name;   // "name"
  std::string Rel;    // "rel"
  int64_t Bytes = 0;  // "bytes"
  int64_t Mtime = 0;  // "mtime": milliseconds since 1970-01-01 UTC
  std::string Kind;   // "kind": "image", "video" or "other"
};
void to_json(json::Json& j, const FileEntry& e);

namespace detail {
// "image", "video" or "other", by the extension.
std::string kindOf(const std::string& name);
}  // namespace detail

}  // namespace cvn::folder

namespace cvn::folder {
struct Folder;
// The regular files directly in the folder rel, for the window's file view.
// Reached through a confined root: no ".." and no link leads out of it.
Result<std::vector<FileEntry>> Files(const Folder& folder, const std::string& rel);
}  // namespace cvn::folder
