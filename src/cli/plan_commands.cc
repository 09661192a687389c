// SPDX-License-Identifier: LicenseRef-proprietary
// plan, pick and unpick, file rename.
#include <cstdio>

#include "base/list_text.h"
#include "cli/run.h"
#include "cli/text.h"
#include "folder/plan.h"
#include "ops/arrange.h"
#include "ops/plan.h"

namespace cvn::cli {
using namespace detail;
namespace {

// Shows what a Sync would copy, changes which folders go to the phone, and renames a file. Each
// command makes one ops call, then prints the returned record as JSON or as text built here;
// planText and its helpers only format and change nothing.
std::string joinedWith(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& s : items)
    AppendItem(out, sep, s);
  return out;
}

std::string minutes(int64_t secs) {
  // Rounds up to whole minutes: 60 seconds give 119 / 60 = 1, 61 give 120 / 60 = 2, and 0 stays 0.
  return std::to_string((secs + 59) / 60) + " min";
}

std::string planText(const folder::Plan& p, const folder::Times& times) {
  std::string text;
  auto line = [&](const std::string& l) { AppendItem(text, "\n", l); };
  for (const auto& f : p.Folders) {
    char state[32];
    // Pads the state to 14 characters so the paths line up; snprintf cuts one longer than 31 to
    // fit the buffer.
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

int run::plan() {
  auto report = ops::MakePlan(env.Home, env.OnReading);
  if (!report) return fail(report.error());
  print(json::Json(*report), planText(report->Plan, report->Times));
  // A plan that does not fit is still printed in full; exit code 3 keeps it apart from the 1 of a
  // failure.
  return report->Plan.Fits ? 0 : 3;
}

int run::pick(bool picked, const std::vector<std::string>& folders) {
  auto done = ops::Pick(env.Home, folders, picked);
  // refused, not fail, so that a folder held by a Sync is reported as "busy".
  if (!done) return refused(done.error());
  print(json::Json(*done),
        (picked ? "To the phone: " : "Computer only: ") + joinedWith(done->Folders, ", "));
  return 0;
}

int run::fileRename(const std::string& file, const std::string& name) {
  auto renamed = ops::RenameFile(env.Home, file, name);
  if (!renamed) return fail(renamed.error());
  json::Map doc;
  doc["file"] = *renamed;
  print(doc, *renamed);
  return 0;
}

}  // namespace cvn::cli
