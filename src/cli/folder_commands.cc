// SPDX-License-Identifier: LicenseRef-proprietary
// folder set and status.
#include <cstdio>
#include <istream>
#include <sstream>

#include "base/path.h"
#include "cli/run.h"
#include "cli/text.h"
#include "folder/files.h"
#include "ops/folder.h"
#include "platform/platform.h"

namespace cvn::cli {
using namespace detail;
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

int run::folderSet(const std::string& given) {
  auto set = ops::SetFolder(env.Home, given);
  if (!set) return fail(set.error());
  print(json::Json(*set), "Computer folder: " + set->Folder);
  return 0;
}

int run::status() {
  auto loaded = folder();
  if (!loaded) return fail(loaded.error());
  auto& [config, f] = *loaded;
  bool syncing = f.Syncing();
  std::optional<protocol::PhoneInfo> phone;
  int64_t free = 0, reserve = 0;
  if (auto cache = f.LastPhone(); cache && cache->State) {
    phone = cache->Phone;
    free = cache->State->FreeBytes;
    reserve = cache->State->ReserveBytes;
  }
  json::Json doc = json::Json::object();
  doc["folder"] = f.Root;
  doc["computerId"] = config.ComputerID;
  doc["syncId"] = f.SyncID;
  doc["syncing"] = syncing;
  doc["phone"] = phone ? json::Json(*phone) : json::Json(nullptr);
  doc["freeBytes"] = free;
  doc["reserveBytes"] = reserve;
  doc["last"] = lastProgressLine(f.StatePath("progress.jsonl"));
  std::string text =
      "Computer folder: " + f.Root + "\nSync running: " + (syncing ? "true" : "false");
  if (phone)
    text += "\nLast phone: " + phone->Name + " (" + phone->Model + "), " + gb(free) + " free";
  print(doc, text);
  return 0;
}

}  // namespace cvn::cli
