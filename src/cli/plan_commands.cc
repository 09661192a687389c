// SPDX-License-Identifier: LicenseRef-proprietary
// plan, pick and unpick, file rename.
#include <cstdio>

#include "base/list_text.h"
#include "cli/run.h"
#include "cli/text.h"
#include "folder/ledger.h"
#include "folder/plan.h"
#include "folder/reading.h"
#include "folder/rename.h"
#include "folder/tree.h"

namespace cvn::cli {
using namespace detail;
namespace {

std::string joinedWith(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& s : items)
    AppendItem(out, sep, s);
  return out;
}

std::string minutes(int64_t secs) {
  // Adds 59 before dividing so that a started minute counts whole: 61 seconds give 120 / 60 = 2
  // min, 60 seconds give 119 / 60 = 1 min, and 0 stays 0 min.
  return std::to_string((secs + 59) / 60) + " min";
}

std::string planText(const folder::Plan& p, const folder::Times& times) {
  std::string text;
  auto line = [&](const std::string& l) { AppendItem(text, "\n", l); };
  for (const auto& f : p.Folders) {
    char state[32];
    // Pads the state to 14 columns so the paths line up. A state longer than 31 characters is cut
    // by the buffer size, never written past it.
    std::snprintf(state, sizeof state, "%-14s", f.State.c_str());
    line(std::string(state) + " " + f.Path + "  " + std::to_string(f.PendingFiles) + " files, " +
         gb(f.PendingBytes) + " to the phone");
  }
  if (!p.Broken.empty()) {
    line("Broken, not sent: " + std::to_string(p.Broken.size()) + " files");
    for (const auto& b : p.Broken)
      line("  " + b.Rel + ": " + b.Reason);
  }
  line("To the phone: " + std::to_string(p.ToPhone.Files) + " files, " + gb(p.ToPhone.Bytes) +
       ". To the computer: " + std::to_string(p.ToComputer.Files) + " Items, " +
       gb(p.ToComputer.Bytes) + ".");
  if (!p.Fits) line("Does not fit the phone: remove " + gb(p.OverBytes) + ".");
  line("Android: about " + minutes(times.NormalSecs) + ", or " + minutes(times.FastSecs) +
       " in fast mode (--fast).");
  return text;
}

}  // namespace

// Gathers settings, ledger, tree and the last phone state in that order, since each later step
// takes the earlier ones as input. The first failure ends the command before anything is printed.
int run::plan() {
  auto loaded = folder();
  if (!loaded) return fail(loaded.error());
  // A reference into loaded, which therefore has to stay alive for the rest of the function.
  auto& f = std::get<1>(*loaded);
  // Behind a running Sync the plan reads the ledger only and writes nothing.
  auto lock = f.LockBrief();
  // Any failure to get the lock, not just a busy one, leads to the reading variant, so a plan can
  // still be shown.
  auto ledger = lock ? folder::OpenLedger(f.Root) : folder::ReadLedger(f.Root);
  if (!ledger) return fail(ledger.error());
  auto tree = folder::Scan(f.Root);
  if (!tree) return fail(tree.error());
  if (auto ok = tree->Hash(*ledger, env.OnReading); !ok) return fail(ok.error());
  auto cache = f.LastPhone();
  // Points into cache, so cache must outlive the MakePlan call. It is null when there is no cached
  // phone or the cache holds no state.
  const protocol::State* state = cache && cache->State ? &*cache->State : nullptr;
  folder::Plan p = folder::MakePlan(*tree, f, *ledger, state);
  folder::Times times = folder::AndroidTimes(p);
  json::Json doc = p;
  doc["androidTime"] = times;
  print(doc, planText(p, times));
  (void)ledger->Close();
  // The plan is printed in either case; code 3 is the "not enough space" of the usage text, so a
  // script can tell it from an error.
  return p.Fits ? 0 : 3;
}

int run::pick(bool picked, const std::vector<std::string>& folders) {
  auto loaded = folder();
  if (!loaded) return fail(loaded.error());
  auto& f = std::get<1>(*loaded);
  auto lock = f.LockBrief();
  if (!lock) return Is(lock.error(), folder::ErrBusy) ? busy() : fail(lock.error());
  std::vector<std::string> rels;
  // Every path is resolved before PickAll runs, so one bad path in the list ends the command with
  // no folder picked or unpicked.
  for (const auto& given : folders) {
    auto r = rel(f, given);
    if (!r) return fail(r.error());
    rels.push_back(*r);
  }
  if (auto ok = f.PickAll(rels, picked); !ok) return fail(ok.error());
  if (auto ok = f.Save(); !ok) return fail(ok.error());
  json::Map doc;
  doc["folders"] = rels;
  doc["picked"] = picked;
  print(doc, (picked ? "To the phone: " : "Computer only: ") + joinedWith(rels, ", "));
  return 0;
}

int run::fileRename(const std::string& file, const std::string& name) {
  auto loaded = folder();
  if (!loaded) return fail(loaded.error());
  auto& f = std::get<1>(*loaded);
  // Takes the full lock, where plan and pick take the brief one.
  auto lock = f.Lock();
  if (!lock) {
    if (Is(lock.error(), folder::ErrBusy)) {
      // Keeps the kind ErrBusy while giving a text of its own, because here the user has to repeat
      // the command.
      return fail(
          Error(folder::ErrBusy,
                "busy: a Sync or plan holds the Computer folder: rename again when it ends"));
    }
    return fail(lock.error());
  }
  auto renamed = folder::RenameFile(f, file, name);
  if (!renamed) return fail(renamed.error());
  json::Map doc;
  doc["file"] = *renamed;
  print(doc, *renamed);
  return 0;
}

}  // namespace cvn::cli
