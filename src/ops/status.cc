// SPDX-License-Identifier: LicenseRef-proprietary
#include "ops/status.h"

#include <sstream>

#include "base/try.h"
#include "folder/files.h"
#include "ops/folder.h"

namespace cvn::ops {
namespace {

// The last line of the progress log that is valid JSON; null without one.
// A line longer than 64 KiB ends the reading, as a torn or foreign log would.
json::Json lastProgressLine(const std::string& file) {
  json::Json last = nullptr;
  auto text = folder::ReadFileText(file);
  if (!text) return last;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() + 1 > 65536) break;
    auto parsed = json::Parse(line);
    if (parsed) last = std::move(*parsed);
  }
  return last;
}

}  // namespace

void to_json(json::Json& j, const FolderStatus& s) {
  j = json::Json::object();
  j["folder"] = s.Folder;
  j["computerId"] = s.ComputerID;
  j["syncId"] = s.SyncID;
  j["syncing"] = s.Syncing;
  j["phone"] = s.Phone ? json::Json(*s.Phone) : json::Json(nullptr);
  j["freeBytes"] = s.FreeBytes;
  j["reserveBytes"] = s.ReserveBytes;
  j["last"] = s.Last;
}

Result<FolderStatus> ReadStatus(const std::string& home) {
  auto [config, f] = TRY(Load(home));
  FolderStatus s;
  s.Folder = f.Root;
  s.ComputerID = config.ComputerID;
  s.SyncID = f.SyncID;
  s.Syncing = f.Syncing();
  if (auto cache = f.LastPhone(); cache && cache->State) {
    s.Phone = cache->Phone;
    s.FreeBytes = cache->State->FreeBytes;
    s.ReserveBytes = cache->State->ReserveBytes;
  }
  s.Last = lastProgressLine(f.StatePath("progress.jsonl"));
  return s;
}

}  // namespace cvn::ops
