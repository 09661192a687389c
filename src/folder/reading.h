// SPDX-License-Identifier: LicenseRef-proprietary
// Giving every file of the tree its SHA-256: known hashes come from the
// ledger, moved files are recognised without reading, the rest is read on a
// small pool of worker threads while records and progress stay in tree order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/ledger.h"
#include "folder/tree.h"

namespace cvn::folder {

struct FolderReading {
  std::string Path;       // "path": rel, or "." for the root
  int64_t Files = 0;      // "files": the folder's own files
  int64_t Bytes = 0;      // "bytes"
  int64_t DoneFiles = 0;  // "doneFiles"
  int64_t DoneBytes = 0;  // "doneBytes"
};
void to_json(json::Json& j, const FolderReading& f);

struct Reading {
  int64_t Files = 0;                   // "files": done (known or read)
  int64_t FilesTotal = 0;              // "filesTotal"
  int64_t Bytes = 0;                   // "bytes": done, known hashes included
  int64_t BytesTotal = 0;              // "bytesTotal"
  std::string Current;                 // "current": rel of the file being read, or empty
  int64_t LeftSecs = 0;                // "leftSecs": 0 when unknown
  std::vector<FolderReading> Folders;  // "folders": one per folder, in tree order
};
void to_json(json::Json& j, const Reading& r);

// Tree::Hash adds "hash" records in tree order. Its callback hears the first
// and last report and at most one a second between them, always on the
// calling thread; nothing at all when every hash is known. An error adding a
// record stops the hashing with that error.

namespace detail {
// How many threads read files at once.
int hashWorkers();
}  // namespace detail

}  // namespace cvn::folder
